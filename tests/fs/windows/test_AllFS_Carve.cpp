// The signature scan over real files made by real tools (ImageMagick, lame,
// sox, zip), laid at sector boundaries between runs of noise: every file of
// a type the signature table searches for is found at its first sector, and
// the test reports how many come out whole (every planted byte, perhaps
// followed by more) and how many exact. VELMORA_CARVE_IMAGE=PATH keeps the
// image there, for a peer carver to run on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "fs/e_uAnalyserTable.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "fs/windows/e_uAllFS.h"

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

// The shell's own lookup reports through its exit status: 0 when the name resolves, nonzero
// otherwise. The name goes into the command unquoted, so pass plain tool names only.
bool HaveTool(const std::string& ATool)
{
    return std::system(("command -v " + ATool + " >/dev/null 2>&1").c_str()) == 0;
}

// The parentheses make the redirections cover the whole command. Without them, in a chain like "cd
// x && a && b" only b would be silenced. With && between the steps, the first one that fails makes
// the result false.
bool Shell(const std::string& ACommand)
{
    return std::system(("(" + ACommand + ") >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes keep spaces and other shell characters in a path literal. The path itself must not
// contain a single quote.
std::string Q(const fs::path& APath) { return "'" + APath.string() + "'"; }

// A file that cannot be opened gives an empty vector rather than an error; MakeFiles relies on
// that to notice a missing output.
TBytes ReadAll(const fs::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TPlanted {
    std::string Name;
    std::string Ext;  // the type the table gives it
    TBytes Data;
    // In 512-byte units from the start of the image; set only when the file is laid into it.
    std::int64_t Sector = 0;
};

class AllFSCarveTest : public ::testing::Test {
protected:
    TScratchDir Scratch{"carve"};

    // TearDown frees in the reverse order, analysers before models.
    void SetUp() override
    {
        CreateEngineModels();
        CreateEngineAnalysers();
        Lang_e_General.Assign(5, "File");
        // Answers OK at once, so a message raised during the scan does not wait for a user.
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        // Must be true before the scan starts: clearing this flag is how a running scan is
        // stopped.
        Analysing = true;
    }
    void TearDown() override
    {
        Analysing = false;
        EngineHooks::ResetToDefaults();
        FreeEngineAnalysers();
        FreeEngineModels();
    }

    // Makes the files; false when a tool failed.
    bool MakeFiles(std::vector<TPlanted>& AFiles)
    {
        const fs::path d = Scratch.Path();
        // Command has to leave its result as Name in the scratch folder, because that is where it
        // is read back from.
        struct TMade {
            const char* Name;
            const char* Ext;
            std::string Command;
        };
        // The commands pass through several layers of escaping. For the RTF file, four backslashes
        // here reach printf as two and the file as one. In the PDF script, a double backslash
        // before n reaches Python as an escape, while a single one is a real line break, needed
        // because a for statement cannot follow a semicolon. The intermediate long.wav and r.bin
        // are never planted themselves.
        const std::vector<TMade> made = {
            {"plasma.jpg", ".jpg", "convert -size 800x600 plasma:fractal -seed 7 -quality 90 " + Q(d / "plasma.jpg")},
            {"gradient.jpg", ".jpg", "convert -size 1024x768 gradient:red-blue " + Q(d / "gradient.jpg")},
            {"rose.png", ".png", "convert rose: -resize 400% " + Q(d / "rose.png")},
            {"noise.png", ".png", "convert -size 300x300 xc: +noise Random -seed 3 " + Q(d / "noise.png")},
            {"logo.gif", ".gif", "convert logo: " + Q(d / "logo.gif")},
            {"wizard.bmp", ".bmp", "convert wizard: -resize 50% BMP3:" + d.string() + "/wizard.bmp"},
            {"granite.tif", ".tif", "convert granite: -resize 300% -compress none " + Q(d / "granite.tif")},
            // ImageMagick's policy may forbid writing PDF: a small one by hand.
            {"doc.pdf", ".pdf",
             "cd " + Q(d) + " && python3 -c \"import zlib;s=zlib.compress(b'BT /F1 12 Tf 72 720 Td (carving) Tj ET '*3000);"
                            "o=[b'<< /Type /Catalog /Pages 2 0 R >>',b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',"
                            "b'<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>',"
                            "b'<< /Length %d /Filter /FlateDecode >>stream\\n'%len(s)+s+b'\\nendstream'];"
                            "out=b'%PDF-1.4\\n';offs=[]\n"
                            "for i,x in enumerate(o):offs.append(len(out));out+=b'%d 0 obj\\n'%(i+1)+x+b'\\nendobj\\n'\n"
                            "x=len(out);out+=b'xref\\n0 %d\\n0000000000 65535 f \\n'%(len(o)+1)+b''.join(b'%010d 00000 n \\n'%v for v in offs)\n"
                            "out+=b'trailer << /Size %d /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n'%(len(o)+1,x)\n"
                            "open('doc.pdf','wb').write(out)\""},
            {"tone.wav", ".wav", "sox -n -r 44100 -c 2 " + Q(d / "tone.wav") + " synth 3 sine 440"},
            {"song.mp3", ".mp3", "sox -n -r 44100 -c 2 " + Q(d / "long.wav") + " synth 80 sine 330 sine 550 && lame --quiet -b 128 " +
                                     Q(d / "long.wav") + " " + Q(d / "song.mp3")},
            {"archive.zip", ".zip", "cd " + Q(d) + " && python3 -c \"import random;random.seed(5);open('r.bin','wb').write(random.randbytes(200000))\" && zip -q archive.zip r.bin"},
            {"letter.docx", ".docx",
             "cd " + Q(d) + " && python3 -c \"import zipfile;z=zipfile.ZipFile('letter.docx','w',zipfile.ZIP_DEFLATED);"
                            "z.writestr('[Content_Types].xml','<Types/>'*40);z.writestr('_rels/.rels','<Relationships/>');"
                            "z.writestr('word/_rels/document.xml.rels','<Relationships/>');"
                            "z.writestr('word/document.xml','<w:document>'+'text '*4000+'</w:document>');z.close();"
                            // Word marks its first deflated part with flag bits 1 and 2 (0006).
                            "f=open('letter.docx','r+b');f.seek(6);f.write(bytes([6,0]));f.close()\""},
            {"note.rtf", ".rtf", "printf '{\\\\rtf1\\\\ansi Hello carving}' > " + Q(d / "note.rtf")},
        };
        for (const TMade& m : made) {
            if (!Shell(m.Command))
                return false;
            AFiles.push_back({m.Name, m.Ext, ReadAll(d / m.Name)});
            // Catches a command that reported success but left no file, or an empty one.
            if (AFiles.back().Data.empty())
                return false;
        }
        return true;
    }
};

TEST_F(AllFSCarveTest, RealFilesInNoiseAreFoundAtTheirFirstSectors)
{
    // A missing tool is kept apart from a tool that fails: the first ends here, the second fails
    // the assertion on MakeFiles.
    for (const char* tool : {"convert", "sox", "lame", "zip", "python3"})
        if (!HaveTool(tool))
            VELMORA_SKIP_MISSING() << "needs " << tool << " (packages imagemagick, sox, lame, zip, python3)";
    std::vector<TPlanted> files;
    ASSERT_TRUE(MakeFiles(files)) << "a tool failed to make its file";

    // Noise runs of 1 to 64 sectors between the files; the slack after a
    // file's last byte is noise too.
    std::mt19937_64 random(20261221);
    TBytes image;
    // One draw per byte, keeping its low 8 bits. The seed is fixed, so files of the same sizes get
    // the same noise and the same sectors.
    auto noise = [&](std::size_t ABytes) {
        for (std::size_t i = 0; i < ABytes; ++i)
            image.push_back(static_cast<std::uint8_t>(random()));
    };
    noise(512 * (1 + random() % 64));
    // At the top of each pass the image is a whole number of sectors, which makes the division
    // below exact and starts each file on a boundary.
    for (TPlanted& f : files) {
        f.Sector = static_cast<std::int64_t>(image.size() / 512);
        image.insert(image.end(), f.Data.begin(), f.Data.end());
        // Fills up the last sector: at 1300 bytes, 1300 % 512 is 276, so 236 bytes bring it to
        // 1536. The outer modulo turns 512 into 0 when the image is already aligned.
        noise((512 - image.size() % 512) % 512);
        noise(512 * (1 + random() % 64));
    }
    const fs::path path = Scratch / "carve.img";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is copied or scanned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    // Copied before the scan, so the image stays available even when a check below fails.
    if (const char* keep = std::getenv("VELMORA_CARVE_IMAGE")) {
        fs::copy_file(path, keep, fs::copy_options::overwrite_existing);
        for (const TPlanted& f : files)  // the planted files beside it, to compare a peer's output with
            fs::copy_file(Scratch / f.Name, std::string(keep) + "." + f.Name, fs::copy_options::overwrite_existing);
    }

    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Caption = "carve";
    d.Drive = path.string();
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<std::int64_t>(image.size() / 512);
    const std::int32_t n = Drives->Add(d, true);
    SignatureAnalyseDrive(n);

    int whole = 0, exact = 0;
    std::string summary;
    for (const TPlanted& f : files) {
        SCOPED_TRACE(f.Name);
        const TFile* found = nullptr;
        // For a scanned find, FirstCluster holds its first sector, so it compares directly with
        // the planted position.
        for (const TFile& e : Files->List)
            if (e.FileInfo.aDeepAnalyse && !e.FileInfo.blnFolder && e.FileInfo.FirstCluster == f.Sector)
                found = &e;
        // Ends the test at the first file not found, so the summary is not printed then; a wrong
        // extension only records a failure and goes on.
        ASSERT_NE(found, nullptr) << "nothing found at sector " << f.Sector;
        const std::string& name = found->FileInfo.strName;
        EXPECT_EQ(name.substr(name.rfind('.')), f.Ext);
        TFileData data;
        ReadFileData(data, *found, -1, 0, found->FileInfo.aSize);
        // The size test must come first, since std::equal reads as many bytes from data as were
        // planted. For 1000 planted bytes, reading back the same 1000 is exact, 1024 beginning
        // with them is whole, and 900 is cut.
        const bool isWhole = data.size() >= f.Data.size() && std::equal(f.Data.begin(), f.Data.end(), data.begin());
        const bool isExact = isWhole && data.size() == f.Data.size();
        whole += isWhole;
        exact += isExact;
        summary += f.Name + (isExact ? " exact" : isWhole ? " whole" : " cut") + "; ";
    }
    // These counts are reported, not asserted: a file that comes out cut does not fail the test.
    std::printf("carving: %zu files, %d whole, %d exact: %s\n", files.size(), whole, exact, summary.c_str());
    RecordProperty("whole", whole);
    RecordProperty("exact", exact);
}

}  // namespace
