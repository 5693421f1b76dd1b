/*
 * Turns date-times and UUIDs into the fixed text forms of the fact list, with "-" for a value that
 * is no date.
 */
#include "e_uFacts.h"

#include <cmath>
#include <cstdio>

#include "e_uFormat.h"

std::string FactDateTimeText(TDateTime AValue)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    // Rounding comes before decoding, so 23:59:59.7 carries into the next day and is not cut to
    // 23:59:59.
    if (AValue == 0 || !std::isfinite(AValue) ||
        !TryDecodeDateTime(std::round(AValue * 86400.0) / 86400.0, year, month, day, hour, minute, second, ms))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

void TFactWriter::UUID(const std::string& AField, const TUUID& AValue)
{
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : AValue) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    Add(AField, text);
}
