/*
 * Lists an archive's entries and turns them into a linked folder tree for display.
 * ListPreviewArchive picks a reader by file extension alone, and BuildArchiveFiles makes one
 * record per entry, which LinkArchiveFolders then ties to parents by path. ParentIndex and the row
 * lists of ShownItemsOf and ArchiveInfoOf are positions in that vector, so it must not be
 * reordered or shortened once linked. Failures end up as flags or result codes, as the listing
 * functions catch what is thrown. The stored password, behind its mutex, is the only state kept
 * between calls.
 */
#include "preview/uPreviewArchive.h"
#include "preview/uGLibHolders.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <gsf/gsf.h>
#include <unicode/unistr.h>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "preview/uPreviewByteSource.h"
#include "preview/uPreviewKinds.h"

namespace PreviewArchive {

namespace {

// OLE storages nest; a damaged directory may claim more.
constexpr int kMaxOleDepth = 32;
// Counts the whole listing, not one storage, because the recursion shares AListing.
constexpr std::size_t kMaxOleEntries = 100'000;

bool IsSeparator(char C)
{
    return C == '/' || C == '\\';
}

// The last path component (both separators).
std::string LastComponent(const std::string& APath)
{
    const auto Slash = APath.find_last_of("/\\");
    return Slash == std::string::npos ? APath : APath.substr(Slash + 1);
}

// The folder part: the path without its last component and without the
// separators before it; empty at the top level.
std::string FolderPart(const std::string& APath)
{
    auto Slash = APath.find_last_of("/\\");
    if (Slash == std::string::npos)
        return {};
    // Runs of separators count as one: "a//b" gives "a". Stopping at position 0 makes "/a" a
    // top-level name.
    while (Slash > 0 && IsSeparator(APath[Slash - 1]))
        --Slash;
    return APath.substr(0, Slash);
}

bool HasExtension(const std::string& AName)
{
    const std::string Last = LastComponent(AName);
    const auto Dot = Last.rfind('.');
    // A dot at the very end makes no extension, but a leading one does: "name." has none,
    // ".profile" has one.
    return Dot != std::string::npos && Dot + 1 < Last.size();
}

// The stored path as the tree uses it: "./" and leading separators (tar,
// cpio) and trailing separators (folder entries) dropped, "/" as separator.
std::string TreePath(const std::string& APath)
{
    std::string P = APath;
    std::replace(P.begin(), P.end(), '\\', '/');
    // Prefixes can be mixed, so both are tried again after each cut: ".//./a" goes through "/./a"
    // and "./a" to "a".
    for (;;) {
        if (!P.empty() && P.front() == '/')
            P.erase(0, 1);
        else if (P.size() >= 2 && P.compare(0, 2, "./") == 0)
            P.erase(0, 2);
        else
            break;
    }
    while (!P.empty() && P.back() == '/')
        P.pop_back();
    // A lone "." names the archive's root; the empty result is what BuildArchiveFiles looks for.
    if (P == ".")
        P.clear();
    return P;
}

bool IsBlank(const std::string& S)
{
    // An empty text is blank too. The unsigned type matters: as signed chars, UTF-8 bytes from
    // 0x80 up would be negative and pass as blanks.
    return std::all_of(S.begin(), S.end(), [](unsigned char C) { return C <= ' '; });
}

// ---- OLE compound files (MSI, MSP) through libgsf ----



void WalkOleStorage(GsfInfile* AStorage, const std::string& APrefix, int ADepth, TArchiveListing& AListing)
{
    const int Count = gsf_infile_num_children(AStorage);
    for (int I = 0; I < Count; ++I) {
        // Once the cap is hit, the callers up the recursion stop as well, as each runs this test
        // before its next child.
        if (AListing.Items.size() >= kMaxOleEntries) {
            AListing.Capped = true;
            return;
        }
        TGObject<GsfInput> Child(gsf_infile_child_by_index(AStorage, I));
        if (!Child.P) {
            AListing.Damaged = true;
            continue;
        }
        const char* Name = gsf_infile_name_by_index(AStorage, I);
        TArchiveItem Item;
        Item.Path = APrefix + DecodeMsiStreamName(Name ? Name : "");
        Item.HasType = true;
        // The type test is not enough, since libgsf hands out plain OLE streams as infile objects
        // too, with a child count of -1. An empty storage has 0 and stays a folder.
        const bool IsStorage = GSF_IS_INFILE(Child.P) && gsf_infile_num_children(GSF_INFILE(Child.P)) >= 0;
        Item.IsFolder = IsStorage;
        if (!IsStorage) {
            Item.HasSize = true;
            Item.SizeBytes = std::max<gsf_off_t>(gsf_input_size(Child.P), 0);
        }
        AListing.Items.push_back(Item);
        if (IsStorage) {
            // The root is depth 0, so a storage found at depth 32 is still listed but not entered.
            if (ADepth >= kMaxOleDepth) {
                AListing.Damaged = true;
                continue;
            }
            WalkOleStorage(GSF_INFILE(Child.P), Item.Path + "/", ADepth + 1, AListing);
        }
    }
}

}  // namespace

bool IsArchiveWithoutReader(const std::string& AFileName)
{
    static const char* const kNoReader[] = {"001", "arj",  "bpl",   "chi", "chm", "chq", "chw", "dmg",
                                            "fat", "hfs",  "hxi",   "hxq", "hxr", "hxs", "hxw", "lit",
                                            "lzma86", "mbr", "nsis", "ntfs", "r00", "swm", "vhd", "wim"};
    const std::string Ext = GetPreviewExtension(AFileName);
    return std::any_of(std::begin(kNoReader), std::end(kNoReader), [&](const char* E) { return Ext == E; });
}

bool IsOleArchive(const std::string& AFileName)
{
    const std::string Ext = GetPreviewExtension(AFileName);
    return Ext == "msi" || Ext == "msp";
}

std::string DecodeMsiStreamName(const std::string& AUtf8)
{
    // MSI packs two characters of a 64-symbol alphabet into one code point
    // of U+3800..U+47FF, one into U+4800..U+483F; U+4840 marks a table.
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
    const icu::UnicodeString In = icu::UnicodeString::fromUTF8(AUtf8);
    icu::UnicodeString Out;
    for (int32_t I = 0; I < In.length();) {
        const UChar32 C = In.char32At(I);
        I += U16_LENGTH(C);
        if (C >= 0x3800 && C < 0x4800) {
            // V has 12 bits, the first character in the low six: U+3B4A gives V = 0x34A, low bits
            // 10 for "A", high bits 13 for "D", hence "AD".
            const int V = C - 0x3800;
            Out.append(static_cast<UChar>(kAlphabet[V & 0x3F]));
            Out.append(static_cast<UChar>(kAlphabet[(V >> 6) & 0x3F]));
        } else if (C >= 0x4800 && C < 0x4840) {
            Out.append(static_cast<UChar>(kAlphabet[C - 0x4800]));
        } else if (C == 0x4840) {
            Out.append(static_cast<UChar>('!'));
        } else if (C < 0x20) {
            Out.append(icu::UnicodeString::fromUTF8("[" + std::to_string(C) + "]"));
        } else {
            Out.append(C);
        }
    }
    std::string R;
    Out.toUTF8String(R);
    return R;
}

TArchiveListing ListOleStreams(const std::vector<std::uint8_t>& ABytes)
{
    TArchiveListing L;
    try {
        EnsureGsf();
        if (ABytes.empty())
            return L;
        // FALSE leaves the buffer with the caller: libgsf reads straight from ABytes, which must
        // outlive Input and Ole.
        TGObject<GsfInput> Input(gsf_input_memory_new(ABytes.data(), static_cast<gsf_off_t>(ABytes.size()), FALSE));
        if (!Input.P)
            return L;
        GError* Error = nullptr;
        TGObject<GsfInfile> Ole(gsf_infile_msole_new(Input.P, &Error));
        if (Error) {
            L.Error = Error->message ? Error->message : "";
            g_error_free(Error);
        }
        if (!Ole.P)
            return L;
        // Set before the walk, so that an exception inside it still leaves an opened listing with
        // the entries read so far, marked damaged.
        L.Opened = true;
        L.FormatName = "OLE compound file";
        WalkOleStorage(Ole.P, "", 0, L);
    } catch (...) {
        L.Damaged = true;
    }
    return L;
}

TArchiveContent ListPreviewArchive(TPreviewByteSource& ASource, const std::string& AFileName,
                                   const std::vector<std::string>& APasswords, std::int64_t AMaxOleBytes)
{
    TArchiveContent C;
    try {
        if (IsArchiveWithoutReader(AFileName))
            return C;
        if (IsOleArchive(AFileName)) {
            std::vector<std::uint8_t> Bytes;
            // ReadAll also fails for a package over the limit or without memory for it, so
            // Aborted() tells a cancelled read from those.
            if (!ASource.ReadAll(Bytes, AMaxOleBytes)) {
                C.Result = ASource.Aborted() ? TArchiveOpen::aoAborted : TArchiveOpen::aoFailed;
                return C;
            }
            C.Listing = ListOleStreams(Bytes);
            C.Result = C.Listing.Opened ? TArchiveOpen::aoListed : TArchiveOpen::aoFailed;
            return C;
        }
        TArchiveListOptions O;
        O.FileName = AFileName;
        O.Passphrases = APasswords;
        C.Listing = ListArchive(ASource, O);
        const auto& L = C.Listing;
        // The order decides. Entries that were read win over encryption and damage, so a partly
        // readable archive is shown; the password result is given only when nothing was listed.
        // Without entries, just an opened and undamaged archive counts as empty rather than
        // failed.
        if (L.Aborted)
            C.Result = TArchiveOpen::aoAborted;
        else if (!L.Items.empty())
            C.Result = TArchiveOpen::aoListed;
        else if (L.Encrypted || L.PassphraseAsked)
            C.Result = TArchiveOpen::aoPassword;
        else if (L.Opened && !L.Damaged)
            C.Result = TArchiveOpen::aoListed;
        else
            C.Result = TArchiveOpen::aoFailed;
    } catch (...) {
        C.Result = TArchiveOpen::aoFailed;
    }
    return C;
}

std::string SizeInKbText(std::int64_t ASizeBytes)
{
    // Rounds to nearest, halves up: 511 bytes give 0, 512 give 1 and 1536 give 2. A negative size
    // counts as 0.
    const double Kb = std::round(static_cast<double>(std::max<std::int64_t>(ASizeBytes, 0)) / 1024.0);
    return FormatNumber(static_cast<std::int64_t>(Kb)) + " " + Lang_e_General[1];
}

TFilesInfo BuildArchiveFiles(const TArchiveListing& AListing,
                             const std::function<std::string(const std::string&, bool)>& AGetType)
{
    TFilesInfo Files;
    Files.reserve(AListing.Items.size());
    int Unnamed = 0;
    for (const TArchiveItem& Item : AListing.Items) {
        TFileInfo F;
        F.strName = TreePath(Item.Path);
        // The archive's own root ("." of tar, cpio and ISO 9660) is no entry.
        if (F.strName.empty() && Item.HasType && Item.IsFolder)
            continue;
        if (IsBlank(F.strName))
            F.strName = "File " + std::to_string(++Unnamed);
        F.iSize = Item.HasSize ? Item.SizeBytes : -1;
        // The format's type decides; only a format without types falls
        // back on the name (a folder "v1.2" has an extension).
        F.IsFolder = Item.HasType ? Item.IsFolder : (!HasExtension(F.strName) && F.iSize == 0);
        if (!F.IsFolder && F.iSize >= 0)
            F.SizeInKb = SizeInKbText(F.iSize);
        if (AGetType) {
            try {
                F.strType = AGetType(LastComponent(F.strName), F.IsFolder);
            } catch (...) {
            }
        }
        Files.push_back(std::move(F));
    }
    // Waits until every record is in, as a folder's entry may follow its contents.
    LinkArchiveFolders(Files);
    return Files;
}

void LinkArchiveFolders(TFilesInfo& AFiles)
{
    // The last folder entry of each path: the one a search from the end
    // finds first.
    std::unordered_map<std::string, int> FolderByPath;
    FolderByPath.reserve(AFiles.size());
    // A later duplicate overwrites the earlier: with "a" at 0 and 5, children link to 5.
    for (std::size_t I = 0; I < AFiles.size(); ++I)
        if (AFiles[I].IsFolder)
            FolderByPath[AFiles[I].strName] = static_cast<int>(I);
    for (std::size_t I = 0; I < AFiles.size(); ++I) {
        const std::string Folder = FolderPart(AFiles[I].strName);
        if (Folder.empty())
            continue;
        const auto It = FolderByPath.find(Folder);
        if (It != FolderByPath.end() && It->second != static_cast<int>(I))
            AFiles[I].ParentIndex = It->second;
    }
    // Cutting comes last because the lookups above need full paths. A blank last component would
    // leave a row without visible text, so such an entry keeps its path.
    for (auto& F : AFiles) {
        std::string Last = LastComponent(F.strName);
        if (!IsBlank(Last))
            F.strName = std::move(Last);
    }
}

std::vector<int> ShownItemsOf(const TFilesInfo& AFiles, int ADir)
{
    std::vector<int> Items;
    for (std::size_t I = 0; I < AFiles.size(); ++I)
        if (AFiles[I].ParentIndex == ADir)
            Items.push_back(static_cast<int>(I));
    // Case-folded names, made once per row rather than once per comparison.
    std::vector<icu::UnicodeString> Keys(AFiles.size());
    // Keys is as long as AFiles so that a record's index finds its key directly; records outside
    // this folder keep an empty one.
    for (int I : Items)
        Keys[static_cast<std::size_t>(I)] = icu::UnicodeString::fromUTF8(AFiles[static_cast<std::size_t>(I)].strName).foldCase();
    std::sort(Items.begin(), Items.end(), [&](int A, int B) {
        const auto& FA = AFiles[static_cast<std::size_t>(A)];
        const auto& FB = AFiles[static_cast<std::size_t>(B)];
        if (FA.IsFolder != FB.IsFolder)
            return FA.IsFolder;
        const int8_t C = Keys[static_cast<std::size_t>(A)].compareCodePointOrder(Keys[static_cast<std::size_t>(B)]);
        if (C != 0)
            return C < 0;
        // std::sort is not stable, so equal names need this tie-break on the index for a fixed
        // order.
        return A > B;
    });
    return Items;
}

TArchiveInfo ArchiveInfoOf(const TFilesInfo& AFiles, const std::vector<int>& AItems)
{
    TArchiveInfo Info;
    for (int I : AItems) {
        if (I < 0 || static_cast<std::size_t>(I) >= AFiles.size())
            continue;
        ++Info.Count;
        const auto& F = AFiles[static_cast<std::size_t>(I)];
        if (F.IsFolder)
            continue;
        // A file of unknown size (-1) sets HasSize too but adds nothing to the total.
        Info.HasSize = true;
        if (F.iSize > 0)
            Info.Size += F.iSize;
    }
    return Info;
}

namespace {
std::mutex PasswordLock;
std::string StoredPassword;
}  // namespace

std::string ArchivePassword()
{
    // The returned copy is made while the lock is held.
    std::lock_guard<std::mutex> G(PasswordLock);
    return StoredPassword;
}

void SetArchivePassword(const std::string& APassword)
{
    std::lock_guard<std::mutex> G(PasswordLock);
    StoredPassword = APassword;
}

}  // namespace PreviewArchive
