/*
 * Keeps tables of file headers and file-type captions, and tells which extension a block of bytes
 * belongs to by comparing its start with those headers. The constructor empties and refills five
 * program-wide tables, and the destructor empties them again, so the two lookup methods give
 * useful answers only while a built object exists. Headers are written as hex text, turned once
 * into arrays of byte values with wildcards, and then compared by a single matching routine.
 * Signature rows have to be added before flags, duplicate beginnings or same signatures, because
 * those are attached by searching the rows already present.
 */
#include "e_uSignatures.h"

#include <algorithm>
#include <cctype>

// These tables are global, not members, so all TFileSignatures objects share them: building a
// second object rebuilds them, and destroying either one empties them for both. An object created
// during static initialisation of another source file could run before these are constructed.
TSignatures Signatures;
TMasterFileTypes MasterFileTypes;
TMasterFileTypes SearchableFileTypes;
TIntegerDynArray MasterFileTypeGroupsLanguageID;
TIntegerDynArray SearchableFileTypeGroupsLanguageID;
// Starts null, and the constructor does not set it, so creating a TFileSignatures does not by
// itself make this pointer usable.
TFileSignatures* FileSignatures = nullptr;

namespace {

std::string LowerCase(std::string s)
{
    // The cast to unsigned char is needed because tolower has undefined behaviour for negative
    // values, which a plain char above 127 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string UpperCase(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips every byte up to and including the space from both ends, so tabs, line breaks and other
// control characters go too. The unsigned casts keep bytes above 127 from counting as negative and
// being stripped. Text made only of blanks gives an empty string, since the first loop stops at
// the end.
std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Knows upper-case digits only, so the caller has to upper-case the text first; 'a' would give -1
// just as 'G' does.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Finds the first row for an extension given without its dot, in any case: "JPG" looks for ".jpg",
// while ".jpg" would look for "..jpg" and find nothing. The pointer refers into the Signatures
// table, so use it at once; clearing the table leaves it dangling and adding rows may do so too.
TSignature* FirstSignature(const std::string& AExt)
{
    const std::string ext = "." + LowerCase(AExt);
    for (TSignature& s : Signatures)
        if (s.Ext == ext) return &s;
    return nullptr;
}

// Applies the change to every row of the extension, which matters for types with several
// alternative headers such as mp3. An extension with no row is passed over silently, so a misspelt
// name in a setter call changes nothing and reports nothing.
template <typename F>
void ForEachSignature(const std::string& AExt, F AChange)
{
    const std::string ext = "." + LowerCase(AExt);
    for (TSignature& s : Signatures)
        if (s.Ext == ext) AChange(s);
}

}  // namespace

// Turns pairs of hex characters into one element per byte. Elements are 16 bits wide so that the
// wildcard -1 stays distinct from every real byte 0 to 255, including FF. For example "4D5Axx"
// becomes 77, 90, -1, where 77 is 4 * 16 + 13.
TSmallIntDynArray TFileSignatures::HexToSignatureData(const std::string& AText)
{
    const std::string text = UpperCase(AText);
    TSmallIntDynArray result;
    result.reserve(text.size() / 2);
    // Testing i + 1 drops a lone last character when the length is odd, and ends at once on empty
    // text without the wrap-around that size() - 1 would cause.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const char hi = text[i], lo = text[i + 1];
        // One X is enough to make the whole byte a wildcard, so "4x" matches any byte and not just
        // 40 to 4F.
        if (hi == 'X' || lo == 'X') {
            result.push_back(-1);
            continue;
        }
        const int h = HexDigit(hi), l = HexDigit(lo);
        // A pair that is not hexadecimal cannot come from the table; treat
        // it as a wildcard rather than a wrong byte.
        result.push_back(h < 0 || l < 0 ? std::int16_t(-1) : static_cast<std::int16_t>(h * 16 + l));
    }
    return result;
}

// Compares the pattern with the buffer from AStart on; -1 elements accept any byte. Wildcards
// still count towards the length, so a pattern ending in them needs that many bytes present. An
// empty pattern matches at any valid start, even in an empty buffer, which is why table rows need
// non-empty data.
bool TFileSignatures::SignatureMatches(const TSmallIntDynArray& AData, const std::uint8_t* buf,
                                       std::size_t ALength, std::int64_t AStart)
{
    // The start is checked before it is subtracted from the length, otherwise the unsigned
    // difference would wrap to a huge number. With 16 bytes, start 14 and a 3-byte pattern, 3 is
    // greater than 2 and the result is false without reading past the end.
    if (AStart < 0 || static_cast<std::uint64_t>(AStart) > ALength ||
        AData.size() > ALength - static_cast<std::size_t>(AStart))
        return false;
    for (std::size_t i = 0; i < AData.size(); ++i)
        if (AData[i] != -1 && AData[i] != buf[static_cast<std::size_t>(AStart) + i]) return false;
    return true;
}

// Reports whether the data agrees with a known extension. AFound false means no row of that
// extension fitted into the buffer, so nothing could be judged; AFound true with ASame false means
// at least one was compared and none matched. Unlike the Add and Set methods, this one compares
// AExt as given, so it must be lower case with its dot, as in ".jpg".
void TFileSignatures::CheckSignatureByFileExt(const std::string& AExt, const TByteDynArray& buf,
                                              std::int32_t AStart, bool& AFound,
                                              bool& ASame) const
{
    AFound = false;
    ASame = false;
    try {
        if (AExt.empty() || AStart < 0) return;
        for (const TSignature& s : Signatures) {
            // Rows too long for the remaining bytes are skipped without setting AFound, so a short
            // buffer is not reported as a mismatch. With two bytes and ".mp3", the two-byte
            // headers are tried and the three-byte one is left out.
            if (s.Ext != AExt || static_cast<std::size_t>(AStart) > buf.size() ||
                s.Data.size() > buf.size() - static_cast<std::size_t>(AStart))
                continue;
            AFound = true;
            ASame = SignatureMatches(s.Data, buf.data(), buf.size(), AStart);
            // Only a match ends the loop; after a mismatch the next row of the same extension gets
            // its chance. An mp3 starting with 49 44 33 fails on the first two rows and succeeds
            // on the third.
            if (ASame) return;
        }
    } catch (...) {
    }
}

// Tests every row at offset 0 and returns the extension with its dot, or an empty string when
// nothing matches or an exception occurs.
std::string TFileSignatures::GetFileExtBySignature(const TByteDynArray& buf) const
{
    try {
        std::string result;
        // The loop does not stop at a match, so the last matching row wins and table order decides
        // between equal headers. Data starting FF D8 FF matches jfi, jfif, jpe, jpeg and jpg in
        // turn and yields ".jpg".
        for (const TSignature& s : Signatures)
            if (SignatureMatches(s.Data, buf.data(), buf.size(), 0)) result = s.Ext;
        return result == ".jfi" ? std::string(".jpg") : result;
    } catch (...) {
        return std::string();
    }
}

// Keeps the case of the extension, so "7Z" is stored as ".7Z", whereas signature rows hold lower
// case. Code comparing the two tables has to convert one side.
void TFileSignatures::AddFileType(TMasterFileTypes& AFileTypes, std::int32_t aGroup,
                                  const std::string& anExt, const std::string& aCaption)
{
    AFileTypes.push_back(TMasterFileType{"." + Trim(anExt), Trim(aCaption), aGroup});
}

void TFileSignatures::AddFileTypeGroup(TIntegerDynArray& AFileTypeGroupsLanguageID,
                                       std::int32_t aLanguageID)
{
    AFileTypeGroupsLanguageID.push_back(aLanguageID);
}

// Adds a new row on every call, even for an extension already present; repeated calls are how one
// type gets alternative headers.
void TFileSignatures::AddSignature(const std::string& AExt, const std::string& AData,
                                   const std::string& AEndData)
{
    TSignature s;
    // Storing the extension as dot plus lower case is what lets the helpers above find rows by
    // plain string equality.
    s.Ext = "." + LowerCase(AExt);
    s.Data = HexToSignatureData(AData);
    s.EndData = HexToSignatureData(AEndData);
    Signatures.push_back(std::move(s));
}

// This flag and those set by the next two methods, like MinSize, are only recorded on the rows;
// CheckSignatureByFileExt and GetFileExtBySignature do not look at them.
void TFileSignatures::SetCanDeepSearch(const std::string& AExt)
{
    ForEachSignature(AExt, [](TSignature& s) { s.CanDeepSearch = true; });
}

void TFileSignatures::SetCanTruncate(const std::string& AExt)
{
    ForEachSignature(AExt, [](TSignature& s) { s.CanTruncate = true; });
}

void TFileSignatures::SetCanSplitIfLastByteNotNil(const std::string& AExt)
{
    ForEachSignature(AExt, [](TSignature& s) { s.CanSplitIfLastByteNotNil = true; });
}

void TFileSignatures::SetMinSize(const std::string& AExt, std::int64_t AMinSize)
{
    ForEachSignature(AExt, [AMinSize](TSignature& s) { s.MinSize = AMinSize; });
}

// Attaches the pattern to the first row of the extension only, and does nothing if there is none.
// Text under two characters is refused because it would convert to an empty pattern, which
// SignatureMatches accepts everywhere.
void TFileSignatures::AddDuplicateBeginData(const std::string& AExt, const std::string& AData)
{
    if (AData.size() < 2) return;
    if (TSignature* s = FirstSignature(AExt)) s->DuplicateBeginData.push_back(HexToSignatureData(AData));
}

// Records on the first row of AExt that further data can identify the content as ANewExt. Patterns
// are kept in the order of the calls, and an AExt without a row is ignored.
void TFileSignatures::AddSameSignature(const std::string& AExt, const std::string& ANewExt,
                                       const std::string& AData)
{
    if (TSignature* s = FirstSignature(AExt))
        s->SameSignatures.push_back(TSameSignature{"." + LowerCase(ANewExt), HexToSignatureData(AData)});
}

// Fills the signature table first and decorates its rows afterwards. Moving a flag or
// AddSameSignature call above the row it names would make it a silent no-op.
void TFileSignatures::BuildSignatures()
{
    // Executable images share one MZ header with the PE offset's high bytes zero.
    const char* kMZ = "4D5Axxxxxx0000000400xxxxFFFFxx00";
    const char* kOLE = "D0CF11E0A1B11AE1";
    const char* kOOXML = "504B030414000600";
    // End of a ZIP central directory whose last name ends in ".xml".
    const char* kOOXMLEnd = "2E786D6C504B050600000000xxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    const char* kMPEGPS = "000001BA2100xxxxxx80xxxx000001BB00xx80xxxxxxE1FF";

    // Row order is part of the result, because GetFileExtBySignature keeps the last match. Data
    // beginning with the kOOXML bytes matches docx, pptx and xlsx but also the shorter 504B0304
    // rows, and as zip stands last it returns ".zip". A new row with a short or common header can
    // therefore override earlier ones.
    AddSignature("386", kMZ);
    AddSignature("ani", "52494646xxxxxxxx41434F4E");
    AddSignature("asf", "3026B2758E66CF11A6D900AA0062CE6C");
    AddSignature("avi", "52494646xxxxxxxx415649204C495354");
    AddSignature("ax", kMZ);
    AddSignature("bmp", "424Dxxxxxx0000000000xxxx00002800");
    AddSignature("bz", "425Axx39");
    AddSignature("cab", "4D534346");
    AddSignature("chm", "49545346");
    AddSignature("cpl", kMZ);
    AddSignature("cr2", "49492A0010000000");
    AddSignature("crw", "4949xxxxxxxx4845415043434452");
    AddSignature("cur", "00000200xx00");
    AddSignature("db", kOLE);
    AddSignature("dll", kMZ);
    AddSignature("doc", kOLE);
    AddSignature("docx", kOOXML, kOOXMLEnd);
    AddSignature("dot", kOLE);
    // Same as kMZ except that byte 8 is a wildcard instead of 04, so this row accepts everything
    // kMZ does and more.
    AddSignature("drv", "4D5Axxxxxx000000xx00xxxxFFFFxx00");
    AddSignature("exe", kMZ);
    AddSignature("fon", kMZ);
    AddSignature("gif", "47494638xx61");
    AddSignature("gz", "1F8B08");
    AddSignature("hlp", "3F5F0300");
    AddSignature("ico", "00000100");
    AddSignature("jfi", "FFD8FF");
    AddSignature("jfif", "FFD8FF");
    AddSignature("jpe", "FFD8FF");
    AddSignature("jpeg", "FFD8FF");
    // Among the rows sharing FFD8FF, this is the only one with end data, and the one that deep
    // search and the duplicate beginnings below are attached to.
    AddSignature("jpg", "FFD8FF", "FFD9");
    AddSignature("mdb", "000100005374616E64617264204A6474204442");
    AddSignature("mid", "4D546864");
    AddSignature("midi", "4D546864");
    AddSignature("mny", "000100004D534953414D204461746162617365");
    // The leading wildcards anchor the fixed bytes at offset 4, and the buffer must hold all 8
    // bytes for the row to be tried.
    AddSignature("mov", "xxxxxxxx6D6F6F76");
    // The three mp3 rows are alternatives. The setters below change all of them, while
    // FirstSignature would return only this FFFB row.
    AddSignature("mp3", "FFFB");
    AddSignature("mp3", "FFFA");
    AddSignature("mp3", "494433");
    AddSignature("mpeg", kMPEGPS);
    AddSignature("mpg", kMPEGPS);
    AddSignature("msc", kOLE);
    AddSignature("msi", kOLE);
    AddSignature("ocx", kMZ);
    AddSignature("odp", "504B0304");
    AddSignature("ods", "504B0304");
    AddSignature("odt", "504B0304");
    AddSignature("p65", kOLE);
    AddSignature("pdf", "25504446");
    AddSignature("png", "89504E470D0A1A0A");
    AddSignature("pot", kOLE);
    AddSignature("ppp", kOLE);
    AddSignature("pps", kOLE);
    AddSignature("ppt", kOLE);
    AddSignature("pptx", kOOXML, kOOXMLEnd);
    AddSignature("ppz", "4D534346");
    AddSignature("psd", "38425053");
    AddSignature("rar", "526172");
    AddSignature("rm", "2E524D46");
    AddSignature("rmi", "52494646xxxxxxxx524D494464617461");  // "RIFF" size "RMIDdata"
    AddSignature("rtf", "7B5C72746631");
    AddSignature("scr", kMZ);
    AddSignature("swf", "465753");
    AddSignature("sys", "4D5A9000030000000400xxxxFFFFxx00");
    AddSignature("tif", "49492A00");
    AddSignature("tiff", "4D4D002A");
    AddSignature("vbx", kMZ);
    AddSignature("vsd", kOLE);
    AddSignature("vxd", kMZ);
    AddSignature("wav", "52494646xxxxxxxxxx415645666D7420");
    AddSignature("wiz", kOLE);
    AddSignature("wma", "3026B2758E66CF11");
    AddSignature("wmf", "D7CDC69A");
    AddSignature("wri", "xxBE000000AB0000000000000000");
    AddSignature("xla", kOLE);
    AddSignature("xls", kOLE);
    AddSignature("xlsx", kOOXML, kOOXMLEnd);
    AddSignature("xlt", kOLE);
    AddSignature("xlw", kOLE);
    AddSignature("zip", "504B0304");

    // Where several extensions share a header, one may stand for the rest: jpg is listed without
    // jpeg, mid without midi, and doc without xls or ppt, which are named by its same signatures
    // below.
    for (const char* ext : {"ani", "asf", "avi", "bmp", "bz", "cab", "chm", "crw", "cur", "doc", "docx",
                            "gif", "gz", "hlp", "ico", "jpg", "mdb", "mid", "mny", "mov", "mp3", "mpg",
                            "odp", "ods", "odt", "pdf", "png", "psd", "rar", "rm", "rmi", "rtf", "swf",
                            "tif", "tiff", "wav", "wma", "wmf", "wri", "zip"})
        SetCanDeepSearch(ext);
    for (const char* ext : {"gif", "pdf", "png", "rar", "rtf", "wmf"}) SetCanTruncate(ext);
    SetCanSplitIfLastByteNotNil("mp3");
    // 1048576 is 1024 * 1024, and it is set on all three mp3 rows.
    SetMinSize("mp3", 1048576);

    // Bytes after which a JPEG header inside an open JPEG is part of it
    // (an embedded thumbnail), not the start of a new file.
    for (const char* d : {"FFFF", "FF7F", "FEFF", "FE7F", "2C01"}) AddDuplicateBeginData("jpg", d);

    // The doc, docx and odp headers are shared by several formats, so each of these rows carries
    // further patterns naming the actual one. The list hangs on the first argument; the xls row
    // itself, for instance, receives nothing.
    AddSameSignature("doc", "doc", "4D6963726F736F667420576F7264");                // Microsoft Word
    AddSameSignature("doc", "xls", "4D6963726F736F667420457863656C");              // Microsoft Excel
    AddSameSignature("doc", "ppt", "4D6963726F736F667420506F776572506F696E74");    // Microsoft PowerPoint
    AddSameSignature("docx", "docx", "776F72642F5F72656C73");                      // word/_rels
    AddSameSignature("docx", "xlsx", "786C2F5F72656C73");                          // xl/_rels
    AddSameSignature("docx", "pptx", "7070742F736C696465732F5F72656C73");          // ppt/slides/_rels
    // "mimetype" and the OpenDocument media type, then the next local header.
    AddSameSignature("odp", "odp",
                     "6D696D65747970656170706C69636174696F6E2F766E642E6F617369732E6F70656E646F63756D656E"
                     "742E70726573656E746174696F6E504B0304");
    AddSameSignature("odp", "ods",
                     "6D696D65747970656170706C69636174696F6E2F766E642E6F617369732E6F70656E646F63756D656E"
                     "742E7370726561647368656574504B");
    AddSameSignature("odp", "odt",
                     "6D696D65747970656170706C69636174696F6E2F766E642E6F617369732E6F70656E646F63756D656E"
                     "742E74657874504B");
    AddSameSignature("odp", "zip");
}

// Builds each caption from the description and the lower-cased extension, so {0, "7Z", "Compressed
// File"} becomes group 0, ".7Z" and "Compressed File (*.7z)". Write new descriptions without the
// mask, or it would appear twice.
void TFileSignatures::BuildMasterFileTypes()
{
    struct TEntry {
        // Runs from 0 to 6 here, matching the seven language IDs the constructor adds for this
        // table.
        int Group;
        const char* Ext;
        const char* Description;
    };
    static const TEntry kTypes[] = {
        {0, "7Z", "Compressed File"}, {0, "ARJ", "ARJ Compressed Archive"},
        {0, "BKF", "Windows Backup File"}, {0, "BZ", "Bzip UNIX Compressed File"},
        {0, "BZ2", "Bzip2 Compressed File"}, {0, "CAB", "Microsoft Cabinet File"},
        {0, "GZ", "Gzip Compressed Archive"}, {0, "GZIP", "Gzip Compressed Archive"},
        {0, "JAR", "Java Archive"}, {0, "LHA", "LHA Compressed Archive"},
        {0, "LZH", "LZH Compressed Archive"}, {0, "RAR", "WinRAR Compressed Archive"},
        {0, "TAR", "Tape Archive"}, {0, "TBZ", "Bzip Compressed Tape Archive"},
        {0, "TGZ", "Gzip Compressed Tape Archive"}, {0, "Z", "UNIX Compressed File"},
        {0, "ZIP", "Compressed Archive File"},
        {1, "AIF", "Audio Interchange File"}, {1, "AIFC", "Compressed Audio Interchange File"},
        {1, "AIFF", "Audio Interchange File Format"}, {1, "ASX", "Windows Media Playlist"},
        {1, "AU", "Sun Audio File"}, {1, "M3U", "Media Playlist"},
        {1, "M4A", "MPEG-4 Audio File"}, {1, "MID", "MIDI-sequention sound"},
        {1, "MIDI", "MIDI-sequention sound"}, {1, "MP1", "MPEG Audio Stream, Layer 1"},
        {1, "MP2", "MPEG Audio Stream, Layer 2"}, {1, "MP3", "MPEG Audio Stream, Layer 3"},
        {1, "WAV", "Waveform Audio"}, {1, "WMA", "Windows Media Audio File"},
        {2, "DB", "Thumbnail Database"}, {2, "MDB", "Microsoft Database"},
        {2, "MDF", "SQL Server Database"}, {2, "MNY", "Microsoft Money Data File"},
        {3, "3DS", "3D Studio Scene"}, {3, "AI", "Adobe Illustrator Document"},
        {3, "CDR", "CorelDRAW Drawing"}, {3, "CHM", "Compiled Help File"},
        {3, "CSS", "Cascading Style Sheet"}, {3, "CSV", "Comma Separated Values"},
        {3, "DOC", "Microsoft Word 97-2003 Document"}, {3, "DOCX", "Microsoft Word Document"},
        {3, "DWG", "AutoCAD Drawing"}, {3, "HLP", "Help File"},
        {3, "HTM", "HTML Document"}, {3, "HTML", "HTML Document"},
        {3, "MPP", "Microsoft Project File"}, {3, "ODP", "OpenDocument Presentation"},
        {3, "ODS", "OpenDocument Spreadsheet Document"}, {3, "ODT", "OpenDocument Text Document"},
        {3, "PDF", "Adobe Portable Document Format"}, {3, "P65", "PageMaker 6.5 Document"},
        {3, "PMD", "PageMaker Document"}, {3, "PPT", "Microsoft PowerPoint 97-2003 Presentation"},
        {3, "PPTX", "Microsoft PowerPoint Presentation"}, {3, "PUB", "Microsoft Publisher Document"},
        {3, "QXD", "QuarkXPress Document"}, {3, "RTF", "Rich Text Format File"},
        {3, "TXT", "Text Document"}, {3, "VDX", "Visio XML Drawing"},
        {3, "VSD", "Visio Drawing"}, {3, "WPD", "WordPerfect Document"},
        {3, "WRI", "Windows Write Document"}, {3, "XLS", "Microsoft Excel 97-2003 Worksheet"},
        {3, "XLSX", "Microsoft Excel Worksheet"}, {3, "XML", "XML Document"},
        {4, "032", "Fax Image"}, {4, "2BP", "Two-Bit Pocket PC Bitmap"},
        {4, "ANI", "Animation File"}, {4, "BAY", "Casio Raw Image"},
        {4, "BMP", "Windows OS/2 Bitmap Graphics"}, {4, "BW", "Silicon Graphics Black and White Image"},
        {4, "CEL", "Autodesk Animator Cel"}, {4, "CR2", "Canon Raw Image Format 2"},
        {4, "CRW", "Canon Raw Image Format"}, {4, "CS1", "Sinar Raw Image"},
        {4, "CUR", "Cursor File"}, {4, "CUT", "Dr. Halo Bitmap"},
        {4, "DCR", "Kodak Raw Image"}, {4, "DIB", "Device Independent Bitmap"},
        {4, "DNG", "Digital Negative Image"}, {4, "EMF", "Enhanced Windows Metafile"},
        {4, "FAX", "Fax Image"}, {4, "GIF", "Graphic Interchange Format"},
        {4, "ICB", "Targa Image"}, {4, "ICL", "Icon Library"},
        {4, "ICO", "Windows Icon"}, {4, "JFI", "JPEG Image"},
        {4, "JFIF", "JPEG Image"}, {4, "JIF", "JPEG Image"},
        {4, "JP2", "JPEG 2000 Image"}, {4, "JPC", "JPEG 2000 Code Stream"},
        {4, "JPE", "JPEG Image"}, {4, "JPEG", "JPEG Image"},
        {4, "JPG", "JPEG Image"}, {4, "NEF", "Nikon Raw Image"},
        {4, "MRW", "Minolta Raw Image"}, {4, "ORF", "Olympus Raw Image"},
        {4, "PAL", "Color Palette"}, {4, "PBM", "Portable Bitmap"},
        {4, "PCD", "Kodak Photo CD Image"}, {4, "PCX", "PC Paintbrush Bitmap"},
        {4, "PDD", "Photo Deluxe Image"}, {4, "PEF", "Pentax Raw Image"},
        {4, "PGM", "Portable Graymap"}, {4, "PIC", "Picture File"},
        {4, "PICT", "Macintosh Picture"}, {4, "PIX", "Alias Image"},
        {4, "PNG", "Portable Network Graphic"}, {4, "PPM", "Portable Pixmap"},
        {4, "PSD", "Adobe Photoshop Document"}, {4, "PSP", "Paint Shop Pro Image"},
        {4, "RAF", "Fuji Raw Image"}, {4, "RAW", "Raw Image"},
        {4, "RGB", "Silicon Graphics RGB Image"}, {4, "RGBA", "Silicon Graphics RGBA Image"},
        {4, "RLA", "Wavefront Raster Image"}, {4, "RLE", "Run-Length Encoded Bitmap"},
        {4, "SGI", "Silicon Graphics Image"}, {4, "TGA", "Targa Image"},
        {4, "TIF", "Tagged Image Format File"}, {4, "TIFF", "Tagged Image Format File"},
        {4, "VST", "Targa Image"}, {4, "X3F", "Sigma Raw Image"},
        {4, "WMF", "Windows Metafile"},
        {5, "3G2", "3GPP2 Multimedia File"}, {5, "3GP", "3GPP Multimedia File"},
        {5, "3GP2", "3GPP2 Multimedia File"}, {5, "3GPP", "3GPP Multimedia File"},
        {5, "ASF", "Advanced Streaming Format"}, {5, "AVI", "Audio Video Interleave File"},
        {5, "DIVX", "DivX Video"}, {5, "FLV", "Flash Video"},
        {5, "HDMOV", "QuickTime HD Movie"}, {5, "M2TS", "MPEG-2 Transport Stream"},
        {5, "MKV", "Matroska Video"}, {5, "MOV", "QuickTime Movie"},
        {5, "MP4", "MPEG-4 Video"}, {5, "MPE", "MPEG Movie"},
        {5, "MPEG", "MPEG Movie"}, {5, "MPG", "MPEG 1 System Stream"},
        {5, "OGM", "Ogg Media File"}, {5, "OGV", "Ogg Video"},
        {5, "QT", "QuickTime Movie"}, {5, "WMV", "Windows Media Video"},
        {6, "DRV", "Device Driver"}, {6, "EML", "E-mail Message"},
        {6, "INI", "Configuration Settings"}, {6, "ISO", "ISO-9660 CD Disc Image"},
        {6, "MSI", "Windows Installer Package"}, {6, "PFM", "Printer Font Metrics"},
        {6, "RC", "Resource Script"}, {6, "TTF", "TrueType Font"},
    };
    for (const TEntry& t : kTypes)
        AddFileType(MasterFileTypes, t.Group, t.Ext,
                    std::string(t.Description) + " (*." + LowerCase(t.Ext) + ")");
}

// Every extension listed here either has the deep-search flag or is named by a same signature of
// doc or docx, as PPT, XLS, PPTX and XLSX are. Keep that true when adding an entry.
void TFileSignatures::BuildSearchableFileTypes()
{
    struct TEntry {
        int Group;
        const char* Ext;
        const char* Caption;
    };
    // Captions are written out in full because some cover several extensions, such as MID with
    // *.mid and *.midi; the mask cannot be derived from Ext alone as in the master list.
    static const TEntry kTypes[] = {
        {0, "BZ", "Bzip UNIX Compressed File (*.bz)"},
        {0, "CAB", "Microsoft Cabinet File (*.cab)"},
        {0, "GZ", "Gzip Compressed Archive (*.gz)"},
        {0, "RAR", "WinRAR Compressed Archive (*.rar)"},
        {0, "ZIP", "Compressed Archive File (*.zip)"},
        {1, "MID", "MIDI-sequention sound (*.mid, *.midi)"},
        {1, "MP3", "MPEG Audio Stream, Layer 3 (*.mp3)"},
        {1, "WAV", "Waveform Audio (*.wav)"},
        {1, "WMA", "Windows Media Audio File (*.wma)"},
        {2, "MDB", "Microsoft Database (*.mdb)"},
        {2, "MNY", "Microsoft Money Data File (*.mny)"},
        {3, "CHM", "Compiled Help File (*.chm)"},
        {3, "DOC", "Microsoft Word 97-2003 Document (*.doc)"},
        {3, "DOCX", "Microsoft Word Document (*.docx)"},
        {3, "HLP", "Help File (*.hlp)"},
        {3, "ODP", "OpenDocument Presentation (*.odp)"},
        {3, "ODS", "OpenDocument Spreadsheet Document (*.ods)"},
        {3, "ODT", "OpenDocument Text Document (*.odt)"},
        {3, "PDF", "Adobe Portable Document Format (*.pdf)"},
        {3, "PPT", "Microsoft PowerPoint 97-2003 Presentation (*.ppt)"},
        {3, "PPTX", "Microsoft PowerPoint Presentation (*.pptx)"},
        {3, "RTF", "Rich Text Format File (*.rtf)"},
        {3, "WRI", "Windows Write Document (*.wri)"},
        {3, "XLS", "Microsoft Excel 97-2003 Worksheet (*.xls)"},
        {3, "XLSX", "Microsoft Excel Worksheet (*.xlsx)"},
        {4, "ANI", "Animation File (*.ani)"},
        {4, "BMP", "Windows OS/2 Bitmap Graphics (*.bmp)"},
        {4, "CRW", "Canon Raw Image Format (*.crw)"},
        {4, "CUR", "Cursor File (*.cur)"},
        {4, "GIF", "Graphic Interchange Format (*.gif)"},
        {4, "ICO", "Windows Icon (*.ico)"},
        {4, "JPG", "JPEG Image (*.jpe, *.jpeg, *.jpg, *.jfi, *.jfif, *.jif)"},
        {4, "PNG", "Portable Network Graphic (*.png)"},
        {4, "PSD", "Adobe Photoshop Document (*.psd)"},
        {4, "TIF", "Tagged Image Format File (*.tif)"},
        {4, "TIFF", "Tagged Image Format File (*.tiff)"},
        {4, "WMF", "Windows Metafile (*.wmf)"},
        {5, "ASF", "Advanced Streaming Format (*.asf)"},
        {5, "AVI", "Audio Video Interleave File (*.avi)"},
        {5, "MOV", "QuickTime Movie (*.mov)"},
        {5, "MPG", "MPEG 1 System Stream (*.mpg, *.mpeg)"},
    };
    for (const TEntry& t : kTypes) AddFileType(SearchableFileTypes, t.Group, t.Ext, t.Caption);
}

TFileSignatures::TFileSignatures()
{
    // Each step builds on nothing from the next; a failure leaves the later
    // tables unbuilt and the program runs with what was made.
    try {
        // Clearing before building keeps a second construction from appending duplicates to tables
        // that are already filled.
        Signatures.clear();
        MasterFileTypeGroupsLanguageID.clear();
        MasterFileTypes.clear();
        SearchableFileTypeGroupsLanguageID.clear();
        SearchableFileTypes.clear();
        BuildSignatures();
        // IDs are added in group order, so position g holds g + 5: group 0 gets 5 and group 6 gets
        // 11. A new group number in the entries needs a longer range here.
        for (int id = 5; id <= 11; ++id) AddFileTypeGroup(MasterFileTypeGroupsLanguageID, id);
        BuildMasterFileTypes();
        // One ID fewer than for the master list, because the searchable entries use groups 0 to 5
        // only.
        for (int id = 5; id <= 10; ++id) AddFileTypeGroup(SearchableFileTypeGroupsLanguageID, id);
        BuildSearchableFileTypes();
    } catch (...) {
    }
}

// Empties the shared tables, so pointers or references to their rows must not be used after any
// TFileSignatures object is destroyed.
TFileSignatures::~TFileSignatures()
{
    Signatures.clear();
    MasterFileTypes.clear();
    SearchableFileTypes.clear();
    MasterFileTypeGroupsLanguageID.clear();
    SearchableFileTypeGroupsLanguageID.clear();
}
