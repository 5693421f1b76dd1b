/*
 * Sorts files into preview kinds by name alone, then maps a kind to its type of preview and to its
 * read limit. GetPreviewKind takes the extension from GetPreviewExtension and searches the lists
 * of Tables in order; the content of the file plays no part. The position of a list is the numeric
 * value of its TPreviewKind, so the two must stay in step.
 */
#include "preview/uPreviewKinds.h"

#include <algorithm>
#include <array>

namespace {

using TList = std::vector<std::string>;

// The lists are in lower case without the dot, as GetPreviewExtension returns them; an entry
// written otherwise would not be found. An extension may stand in two lists, and the earlier one
// wins: "shtml" is in the HTML list and the text list, and is taken as HTML.
const std::array<TList, 13>& Tables()
{
    static const std::array<TList, 13> T = {{
        // pictures
        {"bw", "bmp", "cel", "cut", "dib", "emf", "fax", "g3", "g4", "gif", "icb", "ico", "jfif",
         "jpe", "jpeg", "jpg", "pal", "pbm", "pcc", "pcd", "pcx", "pdd", "pgm", "pic", "png", "ppm",
         "psd", "psp", "rgb", "rgba", "rla", "rle", "rpf", "scr", "sgi", "tga", "tif", "tiff", "vda",
         "vst", "win", "wmf"},
        // camera RAW photos
        {"032", "3fr", "arw", "bay", "bmq", "cr2", "crw", "cs1", "dc2", "dcr", "dng", "erf", "fff",
         "k25", "kdc", "mef", "mos", "mrw", "nef", "orf", "pef", "pxn", "qtk", "raf", "raw", "rdc",
         "sr2", "srf", "x3f"},
        // audio
        {"aac", "ac3", "ape", "dts", "flac", "m4a", "mid", "mka", "mp2", "mp3", "mpa", "mpc", "ofr",
         "ogg", "ra", "tta", "wav", "wma"},
        // video
        {"3gp", "asf", "avi", "avm", "avs", "flv", "mkv", "mov", "mp4", "mpeg", "mpg", "nsv", "ogm",
         "rm", "rmvb", "tp", "ts", "vob", "wmv"},
        // documents
        {"doc", "docx", "dot", "odp", "ods", "odt", "pdb", "wpd", "wri"},
        // spreadsheets
        {"xla", "xlam", "xls", "xlsm", "xlsx", "xlt", "xltm", "xltx"},
        {"pdf"},
        {"htm", "html", "shtml"},
        // archives and disk images
        {"001", "7z",  "arj", "bpl",  "bz2",  "bzip2", "cab",   "chi", "chm", "chq", "chw",
         "cpio", "deb", "dmg", "fat", "gz",   "gzip",  "hfs",   "hxi", "hxq", "hxr", "hxs",
         "hxw", "img", "jar", "lha", "lit",  "lzh",   "lzma",  "lzma86", "mbr", "msi", "msp",
         "nsis", "ntfs", "r00", "rar", "rpm", "swm",   "tar",   "taz", "tbz", "tbz2", "tgz",
         "tpz", "vhd", "wim", "xar", "xpi", "z",    "zip",
         // lone xz streams, xz-compressed tar, CD images
         "xz", "txz", "iso"},
        {"exe", "dll"},
        // mail: a name without an extension counts as a message
        {"", "eml", "mbs", "msg", "tbb", "tbn"},
        {"contact", "vcard", "vcf"},
        // text
        {"bdsproj", "cfg", "cmd", "css", "csv", "dfm", "dpr", "dtd", "h", "hhc", "hhk",
         "hhp", "identcache", "inf", "ini", "js", "lng", "local", "log", "mht", "msc", "nsi",
         "pas", "php", "rtf", "sep", "shtml", "txt", "url", "vbs", "wpl", "wsf", "xml"},
    }};
    return T;
}

}  // namespace

// Returns what follows the last dot of the last path part, so a dot in a folder name does not
// count. "a.tar.GZ" gives "gz", while "dir.d/README" and "name." both give an empty string.
std::string GetPreviewExtension(const std::string& AFileName)
{
    const std::size_t Slash = AFileName.find_last_of("/\\:");
    const std::string Last = Slash == std::string::npos ? AFileName : AFileName.substr(Slash + 1);
    const std::size_t Dot = Last.rfind('.');
    if (Dot == std::string::npos)
        return std::string();
    std::string Ext = Last.substr(Dot + 1);
    // Only A to Z are changed, so the bytes of UTF-8 characters pass through untouched and the
    // locale has no effect.
    std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) {
        return static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
    });
    return Ext;
}

// Gives the list of one kind. A kind whose number is outside 0 to 12 gets an empty list instead of
// a read past the table. Both results are static, so the reference stays valid.
const std::vector<std::string>& PreviewKindExtensions(TPreviewKind AKind)
{
    static const TList None;
    const int I = static_cast<int>(AKind);
    return I >= 0 && I < 13 ? Tables()[static_cast<std::size_t>(I)] : None;
}

// Returns the first kind whose list holds the extension. An empty extension is looked up like any
// other and is found in the mail list, so "README" is a mail message and not pkNone.
TPreviewKind GetPreviewKind(const std::string& AFileName)
{
    const std::string Ext = GetPreviewExtension(AFileName);
    for (int I = 0; I < 13; ++I) {
        const TList& T = Tables()[static_cast<std::size_t>(I)];
        if (std::find(T.begin(), T.end(), Ext) != T.end())
            return static_cast<TPreviewKind>(I);
    }
    return TPreviewKind::pkNone;
}

// Camera photos share a type with pictures, and video shares one with audio, so the type alone
// does not tell these kinds apart. A value without a case of its own ends at ptClear.
TPreviewType PreviewTypeOfKind(TPreviewKind AKind)
{
    switch (AKind) {
    case TPreviewKind::pkImage:
    case TPreviewKind::pkRaw: return TPreviewType::ptImage;
    case TPreviewKind::pkAudio:
    case TPreviewKind::pkVideo: return TPreviewType::ptMultimedia;
    case TPreviewKind::pkDocument: return TPreviewType::ptDocument;
    case TPreviewKind::pkSpreadsheet: return TPreviewType::ptSpreadsheet;
    case TPreviewKind::pkPDF: return TPreviewType::ptPDF;
    case TPreviewKind::pkHtml: return TPreviewType::ptHtml;
    case TPreviewKind::pkArchive: return TPreviewType::ptArchive;
    case TPreviewKind::pkExe: return TPreviewType::ptExe;
    case TPreviewKind::pkMail: return TPreviewType::ptMail;
    case TPreviewKind::pkContact: return TPreviewType::ptContact;
    case TPreviewKind::pkText: return TPreviewType::ptText;
    case TPreviewKind::pkNone: break;
    }
    return TPreviewType::ptClear;
}

// Gives the size in bytes above which TPreviewJob::Prefill reads nothing. The comparison there is
// strict, so a text file of exactly 8 MiB is still read whole.
std::int64_t PrefetchLimitOfKind(TPreviewKind AKind)
{
    constexpr std::int64_t MiB = 1024 * 1024;
    switch (AKind) {
    case TPreviewKind::pkImage: return 64 * MiB;
    case TPreviewKind::pkAudio: return 512 * MiB;
    // Zero means no limit to Prefill, not an empty read.
    case TPreviewKind::pkVideo: return 0;
    case TPreviewKind::pkDocument: return 128 * MiB;
    case TPreviewKind::pkSpreadsheet: return 64 * MiB;
    case TPreviewKind::pkPDF: return 128 * MiB;
    case TPreviewKind::pkHtml: return 8 * MiB;
    case TPreviewKind::pkArchive: return 512 * MiB;
    case TPreviewKind::pkExe: return 128 * MiB;
    case TPreviewKind::pkMail: return 512 * MiB;
    case TPreviewKind::pkContact: return 128 * MiB;
    case TPreviewKind::pkText: return 8 * MiB;
    // Camera photos have no figure of their own and share the general limit after the switch.
    case TPreviewKind::pkRaw:
    case TPreviewKind::pkNone: break;
    }
    return 128 * MiB;
}
