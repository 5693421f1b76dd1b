// The ".dai" saved-analysis file: its byte forms, random records written
// and read back, damaged and hostile files refused whole, the merge rules
// over the drive list, and round trips of real analysed FAT volumes (made
// by mkfs.fat and mtools) whose listing and bytes come back through the
// loaded analysis.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ModelsFixture.h"
#include "core/e_uAnalyse.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uMemoryFolderTree.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/FATTestSupport.h"
#include "recovery/e_uDaiFormat.h"
#include "recovery/e_uSaveAnalysisInfo.h"

namespace {

// Encodes V into a buffer of exactly N bytes. EncodeNumber throws TDaiWriteError for a value the
// form cannot hold, and the throw passes through here, which the range tests below depend on.
std::vector<std::uint8_t> Bytes(std::int64_t V, int N)
{
    std::vector<std::uint8_t> b(static_cast<std::size_t>(N));
    Dai::EncodeNumber(V, N, b.data());
    return b;
}

// Gives an empty vector when the file cannot be opened, so a missing file shows up as a size or
// content mismatch and not as an exception.
std::vector<std::uint8_t> ReadAllBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAllBytes(const std::string& APath, const std::vector<std::uint8_t>& ABytes)
{
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the caller opens it again. Truncation removes what an earlier, longer content
    // left behind.
    std::ofstream(APath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

// Writes through the writer into a file and gives back the bytes.
template <typename F>
std::vector<std::uint8_t> Written(const TScratchDir& ADir, F AWrite)
{
    // One name serves all calls within a directory. O_TRUNC matters here, because a short record
    // written after a long one would otherwise keep the old tail and break the size checks.
    const std::string path = (ADir / "w.bin").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
        // The inner scope ends the writer's life while its descriptor is still open. Flush comes
        // before the read in ReadAllBytes, so bytes still buffered in the writer cannot be missed.
        TDaiWriter w(fd);
        AWrite(w);
        w.Flush();
    }
    ::close(fd);
    return ReadAllBytes(path);
}

// Runs ARead over ABytes through a real descriptor, as TDaiReader takes one. An ASSERT inside the
// lambda leaves the lambda alone: this helper then closes the descriptor and the calling test
// carries on.
template <typename F>
void ReadBack(const TScratchDir& ADir, const std::vector<std::uint8_t>& ABytes, F ARead)
{
    (void)ADir;
    // In memory: thousands of damaged copies are read.
    const int fd = ::memfd_create("dai", MFD_CLOEXEC);
    // FAIL returns from the function without a value, which is why this helper has to return void.
    // The write moves the file offset to the end, hence the seek to 0 before the reader starts.
    if (fd < 0 || ::write(fd, ABytes.data(), ABytes.size()) != static_cast<ssize_t>(ABytes.size()))
        FAIL() << "memfd";
    ::lseek(fd, 0, SEEK_SET);
    TDaiReader r(fd);
    // Exceptions from ARead are passed on after the descriptor is closed. The damage tests call
    // this once per byte of a file, so descriptors left open would soon run into the process
    // limit.
    try {
        ARead(r);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// Silences messages and remembers them.
struct TMessages {
    // Texts in the order shown. Tests clear the list before the step they check, so a count of 1
    // means one message from that step.
    std::vector<std::string> Texts;
    TMessages()
    {
        // The hook holds this object's address, so the object must stay where it was built for as
        // long as the hook is installed. Answering IDOK at once keeps a test from waiting on a
        // dialog.
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Texts.push_back(AText);
            return EngineHooks::IDOK;
        };
    }
    // Takes the hook out again, since it would otherwise point at a destroyed object when the next
    // test shows a message.
    ~TMessages() { EngineHooks::ResetToDefaults(); }
};

}  // namespace

// ---- Byte forms ---------------------------------------------------------------

TEST(DaiFormat, NumberExamples)
{
    // A negative number is stored as its magnitude, low byte first, with the top four bits of the
    // last byte set to F. So -1 in four bytes is 01 00 00 F0, and not the two's complement FF FF
    // FF FF.
    EXPECT_EQ(Bytes(-1, 4), (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0xF0}));
    EXPECT_EQ(Bytes(-8, 8), (std::vector<std::uint8_t>{0x08, 0, 0, 0, 0, 0, 0, 0xF0}));
    EXPECT_EQ(Bytes(-11, 8), (std::vector<std::uint8_t>{0x0B, 0, 0, 0, 0, 0, 0, 0xF0}));
    // 300 is 0x012C, stored low byte first as 2C 01.
    EXPECT_EQ(Bytes(300, 2), (std::vector<std::uint8_t>{0x2C, 0x01}));
    // Read back: signed by the sign rule, unsigned plainly.
    for (const long long v : {-1LL, -8LL, -11LL, 0LL, 1LL, 0x7FFFFFFFLL, -(1LL << 28) + 1})
        EXPECT_EQ(Dai::DecodeSigned(Bytes(v, 4).data(), 4), v) << v;
    // These are the edges of the eight-byte form: the largest negative magnitude is 2^60 - 1, as
    // the top four bits carry the sign. INT64_MAX has 7 in those bits and therefore still reads as
    // positive.
    for (const std::int64_t v : {std::int64_t{-(1LL << 60) + 1}, std::int64_t{INT64_MAX}, std::int64_t{-12345678901LL}})
        EXPECT_EQ(Dai::DecodeSigned(Bytes(v, 8).data(), 8), v) << v;
    // The same four bytes have two meanings: under the sign rule they are a negative number of
    // magnitude 0, while the unsigned reading keeps all 32 bits. A field must therefore be read
    // with the form it was written in.
    const std::uint8_t f0[4] = {0, 0, 0, 0xF0};
    EXPECT_EQ(Dai::DecodeUnsigned(f0, 4), 0xF0000000u);
    // Magnitudes the sign rule cannot hold fail the write.
    EXPECT_THROW(Bytes(-(1LL << 28), 4), TDaiWriteError);
    // A magnitude of 2^60 needs bit 60, which lies in the four sign bits. Storing it would lose
    // that bit and read back as another number, so the write has to fail.
    EXPECT_THROW(Bytes(-(1LL << 60), 8), TDaiWriteError);
    // INT64_MIN has no positive counterpart in 64 bits, so negating it to get a magnitude would
    // overflow. It must be refused like the other values out of range.
    EXPECT_THROW(Bytes(INT64_MIN, 8), TDaiWriteError);
    // 23 reserved bytes: zero past the 64 bits.
    EXPECT_EQ(Bytes(0, 23), std::vector<std::uint8_t>(23, 0));
}

TEST(DaiFormat, StringsArraysAndThumbnailFreeRecords)
{
    TScratchDir dir;
    // The prefix counts bytes, not characters: three UTF-16 units make 6. Str2 has a two-byte
    // prefix and Str1 a one-byte prefix, which is why the two empty strings below differ in
    // length.
    EXPECT_EQ(Written(dir, [](TDaiWriter& w) { w.Str2("abc"); }),
              (std::vector<std::uint8_t>{0x06, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00}));
    EXPECT_EQ(Written(dir, [](TDaiWriter& w) { w.Str1(""); }), std::vector<std::uint8_t>{0});
    EXPECT_EQ(Written(dir, [](TDaiWriter& w) { w.Str2(""); }), (std::vector<std::uint8_t>{0, 0}));
    // The longest string a one-byte count can describe: 127 units take 254 bytes, and one more
    // unit would need 256. With the prefix the record is 255 bytes long.
    const std::vector<std::uint8_t> s127 = Written(dir, [](TDaiWriter& w) { w.Str1(std::string(127, 'x')); });
    EXPECT_EQ(s127.size(), 255u);
    EXPECT_EQ(s127[0], 254);
    // Longer than a Str1 holds: cut on a character boundary, count and bytes agree.
    std::string longPath(126, 'p');
    longPath += "\xF0\x9F\x98\x80";  // one character in two UTF-16 units, at 126..127
    // The text has 126 + 2 = 128 units, or 256 bytes. Cutting at the limit of 127 units would
    // leave half of the last character, so the cut falls at 126 units: 252 bytes, 253 with the
    // prefix.
    const std::vector<std::uint8_t> cut = Written(dir, [&](TDaiWriter& w) { w.Str1(longPath); });
    EXPECT_EQ(cut[0], 252);
    EXPECT_EQ(cut.size(), 253u);

    // Values with high bits set are chosen on purpose: if raw bytes, a UUID or an unsigned number
    // went through the sign rule, they would come back changed.
    std::vector<std::uint8_t> bytes{0xFF, 0x00, 0x7F};
    TUUID uuid{};
    uuid.fill(0xFF);
    const std::vector<std::uint8_t> arr = Written(dir, [&](TDaiWriter& w) {
        w.ByteArray(bytes);
        w.UUID(uuid);
        w.U4(0xF0000000u);
    });
    // The three reads follow the order of the writes. Nothing in the bytes names a field, so a
    // swapped pair would read the wrong bytes without any notice.
    ReadBack(dir, arr, [&](TDaiReader& r) {
        std::vector<std::uint8_t> b;
        TUUID u{};
        std::uint32_t v = 0;
        r.ByteArray(b);
        r.UUID(u);
        r.U4(v);
        EXPECT_EQ(b, bytes);
        EXPECT_EQ(u, uuid);
        EXPECT_EQ(v, 0xF0000000u);
    });

    // A file record of a thumbnail-free file ends, before its dates, with six zero bytes.
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 0);
    f.FileInfo.strName = "n";
    const std::vector<std::uint8_t> rec = Written(dir, [&](TDaiWriter& w) { WriteDaiFile(w, f); });
    // Stops the test before the iterator arithmetic below could step in front of the buffer. The
    // 30 bytes are the six zeros and three dates of 8 bytes each, a day and a millisecond number
    // of four bytes apiece.
    ASSERT_GE(rec.size(), 30u);
    EXPECT_EQ(std::vector<std::uint8_t>(rec.end() - 30, rec.end() - 24), std::vector<std::uint8_t>(6, 0));
}

// The picture is checked apart from the rest of the record: one that cannot be decoded comes back
// empty, while caption, dates and name must survive, because the reader still has to find the end
// of the record.
TEST(DaiFormat, StoredThumbnailsThatCannotBeDecodedAreDropped)
{
    TScratchDir dir;
    const std::string jpg = (dir / "t.jpg").string();
    const std::string progressive = (dir / "p.jpg").string();
    // The && makes the shell report failure when either picture could not be made, so a machine
    // without the tool skips the test instead of failing it.
    if (std::system(("convert -size 96x64 gradient:red-blue -quality 70 '" + jpg + "' && convert -size 40x30 "
                     "plasma:fractal -interlace JPEG '" + progressive + "'").c_str()) != 0)
        VELMORA_SKIP_MISSING() << "needs convert (imagemagick)";
    const std::vector<std::uint8_t> whole = ReadAllBytes(jpg);
    ASSERT_GT(whole.size(), 100u);
    // The last 40 bytes include the end-of-image marker and some of the picture data, while the
    // header stays whole. This copy can be told from a good one by decoding, not by looking at its
    // start.
    const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 40);
    // FF C0 starts the baseline frame header. Two marker bytes, two length bytes and one precision
    // byte come first, so height and width are the four bytes at i + 5 to i + 8. The search starts
    // at 2, past the start-of-image marker.
    std::vector<std::uint8_t> noSize = whole;  // the frame header's height and width zeroed
    for (std::size_t i = 2; i + 9 < noSize.size(); ++i)
        if (noSize[i] == 0xFF && noSize[i + 1] == 0xC0) {
            // The loop condition i + 9 < size keeps this range inside the buffer.
            std::fill(noSize.begin() + long(i) + 5, noSize.begin() + long(i) + 9, 0);
            break;
        }
    struct TCase {
        const char* What;
        std::vector<std::uint8_t> Image;
        bool Kept;
    };
    const std::vector<TCase> cases = {
        {"baseline", whole, true},
        {"progressive", ReadAllBytes(progressive), true},
        {"cut short", cut, false},
        {"no picture size", noSize, false},
        {"not a JPEG", std::vector<std::uint8_t>(300, 0x41), false},
    };
    for (const TCase& c : cases) {
        TFile f;
        TFiles::ClearInfo(f.FileInfo, 0);
        f.FileInfo.strName = "photo.jpg";
        f.FileInfo.TimeStamp.dtModified = 45000.5;
        f.FileInfo.Thumbnail.Received = true;
        // The content is held by a shared pointer and pairs the picture with its caption, so the
        // two can be checked separately after reading.
        f.FileInfo.Thumbnail.Content = std::make_shared<TThumbnailContent>(TThumbnailContent{c.Image, "caption"});
        const std::vector<std::uint8_t> rec = Written(dir, [&](TDaiWriter& w) {
            // The flag is set on the writer here and on the reader below. The buffer holds a bare
            // record without a file header, so nothing in it could tell the reader that thumbnails
            // are present.
            w.Thumbnails = true;
            WriteDaiFile(w, f);
        });
        ReadBack(dir, rec, [&](TDaiReader& r) {
            r.Thumbnails = true;
            TFile back;
            ReadDaiFile(r, back);
            // A dropped picture is an empty vector, not a null pointer. The ASSERT comes first
            // because the next line dereferences the pointer.
            ASSERT_NE(back.FileInfo.Thumbnail.Image(), nullptr) << c.What;
            EXPECT_EQ(*back.FileInfo.Thumbnail.Image(), c.Kept ? c.Image : std::vector<std::uint8_t>()) << c.What;
            // The record around it reads whole either way.
            EXPECT_EQ(back.FileInfo.Thumbnail.Text(), "caption") << c.What;
            EXPECT_TRUE(back.FileInfo.Thumbnail.Received) << c.What;
            EXPECT_EQ(back.FileInfo.TimeStamp.dtModified, 45000.5) << c.What;
            EXPECT_EQ(back.FileInfo.strName, "photo.jpg") << c.What;
        });
    }
}

TEST(DaiFormat, PartitionTypeDropsAppleRaid)
{
    // The loop puts in each type from 0 up to and including ptAppleRaid. After the round trip
    // eight bits are left, 0xFF, so ptAppleRaid is lost while the types below it are kept.
    TScratchDir dir;
    TDriveInfo d;
    TDrives::ClearInfo(d);
    for (int i = 0; i <= static_cast<int>(TPartitionType::ptAppleRaid); ++i)
        d.PartitionType.Include(static_cast<TPartitionType>(i));
    const auto bytes = Written(dir, [&](TDaiWriter& w) { WriteDaiDrive(w, 3, d); });
    ReadBack(dir, bytes, [&](TDaiReader& r) {
        TDaiDrive back;
        ReadDaiDrive(r, back);
        // The drive number is an argument of WriteDaiDrive and is not part of TDriveInfo; it comes
        // back in TDaiDrive::Number beside the info.
        EXPECT_EQ(back.Number, 3);
        EXPECT_FALSE(back.Info.PartitionType.Has(TPartitionType::ptAppleRaid));
        EXPECT_EQ(back.Info.PartitionType.ToBits(), 0xFF);
    });
}

TEST(DaiFormat, Dates)
{
    // A date is stored as a day number, where 1 is 1 January 0001, and milliseconds within the
    // day. TDateTime 0.0 is day 693594, so Day is 693594 plus the whole part of D: -1.25 gives
    // 693593, and the fraction's size, 0.25 of 86400000, gives 21600000.
    struct TCase {
        TDateTime D;
        std::int32_t Day, MSecs;
    } cases[] = {
        {0.0, 693594, 0},                       // 30 December 1899
        {-693593.0, 1, 0},                      // 1 January 0001
        {-1.25, 693593, 21600000},              // 28 December 1899, 06:00 by the fraction's size
        {45000.5, 693594 + 45000, 43200000},    // noon
        {1.0 - 1e-10, 693594, 86400000},        // milliseconds rounding to a whole day
    };
    for (const TCase& c : cases) {
        std::int32_t day = 0, ms = 0;
        Dai::EncodeDate(c.D, day, ms);
        // In the last case 86400000 is expected with the day unchanged. The rounding does not
        // carry into the next day, so a reader must accept a millisecond value equal to a full
        // day; 693594 with 86400000 decodes to 1.0.
        EXPECT_EQ(day, c.Day) << c.D;
        EXPECT_EQ(ms, c.MSecs) << c.D;
        // Rounding to a millisecond can shift a date by half of one, about 5.8e-9 of a day. The
        // tolerance of 1e-8 lies just above that.
        EXPECT_NEAR(Dai::DecodeDate(day, ms), c.D, 1e-8) << c.D;
    }
    std::int32_t day = 0, ms = 0;
    // NaN has no day number. It must still give a pair that can be written, and that pair reads
    // back as 0.0.
    Dai::EncodeDate(std::nan(""), day, ms);
    EXPECT_EQ(Dai::DecodeDate(day, ms), 0.0);
}

// ---- Random records ---------------------------------------------------------

namespace {

// A fixed seed makes the values repeat from run to run, so a failing record can be produced again.
// Each call advances the one generator, so a new field in RandomDrive or RandomFile changes the
// values after it.
struct TRandom {
    std::mt19937_64 G{12345};
    // Magnitudes stay below 2^59, under the 2^60 limit of the eight-byte sign rule, so a negative
    // value can always be written.
    std::int64_t S8() { return static_cast<std::int64_t>(G() % (1ULL << 59)) * (G() % 2 ? 1 : -1); }
    // Below 2^27 for the same reason: the four-byte form holds negative magnitudes under 2^28.
    std::int32_t S4() { return static_cast<std::int32_t>(G() % (1U << 27)) * (G() % 2 ? 1 : -1); }
    std::uint32_t U4() { return static_cast<std::uint32_t>(G()); }
    bool B() { return G() % 2; }
    // About one string in three is empty. The others hold characters of two and three UTF-8 bytes,
    // so a mix-up of UTF-8 and UTF-16 lengths would show.
    std::string Str() { return G() % 3 ? std::string("name ") + std::to_string(G() % 1000) + " ü日" : std::string(); }
    // Gives a date within about 3000 days of 0.0 on either side, rounded to a whole millisecond.
    // The stored form keeps no finer time, so an unrounded date could not be expected back as it
    // was.
    TDateTime Date() { return std::round(static_cast<double>(S4() % 3000000) / 1000.0 * 86400000.0) / 86400000.0; }
};

// Sets at least one field in each file system's part, leaving the rest as ClearInfo made them. A
// field added to the record should be set here and compared in ExpectSameDrive, or a mistake in
// its reading may go unseen.
TDriveInfo RandomDrive(TRandom& R)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.VolumeName = R.Str();
    d.Caption = R.Str();
    d.Drive = "/img/" + R.Str();
    d.Serial = R.Str();
    d.DriveTypes = TDriveTypes::FromBits(static_cast<std::uint8_t>(R.G()));
    // The mask keeps ptAppleRaid out. That type does not survive the round trip, so with it the
    // comparison of equal records would fail.
    d.PartitionType = TPartitionTypes::FromBits(static_cast<std::uint16_t>(R.G() & 0xFF));
    d.ReceivedType = static_cast<TReceivedType>(R.G() % 5);
    d.FileSystem = static_cast<TFileSystem>(R.G() % 16);
    d.DriveIcon = R.S4();
    d.RaidInfo.Name = R.Str();
    d.RaidInfo.RaidType = TRaidType::rt5;
    // The fixed entry with drive number -1 makes sure a negative four-byte number and a zero occur
    // in each record, whatever the generator gives.
    d.RaidInfo.Disks = {{R.S4(), R.S8(), R.S8()}, {-1, 0, 7}};
    // 0xFFFFFFFF needs all 32 bits, so reading the table as signed numbers would change it.
    d.FATInfo.FATTable = {0, 0xFFFFFFFF, R.U4()};
    d.FATInfo.WaitingSectors = {R.S8()};
    d.exFATInfo.ClusterCount = R.U4();
    d.NTFSInfo.MFTStructure = {R.S8(), R.S8()};
    d.NTFSInfo.PartRecMFTStructure = {{R.S8(), R.S8()}};
    d.NTFSInfo.MFTUsage = {0xFF, 0x01};
    d.NTFSInfo.LastMFTNumber = R.S8();
    d.ReFSInfo.Checkpoint.Pointers[12] = R.S8();
    d.ReFSInfo.ContainerTable.Values = {{R.S8(), R.S8()}};
    d.ReFSInfo.ObjectIDTableDeleted = {{true, R.S8(), R.S8()}};
    d.APFSInfo.UUID[15] = 0xFF;
    // ExpectSameDrive looks at Volumes[0] without asking whether it exists, so one volume is the
    // minimum here.
    d.APFSInfo.Volumes.resize(1);
    d.APFSInfo.Volumes[0].VolumeName = R.Str();
    d.APFSInfo.Volumes[0].IDs = {{R.S8(), R.S8()}};
    d.HFSInfo.CreateDate = R.Date();
    d.HFSInfo.SystemFiles.Attributes = {{R.U4(), R.U4()}};
    d.ExtXInfo.LastMountPath = R.Str();
    d.ExtXInfo.LastMountTime = R.Date();
    // Two groups, of which the first keeps an empty bitmap. An empty array followed by a filled
    // one shows whether the reader stays in step. ExpectSameDrive reads Groups[1] and needs both.
    d.ExtXInfo.Groups.resize(2);
    d.ExtXInfo.Groups[1].DataBitmap = {1, 2, 3};
    d.ReiserFSInfo.Version = 2;
    d.XFSInfo.MetaUUID[0] = 0xAB;
    d.UFSInfo.ByteOrder = TByteOrder::boLittleEndian;
    d.FirstSector = R.S8();
    d.BytesPerSector = 4096;
    d.SectorsCount = R.S8();
    d.Analysed = TAnalyseInformation::aiFull;
    d.DiskGeometry.MediaType = 11;
    d.DiskImage.Table = {-65536, 65536};
    d.DefaultRaidInfo.Disks = {{2, 3, 4}};
    d.DefaultSectorsPerCluster = 8;
    d.FileFirstClusters = {-8, R.S8()};
    d.SubDrives = {R.S4(), 5};
    d.CanBeAnalysed = R.B();
    d.IsSubDrive = R.B();
    return d;
}

// No thumbnail is set, matching the files built by WholeFile, which are written and read without
// thumbnails.
TFile RandomFile(TRandom& R)
{
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 0);
    f.ParentCluster = R.S8();
    f.FileInfo.blnFolder = R.B();
    f.FileInfo.blnDeleted = R.B();
    f.FileInfo.Atributes.blnHidden = R.B();
    f.FileInfo.Atributes.blnEncrypted = R.B();
    f.FileInfo.aDeepAnalyse = R.B();
    f.FileInfo.aDriveNumber = R.S4();
    f.FileInfo.FirstCluster = R.S8();
    f.FileInfo.aSize = R.S8();
    f.FileInfo.DefaultSize = R.S8();
    f.FileInfo.strName = R.Str();
    f.FileInfo.FirstSector = R.S8();
    f.FileInfo.FirstClusterInfo = R.B() ? TFirstClusterInfo::fciUnknown : TFirstClusterInfo::fciNormal;
    f.FileInfo.FirstClusters = {R.S8(), R.S8()};
    f.FileInfo.FirstClustersChanged = R.B();
    f.FileInfo.DataStartingSector = R.S8();
    f.FileInfo.JournalPosition = R.S8();
    f.FileInfo.blnFragmented = R.B();
    f.FileInfo.blnChecked = R.B();
    f.FileInfo.TimeStamp.dtCreated = R.Date();
    f.FileInfo.TimeStamp.dtModified = R.Date();
    f.FileInfo.TimeStamp.dtAccessed = R.Date();
    return f;
}

// A is the drive that was written and must come from RandomDrive, since a volume and two groups
// are taken for granted. Some lists are compared by their size and not by their content.
void ExpectSameDrive(const TDriveInfo& A, const TDriveInfo& B)
{
    EXPECT_EQ(A.VolumeName, B.VolumeName);
    EXPECT_EQ(A.Caption, B.Caption);
    EXPECT_EQ(A.Drive, B.Drive);
    EXPECT_EQ(A.Serial, B.Serial);
    EXPECT_EQ(A.DriveTypes, B.DriveTypes);
    EXPECT_EQ(A.PartitionType, B.PartitionType);
    EXPECT_EQ(A.ReceivedType, B.ReceivedType);
    EXPECT_EQ(A.FileSystem, B.FileSystem);
    EXPECT_EQ(A.DriveIcon, B.DriveIcon);
    EXPECT_EQ(A.RaidInfo.Name, B.RaidInfo.Name);
    // ASSERT guards the loop, which indexes both lists by the size of A. On a mismatch it leaves
    // this helper, and the caller goes on with the next drive.
    ASSERT_EQ(A.RaidInfo.Disks.size(), B.RaidInfo.Disks.size());
    for (std::size_t i = 0; i < A.RaidInfo.Disks.size(); ++i) {
        EXPECT_EQ(A.RaidInfo.Disks[i].DriveNumber, B.RaidInfo.Disks[i].DriveNumber);
        EXPECT_EQ(A.RaidInfo.Disks[i].Offset, B.RaidInfo.Disks[i].Offset);
        EXPECT_EQ(A.RaidInfo.Disks[i].Size, B.RaidInfo.Disks[i].Size);
    }
    EXPECT_EQ(A.FATInfo.FATTable, B.FATInfo.FATTable);
    EXPECT_EQ(A.FATInfo.WaitingSectors, B.FATInfo.WaitingSectors);
    EXPECT_EQ(A.exFATInfo.ClusterCount, B.exFATInfo.ClusterCount);
    EXPECT_EQ(A.NTFSInfo.MFTStructure, B.NTFSInfo.MFTStructure);
    EXPECT_EQ(A.NTFSInfo.MFTUsage, B.NTFSInfo.MFTUsage);
    EXPECT_EQ(A.NTFSInfo.LastMFTNumber, B.NTFSInfo.LastMFTNumber);
    EXPECT_EQ(A.NTFSInfo.PartRecMFTStructure.size(), B.NTFSInfo.PartRecMFTStructure.size());
    EXPECT_EQ(A.ReFSInfo.Checkpoint.Pointers, B.ReFSInfo.Checkpoint.Pointers);
    EXPECT_EQ(A.ReFSInfo.ObjectIDTableDeleted.size(), B.ReFSInfo.ObjectIDTableDeleted.size());
    EXPECT_EQ(A.APFSInfo.UUID, B.APFSInfo.UUID);
    ASSERT_EQ(A.APFSInfo.Volumes.size(), B.APFSInfo.Volumes.size());
    EXPECT_EQ(A.APFSInfo.Volumes[0].VolumeName, B.APFSInfo.Volumes[0].VolumeName);
    // Dates are compared with a tolerance, as the milliseconds of the stored form do not give back
    // the same double bit for bit.
    EXPECT_NEAR(A.HFSInfo.CreateDate, B.HFSInfo.CreateDate, 1e-8);
    EXPECT_EQ(A.ExtXInfo.LastMountPath, B.ExtXInfo.LastMountPath);
    ASSERT_EQ(A.ExtXInfo.Groups.size(), B.ExtXInfo.Groups.size());
    EXPECT_EQ(A.ExtXInfo.Groups[1].DataBitmap, B.ExtXInfo.Groups[1].DataBitmap);
    EXPECT_EQ(A.ReiserFSInfo.Version, B.ReiserFSInfo.Version);
    EXPECT_EQ(A.XFSInfo.MetaUUID, B.XFSInfo.MetaUUID);
    EXPECT_EQ(A.UFSInfo.ByteOrder, B.UFSInfo.ByteOrder);
    EXPECT_EQ(A.FirstSector, B.FirstSector);
    EXPECT_EQ(A.BytesPerSector, B.BytesPerSector);
    EXPECT_EQ(A.SectorsCount, B.SectorsCount);
    EXPECT_EQ(A.Analysed, B.Analysed);
    EXPECT_EQ(A.DiskGeometry.MediaType, B.DiskGeometry.MediaType);
    EXPECT_EQ(A.DiskImage.Table, B.DiskImage.Table);
    EXPECT_EQ(A.DefaultRaidInfo.Disks.size(), B.DefaultRaidInfo.Disks.size());
    EXPECT_EQ(A.DefaultSectorsPerCluster, B.DefaultSectorsPerCluster);
    EXPECT_EQ(A.FileFirstClusters, B.FileFirstClusters);
    EXPECT_EQ(A.SubDrives, B.SubDrives);
    EXPECT_EQ(A.CanBeAnalysed, B.CanBeAnalysed);
    EXPECT_EQ(A.IsSubDrive, B.IsSubDrive);
}

// Compares the fields that RandomFile fills, so the two functions have to be changed together.
// Dates get the tolerance, all others must be equal.
void ExpectSameFile(const TFile& A, const TFile& B)
{
    EXPECT_EQ(A.ParentCluster, B.ParentCluster);
    const TFileInfo &a = A.FileInfo, &b = B.FileInfo;
    EXPECT_EQ(a.blnFolder, b.blnFolder);
    EXPECT_EQ(a.blnDeleted, b.blnDeleted);
    EXPECT_EQ(a.Atributes, b.Atributes);
    EXPECT_EQ(a.aDeepAnalyse, b.aDeepAnalyse);
    EXPECT_EQ(a.aDriveNumber, b.aDriveNumber);
    EXPECT_EQ(a.FirstCluster, b.FirstCluster);
    EXPECT_EQ(a.aSize, b.aSize);
    EXPECT_EQ(a.DefaultSize, b.DefaultSize);
    EXPECT_EQ(a.strName, b.strName);
    EXPECT_EQ(a.FirstSector, b.FirstSector);
    EXPECT_EQ(a.FirstClusterInfo, b.FirstClusterInfo);
    EXPECT_EQ(a.FirstClusters, b.FirstClusters);
    EXPECT_EQ(a.FirstClustersChanged, b.FirstClustersChanged);
    EXPECT_EQ(a.DataStartingSector, b.DataStartingSector);
    EXPECT_EQ(a.JournalPosition, b.JournalPosition);
    EXPECT_EQ(a.blnFragmented, b.blnFragmented);
    EXPECT_EQ(a.blnChecked, b.blnChecked);
    EXPECT_NEAR(a.TimeStamp.dtCreated, b.TimeStamp.dtCreated, 1e-8);
    EXPECT_NEAR(a.TimeStamp.dtModified, b.TimeStamp.dtModified, 1e-8);
    EXPECT_NEAR(a.TimeStamp.dtAccessed, b.TimeStamp.dtAccessed, 1e-8);
}

// A whole file of the given drives and entries.
std::vector<std::uint8_t> WholeFile(const TScratchDir& ADir, const std::vector<TDriveInfo>& ADrives,
                                    const TFileArray& AFiles, std::uint8_t AVersion = Dai::Version)
{
    // The order is fixed: a 32-byte header, section marker, drive count, drives, section marker,
    // entry count, entries, and an end marker of 3 bytes. The tests below change bytes by offset
    // and rely on this layout.
    auto bytes = Written(ADir, [&](TDaiWriter& w) {
        WriteDaiHeader(w, false);
        w.Bytes(Dai::SectionMarker, 4);
        w.S4(static_cast<std::int32_t>(ADrives.size()));
        for (std::size_t i = 0; i < ADrives.size(); ++i)
            WriteDaiDrive(w, static_cast<std::int32_t>(i), ADrives[i]);
        w.Bytes(Dai::SectionMarker, 4);
        w.S4(static_cast<std::int32_t>(AFiles.size()));
        for (const TFile& f : AFiles)
            WriteDaiFile(w, f);
        w.Bytes(Dai::EndMarker, 3);
    });
    // The version is byte 7 of the header. It is set after writing, so that a file with another
    // version is otherwise the same byte for byte.
    bytes[7] = AVersion;
    return bytes;
}

}  // namespace

TEST(DaiFormat, RandomRecordsReadBackEqual)
{
    TScratchDir dir;
    // One generator serves all records, so the 8 drives and 200 files differ from each other. A
    // reader that is out of step by a record would be noticed.
    TRandom R;
    std::vector<TDriveInfo> drives;
    TFileArray files;
    for (int i = 0; i < 8; ++i)
        drives.push_back(RandomDrive(R));
    for (int i = 0; i < 200; ++i)
        files.push_back(RandomFile(R));
    const auto bytes = WholeFile(dir, drives, files);
    ReadBack(dir, bytes, [&](TDaiReader& r) {
        TDaiContent c;
        // The assertions in this lambda end the lambda and not the test. They stand before the
        // loops because those index c by the sizes of the written lists.
        ASSERT_TRUE(ReadDaiContent(r, false, c));
        ASSERT_EQ(c.Drives.size(), drives.size());
        for (std::size_t i = 0; i < drives.size(); ++i) {
            EXPECT_EQ(c.Drives[i].Number, static_cast<std::int32_t>(i));
            ExpectSameDrive(drives[i], c.Drives[i].Info);
        }
        ASSERT_EQ(c.Files.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            ExpectSameFile(files[i], c.Files[i]);
    });
    // A drive count of 0 is followed at once by the entries' section marker.
    const auto empty = WholeFile(dir, {}, {});
    // Header 32, marker 4, count 4, marker 4, count 4 and end marker 3 make 51 bytes. The second
    // marker therefore starts at 32 + 4 + 4 = 40.
    ASSERT_EQ(empty.size(), 32u + 4 + 4 + 4 + 4 + 3);
    EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 40, empty.begin() + 44),
              std::vector<std::uint8_t>(Dai::SectionMarker, Dai::SectionMarker + 4));
}

// ---- Damaged and hostile files ---------------------------------------------------

TEST(DaiFormat, DamagedFilesAreRefusedWhole)
{
    TScratchDir dir;
    TRandom R;
    const std::vector<TDriveInfo> drives{RandomDrive(R)};
    const TFileArray files{RandomFile(R), RandomFile(R)};
    const auto good = WholeFile(dir, drives, files);
    // Tells whether reading ended in a TDaiFormatError. Any other exception, such as a failed
    // allocation, is not caught and fails the test, so damage must be reported through this one
    // type. AIncorrect is written just when the error was thrown.
    const auto refused = [&](const std::vector<std::uint8_t>& ABytes, bool* AIncorrect = nullptr) {
        bool threw = false;
        ReadBack(dir, ABytes, [&](TDaiReader& r) {
            TDaiContent c;
            try {
                ReadDaiContent(r, false, c);
            } catch (const TDaiFormatError& e) {
                threw = true;
                if (AIncorrect)
                    *AIncorrect = e.IncorrectVersion;
            }
        });
        return threw;
    };
    // The control: without it, a reader that refused everything would pass the checks below.
    EXPECT_FALSE(refused(good));
    // Cut at every offset, the end marker included.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_TRUE(refused(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(n)))) << n;
    // Wrong signature, wrong version (refused as an incorrect version).
    auto bad = good;
    // One flipped bit in the first byte is enough to spoil the signature.
    bad[0] ^= 1;
    // Starts as true so that the false expected below can come from the error alone. A wrong
    // signature is not to be reported as a wrong version.
    bool incorrect = true;
    EXPECT_TRUE(refused(bad, &incorrect));
    EXPECT_FALSE(incorrect);
    bad = good;
    bad[7] = 3;
    EXPECT_TRUE(refused(bad, &incorrect));
    EXPECT_TRUE(incorrect);
    // Counts of 2^32-1 (negative as S4) and of 2^31-1 (past the end).
    for (const std::uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0xF0000001u}) {
        // The drive count is at bytes 36 to 39, after the 32-byte header and the 4-byte marker,
        // low byte first. Under the sign rule 0xF0000001 is -1, while 0x7FFFFFFF is a positive
        // count that the file has far too few bytes for.
        bad = good;
        for (int i = 0; i < 4; ++i)
            bad[36 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        EXPECT_TRUE(refused(bad)) << count;
    }
    // Every single byte changed in turn: refused or read whole, never more.
    for (std::size_t i = 0; i < good.size(); ++i) {
        bad = good;
        // Flipping all eight bits changes markers, counts, lengths and data alike. In a name or a
        // number this can give another valid file, so reading it without an error is allowed here.
        bad[i] ^= 0xFF;
        ReadBack(dir, bad, [&](TDaiReader& r) {
            TDaiContent c;
            try {
                ReadDaiContent(r, false, c);
                // When the file is accepted, the reader must stand exactly at its end. A changed
                // length that made it stop early, or take bytes twice, would show in the position.
                EXPECT_EQ(r.Position(), bad.size()) << i;
            } catch (const TDaiFormatError&) {
            }
        });
    }
}

TEST(DaiFormat, ReaderReadsPastFourGiB)
{
    TScratchDir dir;
    const std::string path = (dir / "big.bin").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A position past 2^32. Cut to 32 bits it would be 12345, where the file holds zeros, so the
    // comparison below would fail.
    const std::uint64_t at = (1ULL << 32) + 12345;
    const std::uint8_t known[5] = {1, 2, 3, 4, 0xF5};
    // ftruncate extends the file without writing data, so on a file system with sparse files it
    // takes up hardly any room. Where that is refused the test is skipped.
    if (::ftruncate(fd, static_cast<off_t>(at + 4096)) != 0 ||
        ::pwrite(fd, known, sizeof known, static_cast<off_t>(at)) != 5) {
        ::close(fd);
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    TDaiReader r(fd);
    std::uint8_t head[16];
    r.Bytes(head, sizeof head);  // the buffer now holds the file's first MiB
    // Skip counts from the current position, which is 16 after the first read. Taking those 16 off
    // lands on the known bytes.
    r.Skip(at - sizeof head);
    std::uint8_t got[5] = {};
    r.Bytes(got, 5);
    EXPECT_EQ(std::memcmp(got, known, 5), 0);
    EXPECT_EQ(r.Position(), at + 5);
    ::close(fd);
}

// ---- Save and load over the models ------------------------------------------------

namespace {

// The models and analysers are globals, so the tests share them and each one must leave them as it
// found them. Calling Fresh in the middle of a test stands for starting the program again: the
// files in Dir stay, the models do not.
class DaiModels : public ::testing::Test {
protected:
    TMemoryFolderTree Tree;
    TMessages Messages;
    TScratchDir Dir;

    void SetUp() override { Fresh(); }
    void TearDown() override
    {
        // The folder model holds a pointer to Tree, which belongs to the fixture. The pointer is
        // taken back before the models are freed, as Tree goes away after TearDown.
        if (Folders)
            Folders->AssignTreeView(nullptr);
        FreeEngineAnalysers();
        FreeEngineModels();
        PartRecAnalyseInfo = {};
        LoadingAnalysisInfo = false;
        // The handler captures local variables of the test body by reference, and these are gone
        // by now. Left in place, it would write to dead memory at the next load.
        SaveAnalysisInfo.OnLoaded = nullptr;
        OnChangeAnalysingStatus = nullptr;
    }
    // New models, as a new run of the program has them.
    void Fresh()
    {
        // Null on the first call, when no models exist yet. On later calls the tree is detached
        // before it is replaced below, so the old model never sees the new one.
        if (Folders)
            Folders->AssignTreeView(nullptr);
        FreeEngineAnalysers();
        FreeEngineModels();
        Tree = TMemoryFolderTree();
        // Models first, then analysers, then the tree; freeing above runs the other way round,
        // analysers before models.
        CreateEngineModels();
        CreateEngineAnalysers();
        Folders->AssignTreeView(&Tree);
        PartRecAnalyseInfo = {};
        // Mirrors the status into the global Analysing.
        OnChangeAnalysingStatus = [](std::int32_t, bool AStatus) { Analysing = AStatus; };
        // Gives each added drive a node in the tree: a normal drive at the top, a sub-drive below
        // its parent. A sub-drive whose parent node is not found gets no node, since otherwise it
        // would appear as a drive of its own.
        Drives->OnAdded = [](std::int32_t n) {
            const TDriveInfo* d = Drives->Get(n);
            TTreeNode parent = d->IsSubDrive ? Folders->GetSubDriveParentNode(n) : nullptr;
            if (!d->IsSubDrive || parent)
                Folders->AddParent(d->Caption, n, FileMarkers::Root, d->DriveIcon, parent);
        };
    }
    // Returns the number of the new drive, which is also its index in Drives->List. The drive is
    // marked as fully analysed; a test that needs another state changes it afterwards.
    std::int32_t AddDrive(const std::string& ADrive, TDriveTypes ATypes, const std::string& AVolume)
    {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Drive = ADrive;
        d.Caption = ADrive;
        d.VolumeName = AVolume;
        d.DriveTypes = ATypes;
        d.Analysed = TAnalyseInformation::aiFull;
        return Drives->Add(d, true);
    }
    std::int32_t AddEntry(std::int32_t ADrive, const std::string& AName)
    {
        TFileInfo f;
        TFiles::ClearInfo(f, ADrive);
        f.blnFolder = false;
        f.strName = AName;
        // The list size makes each first cluster different, so two entries of one drive do not
        // look alike by their position.
        f.FirstCluster = 100 + static_cast<std::int64_t>(Files->List.size());
        return Files->Add(f, FileMarkers::Root, true);
    }
    // Names in the order of the list, so comparing them checks the order too. Records whose parent
    // is Unselected and those from deep analysis are left out, which is why the count can be lower
    // than Files->List.size().
    std::vector<std::string> EntriesOf(std::int32_t ADrive) const
    {
        std::vector<std::string> names;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDriveNumber == ADrive && f.ParentCluster != FileMarkers::Unselected &&
                !TFiles::IsDeepAnalyse(f.FileInfo))
                names.push_back(f.FileInfo.strName);
        return names;
    }
    std::string File(const std::string& AName) const { return (Dir / AName).string(); }
};

}  // namespace

TEST_F(DaiModels, RefusedLoadLeavesModelsUnchangedAndShowsText10)
{
    TLangTexts texts;
    texts.Set(Lang_s_SaveAnalysisInfo, 10, "TEXT10");
    texts.Set(Lang_s_SaveAnalysisInfo, 11, "TEXT11");
    const std::int32_t a = AddDrive("/img/a", {TDriveType::dtMounted}, "A");
    AddEntry(a, "one");
    ASSERT_TRUE(SaveAnalysisInfo.Save(File("a.dai"), false));
    const auto good = ReadAllBytes(File("a.dai"));

    // The file was written with drive A and is loaded over drive B, so whatever a refused load
    // leaves behind can be told apart from what was there before.
    Fresh();
    const std::int32_t b = AddDrive("/img/b", {TDriveType::dtMounted}, "B");
    AddEntry(b, "kept");
    bool fired = false;
    SaveAnalysisInfo.OnLoaded = [&](const std::vector<std::int32_t>&) { fired = true; };
    const auto check = [&](const std::vector<std::uint8_t>& ABytes, bool AVersion) {
        WriteAllBytes(File("bad.dai"), ABytes);
        Messages.Texts.clear();
        EXPECT_FALSE(SaveAnalysisInfo.Load(File("bad.dai"), false));
        EXPECT_EQ(Drives->Count(), 1);
        // Two records for one added entry: "kept" and another that EntriesOf does not list. The
        // total is checked as well, so that a stray record which EntriesOf would hide is noticed.
        EXPECT_EQ(Files->List.size(), 2u);
        EXPECT_EQ(EntriesOf(0), std::vector<std::string>{"kept"});
        // One message and no more. The ASSERT also protects the access to the first text.
        ASSERT_EQ(Messages.Texts.size(), 1u);
        EXPECT_EQ(Messages.Texts[0], AVersion ? "TEXT10\r\nTEXT11" : "TEXT10");
    };
    // The end marker missing, cut inside the entries, version 3.
    check(std::vector<std::uint8_t>(good.begin(), good.end() - 3), false);
    // 3 of the 20 bytes are the end marker, so 17 of the last record's 24 date bytes are missing.
    // Everything before could be read, and still none of it may reach the models.
    check(std::vector<std::uint8_t>(good.begin(), good.end() - 20), false);
    auto v3 = good;
    v3[7] = 3;
    check(v3, true);
    // The handler is for finished loads, so after three refusals it must not have been called.
    EXPECT_FALSE(fired);
}

TEST_F(DaiModels, SaveLeavesTheOldFileWhenItFails)
{
    TLangTexts texts;
    texts.Set(Lang_s_SaveAnalysisInfo, 7, "TEXT7");
    const std::int32_t a = AddDrive("/img/a", {TDriveType::dtMounted}, "A");
    AddEntry(a, "one");
    // Three bytes that are no valid analysis, standing for a file the user already had. They have
    // to survive each failed save unchanged.
    WriteAllBytes(File("old.dai"), {1, 2, 3});
    // A negative value the sign rule cannot hold fails the save with text 7.
    Files->List.back().FileInfo.JournalPosition = INT64_MIN;
    // The failure comes from an entry, so drives have already been written when it happens. The
    // old file can survive that just because the new bytes do not go straight into it.
    EXPECT_FALSE(SaveAnalysisInfo.Save(File("old.dai"), false));
    EXPECT_EQ(ReadAllBytes(File("old.dai")), (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_FALSE(Messages.Texts.empty());
    EXPECT_EQ(Messages.Texts.back(), "TEXT7");
    // Cancelled: no message, old file kept, no temporary file left.
    Files->List.back().FileInfo.JournalPosition = 0;
    Messages.Texts.clear();
    // Runs the work with a callback that returns false at each call, which means cancel.
    EngineHooks::ShowProgress = [](const std::string&, const EngineHooks::TProgressWork& W) {
        return W([](double) { return false; });
    };
    EXPECT_FALSE(SaveAnalysisInfo.Save(File("old.dai"), false));
    EXPECT_TRUE(Messages.Texts.empty());
    EXPECT_EQ(ReadAllBytes(File("old.dai")), (std::vector<std::uint8_t>{1, 2, 3}));
    std::size_t names = 0;
    // rfind with start 0 tests whether the name begins with "old.dai". A temporary file named
    // after its target would be counted too, so the result 1 means the old file stands alone.
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
        names += e.path().filename().string().rfind("old.dai", 0) == 0 ? 1 : 0;
    EXPECT_EQ(names, 1u);
}

TEST_F(DaiModels, MergeRules)
{
    // Saved: a physical disk (0) with a sub-drive (1), a mounted image (2)
    // and a second mounted image that looks like the first (3).
    const std::int32_t disk = AddDrive("/dev/sdz", {TDriveType::dtPhysical}, "DISK");
    TDriveInfo sub;
    TDrives::ClearInfo(sub);
    sub.Drive = "/dev/sdz";
    sub.Caption = "SUB";
    sub.VolumeName = "SUBVOL";
    sub.DriveTypes = {TDriveType::dtFound};
    sub.IsSubDrive = true;
    sub.Analysed = TAnalyseInformation::aiFull;
    // The number is written down before the sub-drive exists and relies on it becoming the second
    // drive in the list, after the disk at 0.
    Drives->List[static_cast<std::size_t>(disk)].SubDrives = {1};
    const std::int32_t s = Drives->Add(sub, true);
    const std::int32_t img = AddDrive("/img/a", {TDriveType::dtMounted}, "SAME");
    const std::int32_t img2 = AddDrive("/img/b", {TDriveType::dtMounted}, "SAME");
    AddEntry(disk, "on disk");
    AddEntry(s, "on sub");
    AddEntry(img, "in a");
    AddEntry(img2, "in b");
    ASSERT_TRUE(SaveAnalysisInfo.Save(File("m.dai"), false));

    // Into the run that wrote it: each drive replaced by itself.
    ASSERT_TRUE(SaveAnalysisInfo.Load(File("m.dai"), false));
    // Old numbers are those in the file, new ones those in the list after the load. With sub-drive
    // 1 deleted, the images move from 2 and 3 to 1 and 2, and the sub-drive comes back at 3.
    std::vector<std::pair<int, int>> pairs;
    for (const TDriveAdded& p : SaveAnalysisInfo.LastDrivesAdded())
        pairs.emplace_back(p.OldNumber, p.NewNumber);
    // The disk's sub-drive is deleted and added again from the file, at the
    // end; the images keep their own records although deleting the
    // sub-drive moved them up.
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 0}, {1, 3}, {2, 1}, {3, 2}}));
    EXPECT_EQ(Drives->Count(), 4);
    EXPECT_EQ(EntriesOf(0), std::vector<std::string>{"on disk"});
    EXPECT_EQ(EntriesOf(1), std::vector<std::string>{"in a"});
    EXPECT_EQ(EntriesOf(2), std::vector<std::string>{"in b"});
    EXPECT_EQ(EntriesOf(3), std::vector<std::string>{"on sub"});
    EXPECT_EQ(Drives->List[1].Drive, "/img/a");
    // The disk's list held 1 in the file. It has to be translated to 3, as number 1 now belongs to
    // the first image.
    EXPECT_EQ(Drives->List[0].SubDrives, std::vector<std::int32_t>{3});

    // A fresh run with one other drive and neither disk nor images: the disk
    // is dropped with its sub-drive; both images are added at the end, never
    // merged into one.
    Fresh();
    const std::int32_t other = AddDrive("/img/other", {TDriveType::dtMounted}, "OTHER");
    AddEntry(other, "other entry");
    bool fired = false;
    std::vector<std::int32_t> loaded;
    SaveAnalysisInfo.OnLoaded = [&](const std::vector<std::int32_t>& n) {
        fired = true;
        loaded = n;
    };
    ASSERT_TRUE(SaveAnalysisInfo.Load(File("m.dai"), false));
    EXPECT_TRUE(fired);
    // The handler gets the new numbers of the drives that were loaded. Drive 0 was there before
    // and is not among them, and the dropped disk and sub-drive are not reported.
    EXPECT_EQ(loaded, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Drives->Count(), 3);
    EXPECT_EQ(EntriesOf(0), std::vector<std::string>{"other entry"});
    EXPECT_EQ(EntriesOf(1), std::vector<std::string>{"in a"});
    EXPECT_EQ(EntriesOf(2), std::vector<std::string>{"in b"});
    EXPECT_EQ(Drives->List[1].DriveKind, TDriveStringKind::dskImage);

    // The disk present again (another drive ahead of it): the disk merges,
    // its listed sub-drive is added at the end and the list holds its new number.
    Fresh();
    AddDrive("/img/other", {TDriveType::dtMounted}, "OTHER");
    const std::int32_t disk2 = AddDrive("/dev/sdz", {TDriveType::dtPhysical}, "DISK");
    // This disk has not been analysed yet, unlike the saved one. The match has to hold all the
    // same, as this is the usual state when an analysis is loaded.
    Drives->List[static_cast<std::size_t>(disk2)].Analysed = TAnalyseInformation::aiNone;
    ASSERT_TRUE(SaveAnalysisInfo.Load(File("m.dai"), false));
    // The numbers run: other image 0, disk 1, sub-drive 2 and the two saved images 3 and 4.
    ASSERT_EQ(Drives->Count(), 5);
    EXPECT_EQ(Drives->List[1].SubDrives, std::vector<std::int32_t>{2});
    EXPECT_TRUE(Drives->List[2].IsSubDrive);
    EXPECT_EQ(EntriesOf(1), std::vector<std::string>{"on disk"});
    EXPECT_EQ(EntriesOf(2), std::vector<std::string>{"on sub"});
}

TEST_F(DaiModels, SubDriveNumbersThatMatchNoPairAreDropped)
{
    const std::int32_t disk = AddDrive("/img/d", {TDriveType::dtMounted}, "D");
    Drives->List[static_cast<std::size_t>(disk)].SubDrives = {7, 9};  // no such drives in the file
    ASSERT_TRUE(SaveAnalysisInfo.Save(File("s.dai"), false));
    Fresh();
    ASSERT_TRUE(SaveAnalysisInfo.Load(File("s.dai"), false));
    ASSERT_EQ(Drives->Count(), 1);
    // A number without a pair cannot be translated. If it were kept, it would point past the end
    // of the list or, later on, at an unrelated drive.
    EXPECT_TRUE(Drives->List[0].SubDrives.empty());
}

TEST_F(DaiModels, CancelInTheEntriesKeepsWhatWasMerged)
{
    const std::int32_t a = AddDrive("/img/a", {TDriveType::dtMounted}, "A");
    // Enough entries that progress is reported while they are being merged. With a handful, the
    // load could finish before the cancel takes effect.
    for (int i = 0; i < 3000; ++i)
        AddEntry(a, "e" + std::to_string(i));
    ASSERT_TRUE(SaveAnalysisInfo.Save(File("c.dai"), false));
    Fresh();
    bool fired = false;
    SaveAnalysisInfo.OnLoaded = [&](const std::vector<std::int32_t>&) { fired = true; };
    // Counts the progress calls. The first two go on whatever they report; from the third on, a
    // fraction of 0.0 still goes on and the first one above it cancels.
    int calls = 0;
    EngineHooks::ShowProgress = [&](const std::string&, const EngineHooks::TProgressWork& W) {
        // Reading the file yields a few times; cancel once the entries are being merged.
        return W([&](double AFraction) { return ++calls < 3 || AFraction == 0.0; });
    };
    Messages.Texts.clear();
    EXPECT_FALSE(SaveAnalysisInfo.Load(File("c.dai"), false));
    EXPECT_FALSE(fired);
    EXPECT_TRUE(Messages.Texts.empty());
    // A cancelled load is not undone: the drive stays, with the part of its entries that was
    // merged. This differs from a refused file, which changes nothing.
    EXPECT_EQ(Drives->Count(), 1);
    const std::size_t merged = EntriesOf(0).size();
    EXPECT_GT(merged, 0u);
    EXPECT_LT(merged, 3000u);
}

TEST(DaiDefaultName, DateSeparatorsBecomeUnderscores)
{
    // FormatSettings is global. It is put back right after the call and before the first ASSERT,
    // which could otherwise leave the test with the changed format in place.
    const TFormatSettings saved = FormatSettings;
    FormatSettings.ShortDateFormat = "dd/mm/yyyy";
    FormatSettings.DateSeparator = "/";
    const std::string name = TSaveAnalysisInfo::GetDefaultFileName("dai");
    FormatSettings = saved;
    ASSERT_EQ(name.size(), std::string("Velmora (dd_mm_yyyy).dai").size()) << name;
    EXPECT_EQ(name.rfind("Velmora (", 0), 0u);
    EXPECT_EQ(name.find('/'), std::string::npos);
    // "Velmora (" takes positions 0 to 8 and the day 9 and 10, so the separators are at 11 and 14.
    EXPECT_EQ(name[11], '_');
    EXPECT_EQ(name[14], '_');
    EXPECT_EQ(name.substr(name.size() - 5), ").dai");
}

// ---- Real volumes -------------------------------------------------------------

namespace {

// The defaulted comparison covers all members, so comparing two listings checks names, tree
// position, sizes, flags and file bytes in one step.
struct TListedEntry {
    std::string Name;
    std::int64_t Parent, Size;
    bool Deleted, Folder;
    std::vector<std::uint8_t> Data;
    bool operator==(const TListedEntry&) const = default;
};

// Takes a copy of the present file list, reading the content at once. It must run while the models
// are filled, as the records are gone after Fresh.
std::vector<TListedEntry> Listing()
{
    std::vector<TListedEntry> out;
    for (const TFile& f : Files->List) {
        if (f.ParentCluster == FileMarkers::Unselected)
            continue;
        TListedEntry e{f.FileInfo.strName, f.ParentCluster, f.FileInfo.aSize, f.FileInfo.blnDeleted,
                       f.FileInfo.blnFolder, {}};
        // Data stays empty for folders, empty files and deleted files. Deleted ones are still
        // compared by name, parent, size and flag.
        if (!f.FileInfo.blnFolder && f.FileInfo.aSize > 0 && !f.FileInfo.blnDeleted)
            ReadFileData(e.Data, f, -1, 0, f.FileInfo.aSize);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

class DaiRealVolume : public DaiModels, public ::testing::WithParamInterface<const char*> {};

TEST_P(DaiRealVolume, LoadedAnalysisListsAndReadsAsTheOriginal)
{
    const std::string dir = FATTest::GeneratedFixtures();
    if (dir.empty())
        VELMORA_SKIP_MISSING() << "needs mkfs.fat, mtools and fls (scripts/packages.txt)";
    const std::string image = dir + "/" + GetParam() + ".img";
    ASSERT_TRUE(Drives->Mount(image));
    // The count is asked for on each turn, so drives added to the list while analysing are visited
    // as well. Those without a known file system are passed over.
    for (std::int32_t n = 0; n < Drives->Count(); ++n)
        if (Drives->List[static_cast<std::size_t>(n)].FileSystem != TFileSystem::fsUnknown) {
            TTreeNode node = Folders->GetDriveRootNode(n);
            ASSERT_NE(node, nullptr);
            Folders->AnalyseNode(node, false);
        }
    const std::vector<TListedEntry> before = Listing();
    // Guards against an empty success: if the analysis found nothing, the comparisons below would
    // hold between empty lists.
    ASSERT_GT(before.size(), 10u);
    ASSERT_TRUE(SaveAnalysisInfo.Save(File("v.dai"), false));

    // A new run with the image mounted: the listing and the bytes come back.
    Fresh();
    // Mounted ahead of the load, so that the saved drives find a match and are merged. The
    // unchanged count below shows that none was added beside it.
    ASSERT_TRUE(Drives->Mount(image));
    const std::int32_t count = Drives->Count();
    ASSERT_TRUE(SaveAnalysisInfo.Load(File("v.dai"), false));
    EXPECT_EQ(Drives->Count(), count);
    EXPECT_EQ(Listing(), before);

    // A new run without the image: the drive is added at the end and its
    // bytes still read through its image path.
    Fresh();
    ASSERT_TRUE(SaveAnalysisInfo.Load(File("v.dai"), false));
    EXPECT_EQ(Listing(), before);

    // Loaded again into the same run: nothing doubles.
    ASSERT_TRUE(SaveAnalysisInfo.Load(File("v.dai"), false));
    EXPECT_EQ(Listing(), before);
}

// Each value is the name of an image without ".img" in the directory of generated fixtures. A new
// volume has to be made there before its name is added here.
INSTANTIATE_TEST_SUITE_P(Fat, DaiRealVolume, ::testing::Values("fat12-512", "fat16-4k", "fat32-512"));
