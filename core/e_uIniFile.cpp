/*
 * Parses INI text into an ordered list of sections and entries, answers look-ups through
 * lower-cased hash indexes, and writes the list back as text or as a file. Values are kept in
 * their stored form: WriteString quotes where needed, ReadString and ReadInteger unquote, and
 * ReadRaw and SaveToText pass the stored text through unchanged. Duplicate sections and keys stay
 * in the list but only the first is indexed, so reads see the first while a save keeps them all.
 * The indexes hold vector positions, so code that adds or erases elements has to keep them in
 * step.
 */
#include "e_uIniFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The line feed is left out because the parser already splits on it; the carriage return is
// included, so files with CR LF line ends lose it in trimming.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string TrimBlanks(const std::string& S)
{
    std::size_t b = 0, e = S.size();
    while (b < e && IsBlank(S[b]))
        ++b;
    while (e > b && IsBlank(S[e - 1]))
        --e;
    return S.substr(b, e - b);
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAsciiText(std::string S)
{
    for (char& c : S)
        c = LowerAscii(c);
    return S;
}

// Decides whether the parser's trimming, line splitting or Unquote would alter the value if it
// were written bare. A leading quote alone is enough, as "a" in quotes would otherwise come back
// without them. A backslash is not: Unquote leaves unquoted text alone, so C:\new survives as it
// stands.
bool NeedsQuoting(const std::string& V)
{
    // An empty value is stored bare; the test also keeps front() and back() off an empty string.
    if (V.empty())
        return false;
    if (V.front() == '"' || IsBlank(V.front()) || IsBlank(V.back()))
        return true;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not count as negative and hence as control
    // characters.
    for (unsigned char c : V)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

std::string Quote(const std::string& V)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string r = "\"";
    for (unsigned char c : V) {
        switch (c) {
        case '\\': r += "\\\\"; break;
        case '"': r += "\\\""; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Exactly two digits are written, so a digit that follows is not absorbed: byte 1
                // before the character 2 becomes \x012 and reads back as the same two characters.
                r += "\\x";
                r += Hex[c >> 4];
                r += Hex[c & 15];
            } else {
                r += static_cast<char>(c);
            }
        }
    }
    r += '"';
    return r;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reverses Quote. Text without a quote at both ends, a lone quote included, comes back unchanged,
// so callers can pass any stored value.
std::string Unquote(const std::string& V)
{
    if (V.size() < 2 || V.front() != '"' || V.back() != '"')
        return V;
    std::string r;
    const std::size_t end = V.size() - 1;
    for (std::size_t i = 1; i < end; ++i) {
        char c = V[i];
        // A backslash directly before the closing quote has nothing left to escape and is kept as
        // a character.
        if (c != '\\' || i + 1 >= end) {
            r += c;
            continue;
        }
        char n = V[i + 1];
        switch (n) {
        case '\\': r += '\\'; ++i; break;
        case '"': r += '"'; ++i; break;
        case 'n': r += '\n'; ++i; break;
        case 'r': r += '\r'; ++i; break;
        case 't': r += '\t'; ++i; break;
        case 'x':
            // Both digits must lie before the closing quote. Otherwise only the backslash is
            // copied, and the x and what follows are taken as ordinary characters on the next
            // rounds.
            if (i + 3 < end && HexDigit(V[i + 2]) >= 0 && HexDigit(V[i + 3]) >= 0) {
                r += static_cast<char>(HexDigit(V[i + 2]) * 16 + HexDigit(V[i + 3]));
                i += 3;
            } else {
                r += c;
            }
            break;
        default: r += c;  // unknown escape: the backslash stays
        }
    }
    return r;
}

}  // namespace

bool SameTextAscii(const std::string& A, const std::string& B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (LowerAscii(A[i]) != LowerAscii(B[i]))
            return false;
    return true;
}

// Decodes each sequence and copies it only if it is complete, in its shortest form, no surrogate
// and at most 0x10FFFF. E2 82 AC gives 0x2, then 0x82, then 0x20AC, which passes the three-byte
// minimum of 0x800. The result can be up to three times as long as the input, as one bad byte
// becomes three.
std::string SanitizeUtf8(const std::string& AText)
{
    static const char Replacement[] = "\xEF\xBF\xBD";
    std::string r;
    r.reserve(AText.size());
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const std::size_t n = AText.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c == 0) {
            r += Replacement;
            ++i;
            continue;
        }
        if (c < 0x80) {
            r += static_cast<char>(c);
            ++i;
            continue;
        }
        // A length of zero marks a byte that cannot start a sequence: a stray continuation byte,
        // C0, C1, or F5 and above.
        std::size_t len = 0;
        unsigned cp = 0, min = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2; cp = c & 0x1F; min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3; cp = c & 0x0F; min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4; cp = c & 0x07; min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // E0 80 80 decodes to 0, below its minimum, and ED A0 80 to the surrogate 0xD800; both are
        // refused.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            r.append(AText, i, len);
            i += len;
        } else {
            r += Replacement;
            // Only one byte is skipped, so that valid text after a broken sequence is kept: E2 82
            // 41 gives two replacements and then A.
            ++i;
        }
    }
    return r;
}

// The sign comes before the prefix, so "-$10" is -16. AValue is written only on success.
bool TryIniTextToInt(const std::string& AText, int& AValue)
{
    const std::string t = TrimBlanks(AText);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses empty text, a lone sign and a prefix without digits.
    if (i >= t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        int d = base == 16 ? HexDigit(t[i]) : (t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : -1);
        if (d < 0)
            return false;
        // The limit is tested after every digit, so v cannot overflow however long the text is.
        // The decimal limit is one above INT_MAX to let "-2147483648" through; the final range
        // test refuses the same digits without the minus.
        v = v * base + d;
        // Hexadecimal text may spell a negative int by its bit pattern
        // ("0xFFFFFFFF" is -1), as the private-profile readers take it.
        if (v > (base == 16 ? 0xFFFFFFFFLL : static_cast<long long>(INT_MAX) + 1))
            return false;
    }
    if (base == 16 && v > INT_MAX)
        v -= 0x100000000LL;
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    AValue = static_cast<int>(v);
    return true;
}

// The position is taken before the push, so it is that of the new entry. emplace leaves an
// existing index entry alone, which is what makes the first of several equal keys win.
void TIniFile::TSection::AddEntry(std::string AKey, std::string AValue)
{
    KeyIndex.emplace(LowerAsciiText(AKey), Entries.size());
    Entries.push_back({std::move(AKey), std::move(AValue)});
}

// Needed after any erase, as the positions behind the erased entry shift. Going forward with
// emplace keeps the first duplicate as the indexed one.
void TIniFile::TSection::Reindex()
{
    KeyIndex.clear();
    for (std::size_t i = 0; i < Entries.size(); ++i)
        KeyIndex.emplace(LowerAsciiText(Entries[i].Key), i);
}

// The returned reference points into FSections and is good only until the next section is added.
TIniFile::TSection& TIniFile::AddSection(std::string AName)
{
    FSectionIndex.emplace(LowerAsciiText(AName), FSections.size());
    FSections.push_back({std::move(AName), {}, {}});
    return FSections.back();
}

bool TIniFile::LoadFromFile(const std::string& AFileName)
{
    // Cleared before anything can fail, so a failed load leaves an empty object and not the
    // previous contents.
    FSections.clear();
    FSectionIndex.clear();
    int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Directories, devices and other non-regular files are refused, and an oversized file is
    // refused before it is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > MaxIniFileBytes) {
        ::close(fd);
        return false;
    }
    std::string text;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        text.append(buf, static_cast<std::size_t>(got));
        // Checked again while reading, because the file may grow after fstat.
        if (text.size() > MaxIniFileBytes) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok)
        return false;
    LoadFromText(text);
    return true;
}

// Replaces the contents with the parsed text. A repeated section header opens a second section
// whose keys reads do not find, though SaveToText writes them. Skipped lines are not stored, so a
// later save drops them.
void TIniFile::LoadFromText(const std::string& AText)
{
    FSections.clear();
    FSectionIndex.clear();
    std::size_t pos = 0;
    if (AText.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    // Index of the section the lines belong to; none before the first.
    std::size_t current = std::string::npos;
    // The position moves past the line feed each time, so the loop also handles a last line
    // without one and ends once pos exceeds the size.
    while (pos <= AText.size()) {
        std::size_t eol = AText.find('\n', pos);
        if (eol == std::string::npos)
            eol = AText.size();
        const std::string line = TrimBlanks(AText.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty())
            continue;
        // Text after the closing bracket is ignored. A line with no closing bracket falls through
        // and may still count as a key line.
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            if (close != std::string::npos) {
                AddSection(SanitizeUtf8(TrimBlanks(line.substr(1, close - 1))));
                current = FSections.size() - 1;
                continue;
            }
        }
        // Splits at the first equals sign, so "a=b=c" is key a with value "b=c".
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || current == std::string::npos)
            continue;
        std::string key = TrimBlanks(line.substr(0, eq));
        if (key.empty())
            continue;
        FSections[current].AddEntry(SanitizeUtf8(key),
                                    SanitizeUtf8(TrimBlanks(line.substr(eq + 1))));
    }
}

std::string TIniFile::SaveToText() const
{
    std::string r;
    for (const TSection& s : FSections) {
        if (!r.empty())
            r += '\n';
        r += '[' + s.Name + "]\n";
        for (const TEntry& e : s.Entries)
            r += e.Key + '=' + e.Value + '\n';
    }
    return r;
}

// Writes a temporary file completely, flushes it and only then renames it over the target, so that
// the target name holds either the old or the new contents.
bool TIniFile::SaveToFile(const std::string& AFileName, unsigned AMode) const
{
    const std::string text = SaveToText();
    const std::string temp = AFileName + ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL demands a newly created file, which is why a leftover temporary file is unlinked
    // first.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(AMode));
    if (fd < 0)
        return false;
    // The mode given to open is reduced by the process umask; this sets the exact bits.
    bool ok = ::fchmod(fd, static_cast<mode_t>(AMode)) == 0;
    std::size_t done = 0;
    // write may take only part of the data or be interrupted, so it goes on from where it stopped.
    while (ok && done < text.size()) {
        ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(put);
    }
    // Must come before the rename, or a crash could leave the target name on a file whose data
    // never reached the disk.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    // Runs whatever happened before, so the descriptor does not leak; a late write error reported
    // here also fails the save.
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), AFileName.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// The pointer leads into FSections and goes stale once sections are added or the file is reloaded.
const TIniFile::TSection* TIniFile::FindSection(const std::string& ASection) const
{
    auto it = FSectionIndex.find(LowerAsciiText(ASection));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

const TIniFile::TEntry* TIniFile::FindEntry(const std::string& ASection,
                                            const std::string& AKey) const
{
    const TSection* s = FindSection(ASection);
    if (s == nullptr)
        return nullptr;
    auto it = s->KeyIndex.find(LowerAsciiText(AKey));
    return it == s->KeyIndex.end() ? nullptr : &s->Entries[it->second];
}

bool TIniFile::SectionExists(const std::string& ASection) const
{
    return FindSection(ASection) != nullptr;
}

bool TIniFile::ValueExists(const std::string& ASection, const std::string& AKey) const
{
    return FindEntry(ASection, AKey) != nullptr;
}

std::string TIniFile::ReadRaw(const std::string& ASection, const std::string& AKey,
                              const std::string& ADefault) const
{
    const TEntry* e = FindEntry(ASection, AKey);
    return e ? e->Value : ADefault;
}

std::string TIniFile::ReadString(const std::string& ASection, const std::string& AKey,
                                 const std::string& ADefault) const
{
    const TEntry* e = FindEntry(ASection, AKey);
    // Sanitised again after unquoting, since an escape such as \xFF can produce bytes that the
    // stored text did not contain.
    return e ? SanitizeUtf8(Unquote(e->Value)) : ADefault;
}

int TIniFile::ReadInteger(const std::string& ASection, const std::string& AKey,
                          int ADefault) const
{
    const TEntry* e = FindEntry(ASection, AKey);
    int v = 0;
    if (e && TryIniTextToInt(Unquote(e->Value), v))
        return v;
    return ADefault;
}

bool TIniFile::ReadBool(const std::string& ASection, const std::string& AKey,
                        bool ADefault) const
{
    // Words such as "true" are not integers and so give ADefault.
    return ReadInteger(ASection, AKey, ADefault ? 1 : 0) != 0;
}

// Overwrites the first entry of that key, the one reads see, or appends a new one, creating the
// section if there is none.
void TIniFile::WriteString(const std::string& ASection, const std::string& AKey,
                           const std::string& AValue)
{
    const std::string stored = NeedsQuoting(AValue) ? Quote(AValue) : AValue;
    // The const look-up is reused; the cast is valid because this method is not const and the
    // sections are its own.
    auto* s = const_cast<TSection*>(FindSection(ASection));
    if (s == nullptr)
        s = &AddSection(ASection);
    if (auto it = s->KeyIndex.find(LowerAsciiText(AKey)); it != s->KeyIndex.end())
        s->Entries[it->second].Value = stored;
    else
        s->AddEntry(AKey, stored);
}

void TIniFile::WriteInteger(const std::string& ASection, const std::string& AKey, int AValue)
{
    WriteString(ASection, AKey, std::to_string(AValue));
}

void TIniFile::WriteBool(const std::string& ASection, const std::string& AKey, bool AValue)
{
    WriteString(ASection, AKey, AValue ? "1" : "0");
}

// Scans all sections by name, because the index knows only the first of several equal ones. The
// section itself stays, even when emptied.
void TIniFile::DeleteKey(const std::string& ASection, const std::string& AKey)
{
    // Every copy of the key goes, so that no later duplicate comes to light.
    for (TSection& s : FSections) {
        if (!SameTextAscii(s.Name, ASection))
            continue;
        // Runs backwards so that an erase does not shift the entries still to be visited.
        for (std::size_t i = s.Entries.size(); i-- > 0;)
            if (SameTextAscii(s.Entries[i].Key, AKey))
                s.Entries.erase(s.Entries.begin() + static_cast<std::ptrdiff_t>(i));
        s.Reindex();
    }
}
