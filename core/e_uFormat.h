// Formatting and text routines shared by the whole program: sizes with unit
// words from the language tables, numbers with digit grouping, trimmed
// float texts, hexadecimal input, date texts that hide the "no date"
// values, decoding of on-disk name fields, and the reversible scrambling of
// the FTP texts of the settings file. None keeps state; each catches its
// own errors and returns an empty text, false or 0. Built by concern:
// e_uFormat.cpp (sizes and numbers), e_uFormat_Dates.cpp,
// e_uFormat_Text.cpp and e_uFormat_Settings.cpp (the locale, the
// scrambler).
//
// Number and date texts follow FormatSettings. By default it holds a fixed
// English form ("," groups of three, "." decimals, dates "yyyy-mm-dd",
// times "hh:nn:ss") so that the engine, the probe and the tests give the
// same text everywhere; the window calls LoadFormatSettingsFromLocale once
// at start-up to take the user's POSIX locale (LC_NUMERIC, LC_TIME) instead.
// The process-wide C locale is never changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "e_uFileInfo.h"  // TDateTime

// ---- Number and date settings ---------------------------------------------

struct TFormatSettings {
    std::string ThousandSeparator = ",";  // between groups of three digits
    std::string DecimalSeparator = ".";
    std::string DateSeparator = "-";      // what "/" gives in a date format
    std::string TimeSeparator = ":";      // what ":" gives in a date format
    // Date-time formats in the specifiers of FormatDateTime.
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongDateFormat = "d mmmm yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                               "May",     "June",     "July",      "August",
                                               "September", "October", "November", "December"};
    // Sunday first.
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
};

// The settings every routine here formats with. Set at start-up, before
// other threads run; tests may change and restore it.
extern TFormatSettings FormatSettings;

// The settings of a POSIX locale name ("" = the user's environment,
// LC_ALL/LC_NUMERIC/LC_TIME/LANG), read through newlocale without touching
// the process locale: separators from LC_NUMERIC, the date and time
// formats (nl_langinfo D_FMT, T_FMT) and names from LC_TIME. A locale
// that has no digit grouping (C, POSIX) or that cannot be opened keeps the
// defaults of those fields; names are taken only from UTF-8 locales.
// Grouping is always by three digits.
TFormatSettings FormatSettingsFromLocale(const std::string& ALocaleName);
// FormatSettings := FormatSettingsFromLocale("").
void LoadFormatSettingsFromLocale();
// A strftime date or time format (as nl_langinfo gives it) in the
// specifiers of FormatDateTime: the first of the characters / . - : that
// stands between fields becomes ASeparatorSpec ('/' for dates, ':' for
// times) and is returned in ASeparator; other literal text is quoted.
// %T, %R, %r, %D and %F are expanded; conversions with no counterpart are
// dropped.
std::string StrftimeToDateTimeFormat(std::string_view AFormat, char ASeparatorSpec,
                                     std::string& ASeparator);

// ---- Sizes and numbers ----------------------------------------------------

// Size text with the unit word of Lang_e_General[0..4] (bytes, KB, MB, GB,
// TB; 1 KB = 1,024 bytes) for the absolute value of Size. Below 1,024 the
// plain count ("1000 bytes", no grouping). Otherwise the unit is chosen
// first and the value then written by RoundMode: 0 up to two decimals with
// trailing zeros removed, 1 rounded half to even, 2 truncated (any other
// mode behaves as 0); so 1,048,575 bytes gives "1,024 KB".
std::string FormatSize(std::uint8_t RoundMode, std::int64_t Size);
std::string FormatSize(std::int64_t Size);  // round mode 0
// "%s (%s)" of FormatSize (mode 0) and FormatBytes of the absolute value;
// for 0 only FormatBytes.
std::string FormatSizeWithBytes(std::int64_t Size);
// Disk sizes: as FormatSize in mode 0 below 1 GB; from 1 GB on always in
// GB, with two trimmed decimals below 100 GB and truncated from 100 GB on
// (2 TB gives "2,048 GB").
// A negative size is taken by its absolute value.
std::string FormatDiskSize(std::int64_t Size);
// "%s %s" of FormatNumber and the bytes word.
std::string FormatBytes(std::int64_t Value);
// The integer with digit grouping ("-1,234,567").
std::string FormatNumber(std::int64_t Value);

// Value with digit grouping and Digits decimals (values rounded half away
// from zero, at most Precision significant digits), trailing zeros removed,
// and the decimal separator too when all decimals are zero (1.50 -> "1.5",
// 1.00 -> "1", 1230.00 -> "1,230"). IsWhole: no decimals at all. Empty for
// a value that is not finite.
std::string FormatFloatTrimmed(int Precision, int Digits, bool IsWhole, double Value);

// Hexadecimal text to Value: upper-cased, trimmed of blanks and control
// characters, a leading "0X" dropped; an empty rest gives 0 and true. Any
// character other than 0-9, A-F gives false and leaves Value as it was.
// More than 16 digits wrap modulo 2^64.
bool TryHexToInt64(const std::string& Text, std::int64_t& Value);

// ---- Strings ----------------------------------------------------------------

// S equals one of Items; without CaseSensitive the letters a-z are
// compared as upper case (other characters exactly).
bool StrInArray(std::string_view S, std::initializer_list<std::string_view> Items,
                bool CaseSensitive);
bool StrInArray(std::string_view S, const std::vector<std::string>& Items, bool CaseSensitive);

// 1-based byte position of the last occurrence of SubStr in S (overlapping
// occurrences count); 0 when there is none or SubStr is empty.
int LastPos(std::string_view SubStr, std::string_view S);

// S with SubStr deleted again and again until none is left ("aabb" without
// "ab" gives ""); S unchanged when either is empty.
std::string RemoveAllOccurrences(const std::string& S, const std::string& SubStr);

// S without leading and trailing bytes up to 0x20 (blanks and control
// characters).
std::string TrimText(std::string_view S);

// A text field of a one-record-per-line listing (the probe's output):
// "\\" for a backslash, "\t", "\n", "\r", and "\xhh" (two lower-case hex
// digits) for every other byte below 0x20 and for 0x7F; with IsFileName
// "/" too is written "\x2f", so a name never reads as a path. Other bytes,
// UTF-8 included, stay as they are.
std::string EscapeFieldText(std::string_view Text, bool IsFileName);

// ---- Dates ------------------------------------------------------------------

// Date-time text by a format of these specifiers (letters in either case):
// c (short date, then the long time unless the time is exactly midnight),
// d dd ddd dddd (day, two-digit day, short and long day name), ddddd
// (short date), dddddd (long date), m mm mmm mmmm (month; minutes right
// after an hour), yy yyyy, h hh, n nn, s ss, z zzz (milliseconds), t
// (short time), tt (long time), am/pm, a/p, ampm (12-hour clock), "/" and
// ":" (the date and time separators), text in '...' or "..." as it stands;
// any other character is copied; an empty format means "c". Empty for a
// date-time outside the years 1 to 9999 or not finite.
std::string FormatDateTime(std::string_view Format, TDateTime Value);

// The trimmed FormatDateTime text; empty for 0 and for any time on
// 1 January 1980 (the values file systems store for "no date").
std::string FormatFileDate(std::string_view Format, TDateTime Date);

// A UTC date-time in the local time zone, by the zone's rules for that
// instant (daylight saving included). 0 (no date) stays 0, and so does a
// value outside the years 1 to 9999.
TDateTime UtcToLocalTime(TDateTime Value);

// Builds a date-time from its parts; false (Value unchanged) for parts that
// name no date or time.
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int MilliSecond, TDateTime& Value);
// The parts of a date-time (milliseconds rounded); false outside the years
// 1 to 9999.
bool TryDecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute,
                       int& Second, int& MilliSecond);

// ---- On-disk name fields ------------------------------------------------

enum class TTextEncoding : std::uint8_t {
    teUTF8,
    teUTF16LE,
    teUTF16BE,
    teOEM,  // the OEM code page of on-disk short names (e_uBuffer.h)
};

// Text of an on-disk name or label field: Count = min(MaxCount, size -
// Offset) bytes from Offset decoded with Encoding (bad sequences become
// U+FFFD, a trailing odd byte of UTF-16 is dropped), cut before the first
// NUL and trimmed of blanks and control characters. Empty when Count <= 0
// or Offset < 0. The result is UTF-8.
std::string DecodeBytesToString(TTextEncoding Encoding, const std::uint8_t* Data,
                                std::size_t DataSize, std::int64_t Offset, std::int64_t MaxCount);
std::string DecodeBytesToString(TTextEncoding Encoding, const std::vector<std::uint8_t>& Bytes,
                                std::int64_t Offset, std::int64_t MaxCount);

// UTF-16 code units to UTF-8 (unpaired surrogates become U+FFFD), and
// UTF-8 to UTF-16 (bad sequences become U+FFFD).
std::string Utf16ToUtf8(const std::u16string& Units);
std::u16string Utf8ToUtf16(std::string_view Text);

// ---- Settings ---------------------------------------------------------------

// Scrambles (Encode) a plain FTP text into its stored form, or turns a
// stored form back. The stored form is four upper-case hexadecimal digits
// per UTF-16 unit; on reading, a group that is not hexadecimal gives
// nothing and a trailing partial group is ignored. Not a protection of a
// secret: it only keeps the values from being read at a glance.
std::string ScrambleSetting(const std::string& Text, bool Encode);
