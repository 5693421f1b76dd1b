// libFuzzer target over the mail container walkers: the input as a The Bat!
// index (with its signature put in front), a The Bat! base (likewise), an
// mbox and a single message, each listed, thumbnailed and with its first
// attachments extracted.
#include <cstdint>
#include <cstring>
#include <vector>

#include "preview/uPreviewMailGeneral.h"

namespace {

std::vector<std::uint8_t> WithPrefix(const std::uint8_t* AData, std::size_t ASize, const char* APrefix,
                                     std::size_t APrefixSize)
{
    std::vector<std::uint8_t> out(APrefix, APrefix + APrefixSize);
    if (ASize > APrefixSize)
        out.insert(out.end(), AData + APrefixSize, AData + ASize);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    TMails mails;
    TMail mail;
    const std::vector<std::uint8_t> tbn = WithPrefix(AData, ASize, "\xFF\x01\x42\x20\x34\x03", 6);
    PreviewMailTBN.PreviewFile(tbn, mails);
    PreviewMailTBN.GetThumbnail(tbn, mail);

    mails.clear();
    const std::vector<std::uint8_t> tbb = WithPrefix(AData, ASize, "\x20\x06\x79\x19", 4);
    PreviewMailTBB.PreviewFile(tbb, mails);
    PreviewMailTBB.GetThumbnail(tbb, mail);
    for (std::size_t i = 0; i < mails.size() && i < 4; ++i)
        PreviewMailTBB.GetAttach(tbb, mails[i].Attach.iStart, mails[i].Attach.iSize, 0);

    mails.clear();
    const std::vector<std::uint8_t> box(AData, AData + ASize);
    PreviewMailThunderbird.PreviewFile(box, mails);
    PreviewMailThunderbird.GetThumbnail(box, mail);
    for (std::size_t i = 0; i < mails.size() && i < 4; ++i)
        PreviewMailThunderbird.GetAttach(box, mails[i].Attach.iStart, mails[i].Attach.iSize, 0);

    mails.clear();
    PreviewMailSingle.PreviewFile(box, mails);
    PreviewMailSingle.GetAttach(box, 0);
    return 0;
}
