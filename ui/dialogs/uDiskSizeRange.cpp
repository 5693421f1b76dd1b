/*
 * Holds a start and a size on a drive in three forms, as texts, as numbers in the current unit and
 * as whole percentages, and keeps them in step. Typing sets the numbers and derives the
 * percentages from them; a unit change goes the other way, from percentages to numbers and texts,
 * and a drag does both in turn. FirstSector and SectorsCount read the texts, so callers get what
 * the boxes show, limited to the drive. The multiplier is 0 until SetUnit or SetDiskSize runs, and
 * until then the sector setters do nothing.
 */
#include "ui/dialogs/uDiskSizeRange.h"

#include "core/e_uFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

std::int64_t DiskMultiplierOf(TSizeUnit AUnit)
{
    switch (AUnit) {
    case TSizeUnit::suSectors: return 512;
    case TSizeUnit::suBytes: return 1;
    case TSizeUnit::suKB: return 1024;
    case TSizeUnit::suMB: return 1024 * 1024;
    // Shifted as 64-bit values, because 1 << 40 does not fit an int.
    case TSizeUnit::suGB: return std::int64_t(1) << 30;
    case TSizeUnit::suTB: return std::int64_t(1) << 40;
    }
    return 512;
}

bool TDiskSizeRange::Parse(const std::string& AText, double& AValue) const
{
    std::string T = TrimText(AText);
    // Thousands separators must go before the decimal one becomes a dot. Where the dot groups
    // thousands, "1.234,5" turns into "1234,5" and then "1234.5"; the other order would strip the
    // decimal point as well.
    if (!FormatSettings.ThousandSeparator.empty())
        T = RemoveAllOccurrences(T, FormatSettings.ThousandSeparator);
    if (!FormatSettings.DecimalSeparator.empty() && FormatSettings.DecimalSeparator != ".") {
        const std::size_t At = T.find(FormatSettings.DecimalSeparator);
        if (At != std::string::npos)
            T.replace(At, FormatSettings.DecimalSeparator.size(), ".");
    }
    // Only digits and dots pass, so signs and exponents are refused and a parsed value is never
    // negative. "1.2.3" gets through here but fails below, where strtod stops before the second
    // dot.
    if (T.empty() || T.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* End = nullptr;
    const double V = std::strtod(T.c_str(), &End);
    if (!End || *End != 0 || !std::isfinite(V))
        return false;
    AValue = V;
    return true;
}

std::string TDiskSizeRange::Format(double AValue) const { return FormatFloatTrimmed(18, 2, IsWholeUnit(), AValue); }

void TDiskSizeRange::SetDiskSize(std::int64_t ABytes)
{
    FDiskSize = std::max<std::int64_t>(ABytes, 0);
    SetUnit(FUnit);
    FMultiplier = DiskMultiplierOf(FUnit);
    TypeStart("0");
    // More than the total: the size box caps it and the range spans the drive.
    TypeSize(Format(Total() + 10));
}

void TDiskSizeRange::SetUnit(TSizeUnit AUnit)
{
    const std::int64_t Before = FMultiplier;
    FUnit = AUnit;
    FMultiplier = DiskMultiplierOf(AUnit);
    // The first call has no earlier multiplier and leaves the texts alone. Percentages are not
    // recomputed here, so switching units back and forth does not make the range drift.
    if (Before != FMultiplier && Before != 0)
        TextsFromPercentages(true, true);
}

void TDiskSizeRange::TextsFromPercentages(bool AStart, bool ASize)
{
    if (AStart) {
        // Cut to whole bytes first, then to whole units where the unit needs it. On a drive of
        // 1001 sectors, 25 % is 128128 bytes or 250.25 sectors, shown as 250.
        FStart = std::trunc(FStartPercent / 100.0 * double(FDiskSize)) / double(FMultiplier);
        if (IsWholeUnit())
            FStart = std::trunc(FStart);
        FStartText = Format(FStart);
    }
    if (ASize) {
        FSize = std::trunc(FSizePercent / 100.0 * double(FDiskSize)) / double(FMultiplier);
        if (IsWholeUnit())
            FSize = std::trunc(FSize);
        FSizeText = Format(FSize);
    }
}

void TDiskSizeRange::UpdatePercentages()
{
    // Both parts are cut, not rounded: a start at 25.9 % with the rest of the drive as size gives
    // 25 and 74.
    FStartPercent = std::clamp(int(std::trunc(StartFraction() * 100)), 0, 100);
    FSizePercent = std::clamp(int(std::trunc((EndFraction() - StartFraction()) * 100)), 0, 100);
    if (FStartPercent + FSizePercent > 100)
        FSizePercent = 100 - FStartPercent;
}

double TDiskSizeRange::StartFraction() const
{
    return FDiskSize > 0 ? std::clamp(FStart * double(FMultiplier) / double(FDiskSize), 0.0, 1.0) : 0;
}

double TDiskSizeRange::EndFraction() const
{
    return FDiskSize > 0 ? std::clamp((FStart + FSize) * double(FMultiplier) / double(FDiskSize), 0.0, 1.0) : 1;
}

void TDiskSizeRange::TypeStart(const std::string& AText)
{
    // The text is kept as typed unless a rule changes the number, so a half-typed "1." stays in
    // the box. An empty or invalid text leaves FStart and the handles where they were, while
    // FirstSector then reads 0.
    FStartText = AText;
    double S = 0;
    if (!Parse(AText, S))
        return;
    // Whole units show whole numbers: a pasted fraction is cut.
    if (IsWholeUnit() && S != std::trunc(S)) {
        S = std::trunc(S);
        FStartText = Format(S);
    }
    if (double(FDiskSize) < double(FMultiplier) * S) {
        S = Total();
        FStartText = Format(S);
    }
    FStart = S;
    double Z = 0;
    if (Parse(FSizeText, Z)) {
        // On a drive of 1000 sectors with size 1000, typing start 300 cuts the size to 700; typing
        // 1500 makes the start 1000 and the size 0.
        if (S + Z > Total())
            Z = std::max(0.0, Total() - S);
        if (IsWholeUnit())
            Z = std::trunc(Z);
        FSize = Z;
        FSizeText = Format(Z);
    }
    UpdatePercentages();
}

void TDiskSizeRange::TypeSize(const std::string& AText)
{
    FSizeText = AText;
    double Z = 0;
    if (!Parse(AText, Z))
        return;
    if (IsWholeUnit() && Z != std::trunc(Z)) {
        Z = std::trunc(Z);
        FSizeText = Format(Z);
    }
    if (double(FDiskSize) < double(FMultiplier) * Z) {
        Z = Total();
        FSizeText = Format(Z);
    }
    FSize = Z;
    double S = 0;
    if (Parse(FStartText, S)) {
        // The size wins over the start.
        if (S + Z > Total())
            S = std::max(0.0, Total() - Z);
        if (IsWholeUnit())
            S = std::trunc(S);
        FStart = S;
        FStartText = Format(S);
    }
    UpdatePercentages();
}

void TDiskSizeRange::DragStart(double AFraction)
{
    // The end stays where it is; the start goes no further than the end.
    const double End = EndFraction();
    const double F = std::clamp(AFraction, 0.0, End);
    FStart = F * double(FDiskSize) / double(std::max<std::int64_t>(FMultiplier, 1));
    FSize = std::max(0.0, End * double(FDiskSize) / double(std::max<std::int64_t>(FMultiplier, 1)) - FStart);
    UpdatePercentages();
    TextsFromPercentages(true, true);
}

void TDiskSizeRange::DragEnd(double AFraction)
{
    const double F = std::clamp(AFraction, StartFraction(), 1.0);
    FSize = (F - StartFraction()) * double(FDiskSize) / double(std::max<std::int64_t>(FMultiplier, 1));
    UpdatePercentages();
    // Only the size is rewritten, so a typed start keeps its exact value. With start 200 of 1000
    // sectors, a drag to 0.456 gives a size of 256, which is 25 whole percent and becomes 250.
    TextsFromPercentages(false, true);
}

std::int64_t TDiskSizeRange::FirstSector() const
{
    if (FullData || FDiskSize <= 0)
        return 0;
    double S = 0;
    if (!Parse(FStartText, S))
        return 0;
    const std::int64_t DiskSectors = FDiskSize / 512;
    // A start inside a sector falls back to that sector's beginning: 1000 bytes gives sector 1.
    return std::clamp<std::int64_t>(std::int64_t(std::trunc(double(FMultiplier) * S)) / 512, 0, DiskSectors);
}

std::int64_t TDiskSizeRange::SectorsCount() const
{
    const std::int64_t DiskSectors = std::max<std::int64_t>(FDiskSize, 0) / 512;
    if (FullData)
        return DiskSectors;
    double Z = 0;
    if (!Parse(FSizeText, Z) || Z <= 0)
        return 0;
    const double Sectors = std::trunc(Z * double(FMultiplier) / 512);
    // Never past the drive's end, whatever a rounded text says.
    return std::clamp<std::int64_t>(Sectors >= 9.2e18 ? DiskSectors : std::int64_t(Sectors), 0,
                                    DiskSectors - FirstSector());
}

void TDiskSizeRange::SetFirstSector(std::int64_t ASector)
{
    if (FMultiplier > 0)
        TypeStart(Format(double(ASector) * 512.0 / double(FMultiplier)));
}

void TDiskSizeRange::SetSectorsCount(std::int64_t ASectors)
{
    if (FMultiplier > 0)
        TypeSize(Format(double(ASectors) * 512.0 / double(FMultiplier)));
}
