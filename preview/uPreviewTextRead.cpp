/*
 * Fills the data of a text preview from one file and converts preview text to UTF-8.
 * ReadTextPreview branches on the file name: RTF is parsed from the prefetched job data, while
 * plain text is read twice, a short prefetch to choose the encoding and then a direct read of the
 * source whose bytes are kept beside the decoded text. The job's abort state is checked between
 * those stages, and its data buffer is cleared once used.
 */
#include "preview/uPreviewTextRead.h"

#include <algorithm>

#include "preview/uPreviewKinds.h"
#include "preview/uPreviewText.h"

bool IsRtfFileName(const std::string& AFileName) { return GetPreviewExtension(AFileName) == "rtf"; }

// AData is reset before the first read, so after a false result it can hold a partly filled
// preview, such as a type and encoding without text. Exceptions, for instance from a failed
// allocation, also end as false.
bool ReadTextPreview(TPreviewJob& AJob, const TATEncoding* AForced, TTextPreviewData& AData)
{
    try {
        if (AJob.Aborted())
            return false;
        AData = TTextPreviewData();
        if (IsRtfFileName(AJob.FileName)) {
            AData.TextType = TTextType::ttRtf;
            if (!AJob.Prefill(0, static_cast<std::int64_t>(TextPreviewBytes)) || AJob.Aborted())
                return false;
            AData.Rtf = ReadRtf(AJob.Data.data(), AJob.Data.size());
            AData.Text = AData.Rtf.PlainText();
            AJob.Data.clear();
            return true;
        }
        AData.TextType = TTextType::ttPlain;
        if (!AJob.Prefill(0, static_cast<std::int64_t>(TextDetectionBytes)))
            return false;
        // A read that stopped before the file's end may cut a UTF-8
        // sequence; that is not an invalid byte.
        const bool prefix = AJob.FileSize > static_cast<std::int64_t>(AJob.Data.size());
        AData.Encoding = AForced ? *AForced : DetectTextEncoding(AJob.Data.data(), AJob.Data.size(), prefix);
        AJob.Data.clear();
        if (AJob.Aborted() || !AJob.Source)
            return false;
        const std::int64_t want =
            std::min<std::int64_t>(AJob.Source->Size(), static_cast<std::int64_t>(TextPreviewBytes));
        AData.Bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, want)));
        std::int64_t got = 0;
        // ReadAt may give fewer bytes than asked, so the loop goes on from what it has. A negative
        // count fails the preview, while zero ends the loop and keeps what was read.
        while (got < want) {
            const std::int64_t n = AJob.Source->ReadAt(got, AData.Bytes.data() + got, want - got);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += n;
        }
        // Cuts the buffer to the bytes really read; otherwise the zero bytes from the first resize
        // would be decoded as text.
        AData.Bytes.resize(static_cast<std::size_t>(got));
        AData.Text = PreviewTextOf(AData.Encoding, AData.Bytes.data(), AData.Bytes.size());
        return true;
    } catch (...) {
        return false;
    }
}

std::string TextToUtf8(const std::u16string& AText)
{
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        std::uint32_t c = AText[i];
        // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, written below as F0 9F 98 80. The extra ++i keeps the low half from being
        // handled again as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
