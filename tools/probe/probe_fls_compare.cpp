// velmora-probe fls-compare LISTING FLS: a listing of "list" against the
// Sleuth Kit's fls -r -p, through the comparer the C++ tests use.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "FlsCompare.h"
#include "ProbeSupport.h"

namespace {

// Checks a file listing against fls output and reports where the listing falls short. Both texts
// are read whole, the listing is cut into entries, FlsCompare::Match pairs the two sides, and the
// result is walked in fls order. The comparison runs one way: a listing entry that fls lacks is
// not mentioned, while an fls entry without a partner turns the exit code to peFailed.
int RunFlsCompare(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand FlsCompareCommand = {
    "fls-compare",
    "LISTING FLS",
    "    Reads LISTING (what \"list\" printed) and FLS (what \"fls -r -p\"\n"
    "    printed for the same volume) and matches each fls entry with an\n"
    "    entry of the listing of the same kind (file or folder) and state\n"
    "    (deleted or live) whose path is the same by fls's name rules: ASCII\n"
    "    letters without regard to case, fls's \"^\" for a character beyond\n"
    "    ASCII, fls's \"_\" opening a name for our \"?\" of a deleted short\n"
    "    name. Virtual entries on both sides, fls's $OrphanFiles and volume\n"
    "    label are left out. Prints one record per matched live file whose\n"
    "    fls path holds no \"^\": our path; fls's path; the size we list.\n"
    "    Every fls entry without a match is named on standard error, and the\n"
    "    exit code is then 1.\n",
    RunFlsCompare,
};

namespace {

bool ReadText(const std::string& APath, std::string& AText)
{
    std::ifstream in(APath, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    AText = s.str();
    return true;
}

// Splits at each tab and keeps empty fields, so positions stay fixed: "a", two tabs and "b" give
// three fields, the middle one empty.
std::vector<std::string> SplitTabs(const std::string& ALine)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = ALine.find('\t', at);
        fields.push_back(ALine.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos)
            return fields;
        at = tab + 1;
    }
}

int RunFlsCompare(const TProbeArgs& AArgs)
{
    if (AArgs.size() != 2)
        return ProbeUsageError(FlsCompareCommand, "takes a listing and an fls output");
    std::string listing, fls;
    if (!ReadText(AArgs[0], listing) || !ReadText(AArgs[1], fls)) {
        // The first file is read again just to learn which of the two names belongs in the
        // message.
        ProbeMessage("cannot read " + AArgs[!ReadText(AArgs[0], listing) ? 0 : 1]);
        return peFailed;
    }
    // ours and sizes grow together, so one index serves both.
    std::vector<FlsCompare::TOurEntry> ours;
    std::vector<std::string> sizes;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = SplitTabs(line);
        // Field 6 is the highest one used below, so shorter lines are skipped before any indexing.
        if (f.size() < 7 || f[2] == "v")
            continue;
        ours.push_back({f[6], f[2] == "d", f[3] == "deleted"});
        sizes.push_back(f[4]);
    }
    const std::vector<FlsCompare::TFlsEntry> theirs = FlsCompare::ParseFls(fls);
    const std::vector<std::ptrdiff_t> match = FlsCompare::Match(ours, theirs);
    // Turns match round, from listing order to fls order. With two fls entries, match {1, -1, 0}
    // gives ourOf {2, 0}; -1 marks an fls entry without a partner.
    std::vector<std::ptrdiff_t> ourOf(theirs.size(), -1);
    for (std::size_t o = 0; o < match.size(); ++o)
        if (match[o] >= 0)
            ourOf[static_cast<std::size_t>(match[o])] = static_cast<std::ptrdiff_t>(o);
    int result = peOK;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const FlsCompare::TFlsEntry& e = theirs[i];
        if (ourOf[i] < 0) {
            ProbeMessage(AArgs[0] + ": fls names " + e.Path + (e.Folder ? " (folder" : " (file") +
                         (e.Deleted ? ", deleted)" : ", live)") + ", the listing does not");
            // The loop goes on after a mismatch, so one run names them all.
            result = peFailed;
        } else if (!e.Folder && !e.Deleted && e.Path.find('^') == std::string::npos) {
            const auto o = static_cast<std::size_t>(ourOf[i]);
            PrintRecord({ours[o].Path, e.Path, sizes[o]});
        }
    }
    return result;
}

}  // namespace
