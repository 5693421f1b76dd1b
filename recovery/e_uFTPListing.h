// Reading an FTP server's folder listings: the machine form (MLSD, one
// "fact=value;...; name" line per entry) and the human forms of LIST (Unix
// "ls -l" lines, DOS/IIS lines). Listings come from the server and are
// hostile: every field is checked, lines without a plain entry are dropped,
// "." and ".." never come back, and the number of entries is capped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/e_uFileInfo.h"

// One server entry.
struct TFilesList {
    bool IsFolder = false;
    bool IsLink = false;  // a symbolic link (never entered by recursive work)
    std::string FileName;
    std::int64_t Size = 0;
    TDateTime ModifiedDate = 0;  // UTC; 0 when the server gave none
};

// The most entries one listing gives.
inline constexpr std::size_t MaxListingEntries = 1000000;

// One MLSD line (without its line end). False for a line that is no entry.
bool ParseMLSDLine(std::string_view ALine, TFilesList& AEntry);
// One LIST line in Unix or DOS form. Unix dates given without a year take
// the year of ANow (a UTC date-time), or the year before when the date
// would lie more than a day ahead of ANow.
bool ParseListLine(std::string_view ALine, TFilesList& AEntry, TDateTime ANow);
// A whole listing: lines end with LF or CR LF; "." and ".." and names
// holding "/", a CR or a NUL are left out.
std::vector<TFilesList> ParseListing(std::string_view AData, bool AMLSD, TDateTime ANow);
