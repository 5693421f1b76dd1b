// The preview's engine side: kind tables, the preview link's neutral
// answers, byte sources, the prefetch and the sealed memory file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/e_uModels.h"
#include "preview/uPreviewByteSource.h"
#include "preview/uPreviewJob.h"
#include "preview/uPreviewKinds.h"
#include "preview/uPreviewLink.h"

namespace {

// The shift term keeps blocks apart: I * 7 alone repeats every 256 bytes, so a read from the wrong
// block could pass. With it, byte 0 is 0 while byte 256 is 1792 + 1, cut to 1.
std::vector<std::uint8_t> Pattern(std::size_t N)
{
    std::vector<std::uint8_t> B(N);
    for (std::size_t I = 0; I < N; ++I)
        B[I] = static_cast<std::uint8_t>(I * 7 + (I >> 8));
    return B;
}

// A job over a pattern of ASize bytes whose reader records each request.
std::shared_ptr<TPreviewJob> RecordingJob(std::int64_t ASize, TPreviewKind AKind,
                                          std::vector<std::pair<std::int64_t, std::int64_t>>* ACalls)
{
    // The reader keeps the raw ACalls pointer, so the caller's vector must outlive the job. Null
    // means the requests are not recorded.
    auto Job = std::make_shared<TPreviewJob>();
    Job->Kind = AKind;
    Job->Source = std::make_shared<TPreviewByteSource>(
        ASize, [ASize, ACalls](std::vector<std::uint8_t>& R, std::int64_t AStart, std::int64_t ACount) {
            if (ACalls)
                ACalls->emplace_back(AStart, ACount);
            // The buffer is emptied first, so the answer holds this request's bytes alone,
            // whatever the caller passed in.
            R.clear();
            // Each byte is the low half-word byte of its own file position, which lets a test tell
            // where data came from. The upper bound cuts at ASize: a request of 131072 at 262144
            // in a 300000-byte file yields 37856 bytes.
            for (std::int64_t I = AStart; I < std::min(ASize, AStart + ACount); ++I)
                R.push_back(static_cast<std::uint8_t>(I));
        });
    return Job;
}

}  // namespace

TEST(PreviewKinds, TablesChooseTheKindByExtension)
{
    // Edge cases among the names: no extension at all counts as mail, a dot in a folder name
    // ("dir.v2/file") is not an extension, letter case is ignored, and only the last extension
    // counts in "archive.tar.GZ".
    const std::pair<const char*, TPreviewKind> Cases[] = {
        {"README", TPreviewKind::pkMail},        {"C:\\Mail\\inbox", TPreviewKind::pkMail},
        {"page.shtml", TPreviewKind::pkHtml},   {"IMG_0001.NEF", TPreviewKind::pkRaw},
        {"photo.JPG", TPreviewKind::pkImage},   {"fax.g3", TPreviewKind::pkImage},
        {"song.mp3", TPreviewKind::pkAudio},    {"clip.mkv", TPreviewKind::pkVideo},
        {"a.tar", TPreviewKind::pkArchive},     {"notes.txt", TPreviewKind::pkText},
        {"x.unknown", TPreviewKind::pkNone},    {"dir.v2/file", TPreviewKind::pkMail},
        {"archive.tar.GZ", TPreviewKind::pkArchive}, {"book.xlsx", TPreviewKind::pkSpreadsheet},
    };
    for (const auto& [Name, Kind] : Cases) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(GetPreviewKind(Name), Kind);
    }
    // The sizes are pinned so that an extension lost from or added to a table fails here, even if
    // no case above names it.
    EXPECT_EQ(PreviewKindExtensions(TPreviewKind::pkImage).size(), 42u);
    EXPECT_EQ(PreviewKindExtensions(TPreviewKind::pkRaw).size(), 29u);
    // 51 of the dispatcher's table, and xz, txz, iso.
    EXPECT_EQ(PreviewKindExtensions(TPreviewKind::pkArchive).size(), 54u);
    EXPECT_EQ(PreviewKindExtensions(TPreviewKind::pkText).size(), 33u);
    EXPECT_EQ(PreviewTypeOfKind(TPreviewKind::pkRaw), TPreviewType::ptImage);
    EXPECT_EQ(PreviewTypeOfKind(TPreviewKind::pkNone), TPreviewType::ptClear);
    // Zero stands for no limit, not for loading nothing: the prefetch test loads a 9 MiB video
    // whole.
    EXPECT_EQ(PrefetchLimitOfKind(TPreviewKind::pkVideo), 0);
    EXPECT_EQ(PrefetchLimitOfKind(TPreviewKind::pkRaw), 128 << 20);
}

TEST(PreviewLink, WrongNumbersAndFailingHandlersGiveNeutralAnswers)
{
    // The link answers from the engine models, so they have to exist before a file is added and
    // its number looked up.
    TEngineModels& M = CreateEngineModels();
    TFileInfo Info;
    Info.strName = "a.txt";
    Info.aSize = 10;
    Info.IconIndex = 4;
    bool RamFull = false;
    const std::int32_t N = M.Files.Add(Info, FileMarkers::Unselected, RamFull, false);
    // A negative number would mean that the file was not added, and every check below relies on N
    // being valid.
    ASSERT_GE(N, 0);
    PreviewLink.ResetToDefaults();
    EXPECT_FALSE(PreviewLink.IsFileWrongNumber(N));
    EXPECT_EQ(PreviewLink.GetFileName(N), "a.txt");
    EXPECT_EQ(PreviewLink.GetFileIconIndex(N), 4);
    // One below the range, one just past the only file added here, and a number far outside any
    // list.
    for (const std::int32_t Wrong : {-1, N + 1, 1 << 30}) {
        SCOPED_TRACE(Wrong);
        EXPECT_TRUE(PreviewLink.IsFileWrongNumber(Wrong));
        EXPECT_EQ(PreviewLink.GetFileName(Wrong), "");
        EXPECT_EQ(PreviewLink.GetFileSize(Wrong), 0);
        EXPECT_EQ(PreviewLink.GetFileIconIndex(Wrong), -1);
        EXPECT_FALSE(PreviewLink.GetFirstClusters(Wrong));
        // The buffer starts filled, so an empty result proves that the link clears it instead of
        // leaving old bytes for the caller.
        TByteDynArray Data = {1, 2, 3};
        PreviewLink.GetFileData(Data, Wrong, 0, 10);
        EXPECT_TRUE(Data.empty());
    }
    // A handler that throws, or none at all.
    PreviewLink.OnGetFileName = [](std::int32_t) -> std::string { throw std::runtime_error("x"); };
    // The handler writes two bytes before it throws. The link has to swallow the exception and
    // also drop the partial output.
    PreviewLink.OnGetFileData = [](TByteDynArray& R, std::int32_t, std::int64_t, std::int64_t) {
        R = {9, 9};
        throw std::runtime_error("x");
    };
    // Calling an empty std::function throws, so a missing handler has to end in the same neutral
    // answer, here 0.
    PreviewLink.OnGetFileSize = nullptr;
    EXPECT_EQ(PreviewLink.GetFileName(N), "");
    TByteDynArray Data = {1};
    PreviewLink.GetFileData(Data, N, 0, 1);
    EXPECT_TRUE(Data.empty());
    EXPECT_EQ(PreviewLink.GetFileSize(N), 0);
    // PreviewLink is shared by the whole program, so the throwing handlers are taken out before
    // the test ends. The default handlers must then cope with freed models: even number 0 is
    // wrong.
    PreviewLink.ResetToDefaults();
    FreeEngineModels();
    EXPECT_TRUE(PreviewLink.IsFileWrongNumber(0));
}

TEST(PreviewByteSource, ReadsSeeksAbortsAndReportsProgress)
{
    // One source serves the whole test, so position, abort handler and reported progress carry
    // over from one step to the next.
    auto Source = TPreviewByteSource::ForBytes(Pattern(1000));
    std::vector<double> Progress;
    Source->OnChangeProgress = [&](double P) { Progress.push_back(P); };
    std::uint8_t Buf[200];
    // Only 100 bytes lie between 900 and the end at 1000. This read reaches the end, so it reports
    // progress 1.0.
    EXPECT_EQ(Source->ReadAt(900, Buf, 200), 100);  // cut at the end
    EXPECT_EQ(Source->ReadAt(1000, Buf, 10), 0);
    EXPECT_EQ(Source->ReadAt(-5, Buf, 10), 0);
    // An earlier position does not take the progress back.
    EXPECT_EQ(Source->ReadAt(0, Buf, 10), 10);
    // One entry for four reads: the two that returned nothing reported nothing, and the read
    // ending at byte 10 would have been a step back.
    EXPECT_EQ(Progress, (std::vector<double>{1.0}));

    // Offsets from the end are negative: 1000 - 22 = 978. The read then gets the 22 bytes left and
    // leaves the position at 1000.
    ASSERT_TRUE(Source->Seek(-22, SEEK_END));
    EXPECT_EQ(Source->Tell(), 978);
    EXPECT_EQ(Source->Read(Buf, 100), 22);
    EXPECT_EQ(Buf[0], Pattern(1000)[978]);
    // A seek before the start is refused and the position stays where the last read left it.
    EXPECT_FALSE(Source->Seek(-1, SEEK_SET));
    EXPECT_EQ(Source->Tell(), 1000);
    ASSERT_TRUE(Source->Seek(4, SEEK_SET));
    bool Abort = true;
    // The flag is captured by reference, so clearing it later lets the same source read again. An
    // abort gives -1, which callers can tell from the 0 at the end of the data.
    Source->OnCanAbort = [&] { return Abort; };
    EXPECT_EQ(Source->Read(Buf, 10), -1);
    EXPECT_EQ(Source->Tell(), 4);  // the failed read keeps the position
    Abort = false;
    EXPECT_EQ(Source->Read(Buf, 2), 2);
    EXPECT_EQ(Source->Tell(), 6);
}

TEST(PreviewPrefetch, StepsLimitsRangesAndAbort)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> Calls;
    auto Job = RecordingJob(300000, TPreviewKind::pkImage, &Calls);
    // With both arguments zero the whole file is loaded, from position 0 to its end.
    ASSERT_TRUE(Job->Prefill(0, 0));
    // The loader asks in pieces of 128 KiB, and the last request is cut to what remains: 300000 -
    // 262144 = 37856.
    EXPECT_EQ(Calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {0, 131072}, {131072, 131072}, {262144, 37856}}));
    EXPECT_EQ(Job->Data.size(), 300000u);
    EXPECT_DOUBLE_EQ(Job->Progress.load(), 1.0);

    // A start inside the file: the size stays the file's; 4 000 bytes remain.
    auto Mid = RecordingJob(5000, TPreviewKind::pkText, nullptr);
    ASSERT_TRUE(Mid->Prefill(1000, 0));
    EXPECT_EQ(Mid->Data.size(), 4000u);
    EXPECT_EQ(Mid->DataStartingByte, 1000);
    // Data[0] is the byte at file position 1000, whose low byte is 232. Code that indexes Data has
    // to subtract DataStartingByte first.
    EXPECT_EQ(Mid->Data[0], static_cast<std::uint8_t>(1000));

    // 9437184 bytes, above what a text job may load.
    const std::int64_t NineMiB = 9 << 20;
    Calls.clear();
    auto Text = RecordingJob(NineMiB, TPreviewKind::pkText, &Calls);
    // Being over the limit is not a failure: Prefill returns true, sets Truncated and never calls
    // the reader. Callers have to look at Truncated, not just at the result.
    EXPECT_TRUE(Text->Prefill(0, 0));
    EXPECT_TRUE(Text->Truncated);
    EXPECT_TRUE(Text->Data.empty());
    EXPECT_TRUE(Calls.empty());
    // A 4 KiB detection read of the same file is under the limit.
    EXPECT_TRUE(Text->Prefill(0, 4096));
    // The flag is set anew by each call, so the earlier refusal does not stick to the job.
    EXPECT_FALSE(Text->Truncated);
    EXPECT_EQ(Text->Data.size(), 4096u);
    // ... a range above the limit is still refused.
    EXPECT_TRUE(Text->Prefill(0, NineMiB));
    EXPECT_TRUE(Text->Truncated);

    // The same size that was refused for text loads completely, as video has no limit.
    auto Video = RecordingJob(NineMiB, TPreviewKind::pkVideo, nullptr);
    EXPECT_TRUE(Video->Prefill(0, 0));
    EXPECT_EQ(Video->Data.size(), static_cast<std::size_t>(NineMiB));

    // Abort raised while the second piece is read: the loop stops after it.
    auto Aborted = std::make_shared<TPreviewJob>();
    Aborted->Kind = TPreviewKind::pkImage;
    int Reads = 0;
    // The lambda takes Aborted by reference. A captured copy of the shared pointer would make the
    // job own itself through its source, and it would never be freed.
    Aborted->Source = std::make_shared<TPreviewByteSource>(
        300000, [&](std::vector<std::uint8_t>& R, std::int64_t, std::int64_t ACount) {
            if (++Reads == 2)
                Aborted->CanAbort = true;
            R.assign(static_cast<std::size_t>(ACount), 1);
        });
    EXPECT_TRUE(Aborted->Prefill(0, 0));
    EXPECT_EQ(Reads, 2);
    // Two pieces of 131072 bytes: the one being read when the abort came is kept, and Prefill
    // still returns true. Data shorter than the file is thus possible without Truncated being the
    // reason.
    EXPECT_EQ(Aborted->Data.size(), 262144u);
}

TEST(PreviewByteSource, SealedMemoryFileIsReadableAndUnchangeable)
{
    const std::vector<std::uint8_t> Bytes = Pattern(5000);
    TSealedMemFile File;
    ASSERT_TRUE(File.Create(Bytes.data(), Bytes.size()));
    // The path leads through this process's own descriptor table, so it is usable only while File
    // stays open. Searching backwards from position 0 makes rfind a test for the prefix.
    ASSERT_EQ(File.Path().rfind("/proc/self/fd/", 0), 0u);
    std::ifstream In(File.Path(), std::ios::binary);
    // Stream buffer iterators take the raw bytes; formatted reading would skip those that look
    // like white space.
    const std::vector<std::uint8_t> Back((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Back, Bytes);
    // Either outcome is accepted: opening for writing may be refused, or it may succeed as long as
    // the write itself fails.
    const int Writer = ::open(File.Path().c_str(), O_WRONLY);
    if (Writer >= 0) {
        EXPECT_LT(::write(Writer, "x", 1), 0);
        ::close(Writer);
    }
    // Shrinking from 5000 to 10 bytes has to fail through the owner's handle as well, so a reader
    // that has mapped the file cannot lose pages.
    EXPECT_LT(::ftruncate(File.Handle(), 10), 0);
}
