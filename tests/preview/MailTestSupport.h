// Helpers of the mail and contact tests: the generator scripts of
// tests/fixtures/mail run with Debian's Python, and their tab-separated
// expectations.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace MailTest {

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'; empty text becomes '' and still counts as
// an argument.
inline std::string Q(const std::string& AText)
{
    std::string out = "'";
    for (const char c : AText)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// True only for exit status 0; a shell that can't be started counts as failure too. The text is
// interpreted by the shell, so paths in it need `Q`.
inline bool Shell(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

// The name goes into the command unquoted, so it must be a plain word.
inline bool HaveTool(const std::string& ATool)
{
    return Shell("command -v " + ATool + " >/dev/null 2>&1");
}

// A file that can't be opened gives an empty vector, just as an empty file does.
inline std::vector<std::uint8_t> ReadFileBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier contents; the folder must already exist, as the stream creates none.
inline void WriteFileBytes(const std::string& APath, const std::vector<std::uint8_t>& ABytes)
{
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

inline std::string ScriptPath(const std::string& AName)
{
    return std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/mail/" + AName;
}

// Runs a generator into AFolder; false when it fails (a module missing).
inline bool Generate(const std::string& AScript, const std::string& AFolder)
{
    return Shell("/usr/bin/python3 " + Q(ScriptPath(AScript)) + " " + Q(AFolder) + " >/dev/null 2>&1");
}

// Turns \t and \n into tab and newline; any other escaped character stands for itself. A lone
// backslash at the end is kept.
inline std::string Unescape(const std::string& AText)
{
    std::string out;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\\' && i + 1 < AText.size()) {
            // Stepping past the escaped character keeps it from being read again: two backslashes
            // and a t give one backslash and a t, not a tab.
            const char n = AText[++i];
            out.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n);
        } else
            out.push_back(AText[i]);
    }
    return out;
}

// Lines split at tabs, each field unescaped.
inline std::vector<std::vector<std::string>> ReadRecords(const std::string& APath)
{
    std::vector<std::vector<std::string>> result;
    std::ifstream in(APath);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t tab = line.find('\t', start);
            // Splitting comes before unescaping, so an escaped tab stays inside its field instead
            // of starting a new one.
            fields.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
            // Tested after the push, so a line ending in a tab still yields its last, empty field.
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        result.push_back(std::move(fields));
    }
    return result;
}

// Two lower-case digits for each byte, high half first: 10 gives "0a".
inline std::string Hex(const std::vector<std::uint8_t>& ABytes)
{
    static const char* const Digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : ABytes) {
        out.push_back(Digits[b >> 4]);
        out.push_back(Digits[b & 15]);
    }
    return out;
}

inline std::vector<std::uint8_t> Bytes(const std::string& AText) { return {AText.begin(), AText.end()}; }

}  // namespace MailTest
