/*
 * Turns names read from a disk into names that can be written, and joins, shortens and creates the
 * paths around them. ValidateSaveFileName is the entry for a single name: it accepts a valid one,
 * repairs it by replacement or asks through a hook. The replacing and deleting routines first
 * treat bad characters and then pass the result to ShortenFileName, because replacement can
 * lengthen a name. All work on UTF-8 bytes and keep no state of their own.
 */
#include "e_uPaths.h"

#include "e_uHooks.h"
#include "uSettingVars.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::size_t MaxKeptExtensionBytes = 32;
constexpr std::string_view DefaultReplacement = "_";

bool IsInvalidNameChar(char Ch)
{
    return InvalidNameChars.find(Ch) != std::string_view::npos || IsNameControlChar(Ch);
}

// The byte length of a bidirectional control character (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069) at the start of Text, else 0: such
// characters reorder how a name shows ("evil\u202Etxt.exe" reads as
// "evilexe.txt"), so no saved name keeps them.
std::size_t BidiControlLength(std::string_view Text)
{
    // Reading past the end gives 0, so a sequence cut off at the end of the text matches nothing.
    const auto b = [&Text](std::size_t i) { return i < Text.size() ? static_cast<unsigned char>(Text[i]) : 0u; };
    if (b(0) == 0xD8 && b(1) == 0x9C)
        return 2;
    if (b(0) != 0xE2)
        return 0;
    // U+202E is stored as E2 80 AE: the third byte lies in AA to AE, so the length is 3.
    if (b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE)))
        return 3;
    if (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9)
        return 3;
    return 0;
}

bool IsUTF8Continuation(char Ch)
{
    return (static_cast<unsigned char>(Ch) & 0xC0) == 0x80;
}

// The first UTF-8 character of Ch, when it may stand in a name; else "_".
std::string_view ReplacementOf(std::string_view Ch)
{
    // A dot is refused as a replacement because replacing the dots of ".." with it would give ".."
    // again.
    if (Ch.empty() || IsInvalidNameChar(Ch[0]) || Ch[0] == '.' || BidiControlLength(Ch) > 0)
        return DefaultReplacement;
    std::size_t len = 1;
    while (len < Ch.size() && IsUTF8Continuation(Ch[len]))
        ++len;
    return Ch.substr(0, len);
}

bool IsDotName(std::string_view Name)
{
    return Name == "." || Name == "..";
}

// Largest length <= AMaxBytes that does not split a UTF-8 character.
std::size_t CutAtCharBoundary(std::string_view Text, std::size_t AMaxBytes)
{
    if (Text.size() <= AMaxBytes)
        return Text.size();
    // Text[len] is the first byte left out; while it continues a character, the cut moves back.
    // "aé" is 61 C3 A9: with a limit of 2 the cut moves from 2 to 1 and leaves "a".
    std::size_t len = AMaxBytes;
    while (len > 0 && IsUTF8Continuation(Text[len]))
        --len;
    return len;
}

// The hash depends on the bytes alone, so a long folder name gets the same short form each time
// and its files stay together.
std::uint32_t NameHash(std::string_view Name)
{
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (char c : Name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

bool IsNameControlChar(char Ch)
{
    const auto c = static_cast<unsigned char>(Ch);
    return c < 0x20 || c == 0x7F;
}

bool IsValidSaveFileName(std::string_view Name)
{
    if (Name.empty() || Name.size() > MaxFileNameBytes || IsDotName(Name))
        return false;
    for (std::size_t i = 0; i < Name.size(); ++i)
        if (IsInvalidNameChar(Name[i]) || BidiControlLength(Name.substr(i)) > 0)
            return false;
    return true;
}

std::string ShortenFileName(const std::string& Name, std::size_t AMaxBytes)
{
    try {
        if (Name.size() <= AMaxBytes)
            return Name;
        char tag[16];
        // The tag takes 9 bytes: "~" and eight digits, padded with zeros.
        std::snprintf(tag, sizeof tag, "~%08x", static_cast<unsigned>(NameHash(Name)));
        const std::string_view tagView(tag);
        std::string_view ext;
        const std::size_t dot = Name.rfind('.');
        // The limit of 32 counts the dot. A dot in first place starts no extension, so a long
        // hidden name is cut as a whole.
        if (dot != std::string::npos && dot > 0 && Name.size() - dot <= MaxKeptExtensionBytes)
            ext = std::string_view(Name).substr(dot);
        // The extension is given up when it would leave no byte for the stem.
        if (AMaxBytes < tagView.size() + ext.size() + 1)
            ext = {};
        // With no room for the tag and one byte of stem, the name is simply cut, and names with
        // the same beginning can then coincide.
        if (AMaxBytes < tagView.size() + 1)
            return Name.substr(0, CutAtCharBoundary(Name, AMaxBytes));
        const std::string_view stem = std::string_view(Name).substr(0, Name.size() - ext.size());
        // With 255 bytes and ".txt", 255 - 9 - 4 leaves 242 bytes for the stem.
        const std::size_t room = AMaxBytes - tagView.size() - ext.size();
        std::string result(stem.substr(0, CutAtCharBoundary(stem, room)));
        result.append(tagView);
        result.append(ext);
        return result;
    } catch (...) {
        return std::string();
    }
}

std::string ReplaceInvalidNameChars(const std::string& Name, std::string_view Ch)
{
    try {
        if (Name.empty())
            return Name;
        const std::string_view with = ReplacementOf(Ch);
        std::string result;
        result.reserve(Name.size());
        // The dots pass the tests for single characters, so these two names need their own branch;
        // ".." with "_" becomes "__".
        if (IsDotName(Name)) {
            for (std::size_t i = 0; i < Name.size(); ++i)
                result.append(with);
            return result;
        }
        for (std::size_t i = 0; i < Name.size(); ++i) {
            // This test comes first because the bytes of such a character are not invalid one by
            // one. The whole character yields one replacement, and the loop's own step accounts
            // for the last byte.
            if (const std::size_t bidi = BidiControlLength(std::string_view(Name).substr(i))) {
                result.append(with);
                i += bidi - 1;
            } else if (IsInvalidNameChar(Name[i])) {
                result.append(with);
            } else {
                result.push_back(Name[i]);
            }
        }
        // Length is checked after replacing: 100 colons replaced by a character of 3 bytes make
        // 300 bytes.
        return ShortenFileName(result);
    } catch (...) {
        return Name;
    }
}

std::string MakeValidSaveFileName(const std::string& Name, std::string_view Ch)
{
    std::string result = ReplaceInvalidNameChars(Name, Ch);
    if (result.empty())
        result = ReplacementOf(Ch);
    return result;
}

std::string RemoveInvalidNameChars(const std::string& Name)
{
    try {
        std::string result;
        result.reserve(Name.size());
        for (std::size_t i = 0; i < Name.size(); ++i) {
            if (const std::size_t bidi = BidiControlLength(std::string_view(Name).substr(i)))
                i += bidi - 1;
            else if (!IsInvalidNameChar(Name[i]))
                result.push_back(Name[i]);
        }
        if (result.empty() || IsDotName(result)) {
            result = ReplaceInvalidNameChars(Name, DefaultReplacement);
            if (result.empty() || IsDotName(result))
                return std::string(DefaultReplacement);
            return result;
        }
        return ShortenFileName(result);
    } catch (...) {
        return std::string(DefaultReplacement);
    }
}

std::string AddTrailingBackslash(const std::string& Path)
{
    if (Path.empty() || Path.back() == '/')
        return Path;
    return Path + '/';
}

std::string CombinePath(const std::string& Folder, const std::string& Name)
{
    // One leading slash is dropped, so "a/" and "/b" give "a/b". With an empty folder the result
    // is the relative "b".
    const std::string_view name =
        !Name.empty() && Name.front() == '/' ? std::string_view(Name).substr(1) : Name;
    return AddTrailingBackslash(Folder).append(name);
}

std::string TryCombinePath(const std::string& Folder, const std::string& Name)
{
    try {
        return CombinePath(Folder, Name);
    } catch (...) {
        return Folder + Name;
    }
}

void ForceFileFolder(const std::string& FileName)
{
    try {
        // Without a slash, npos + 1 wraps to 0, the folder part is empty and nothing is created.
        std::string folder = FileName.substr(0, FileName.find_last_of('/') + 1);
        while (folder.size() >= 2 && folder.back() == '/')
            folder.pop_back();
        if (folder.empty() || folder == "/")
            return;
        std::error_code ec;
        // The error code is dropped, so a caller learns of a failure when it opens the file.
        std::filesystem::create_directories(folder, ec);
    } catch (...) {
    }
}

std::string ShortenLongPath(const std::string& Path)
{
    try {
        std::string result;
        result.reserve(Path.size());
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = Path.find('/', start);
            const std::size_t end = slash == std::string::npos ? Path.size() : slash;
            // An empty component passes through unchanged, which keeps a leading slash and doubled
            // slashes in place.
            result.append(ShortenFileName(Path.substr(start, end - start)));
            if (slash == std::string::npos)
                break;
            result.push_back('/');
            start = slash + 1;
        }
        return result;
    } catch (...) {
        return Path;
    }
}

std::int32_t ValidateSaveFileName(std::string& FileName, bool IsFolder)
{
    constexpr std::int32_t mrOk = 1, mrNo = 7;
    try {
        if (IsValidSaveFileName(FileName))
            return mrOk;
        if (MasterRecoveryCanReplaceSymbols) {
            FileName = MakeValidSaveFileName(FileName, MasterRecoveryUnknownSymbols);
            return mrOk;
        }
        // Without a dialog hook a bad name is skipped, and an answer of 0 counts as a skip as
        // well. Other answers go back to the caller unchanged.
        std::int32_t result = EngineHooks::ShowRename ? EngineHooks::ShowRename(IsFolder, FileName) : mrNo;
        if (result == 0)
            result = mrNo;
        // The dialog keeps out the nine characters; what only Linux refuses
        // (".", "..", control characters, length) is replaced here.
        if (result == mrOk && !IsValidSaveFileName(FileName))
            FileName = MakeValidSaveFileName(FileName, MasterRecoveryUnknownSymbols);
        return result;
    } catch (...) {
        FileName = MakeValidSaveFileName(FileName);
        return mrOk;
    }
}
