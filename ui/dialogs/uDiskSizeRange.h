// The range arithmetic of the disk-range frame, without widgets: a drive's
// size in bytes, a unit, the texts of the start and size boxes and the
// whole percentages the bar's handles stand at. The frame (uDiskSize) keeps
// one and shows it; tests drive it directly.
#pragma once

#include <cstdint>
#include <string>

enum class TSizeUnit { suSectors, suBytes, suKB, suMB, suGB, suTB };

// Bytes per unit.
std::int64_t DiskMultiplierOf(TSizeUnit AUnit);

class TDiskSizeRange {
public:
    // The whole drive ("Full Data") or the typed part.
    bool FullData = true;

    std::int64_t DiskSize() const { return FDiskSize; }
    // A new drive size: the range becomes the whole drive.
    void SetDiskSize(std::int64_t ABytes);
    TSizeUnit Unit() const { return FUnit; }
    std::int64_t Multiplier() const { return FMultiplier; }
    // A new unit: with other bytes per unit both boxes are re-derived from
    // the handles' whole percentages (not from what was typed).
    void SetUnit(TSizeUnit AUnit);

    const std::string& StartText() const { return FStartText; }
    const std::string& SizeText() const { return FSizeText; }
    // The texts typed into the boxes; each runs its box's rules (the start
    // shrinks the size to fit, the size moves the start back). A text that
    // is no number changes nothing else.
    void TypeStart(const std::string& AText);
    void TypeSize(const std::string& AText);
    // The handles dragged to a place along the bar (0..1): the start handle
    // keeps the range's end where it is, the end handle never passes the
    // start. Both boxes follow from the whole percentages.
    void DragStart(double AFraction);
    void DragEnd(double AFraction);

    // The handles, as fractions of the bar (for drawing) and as the whole
    // percentages the unit change uses.
    double StartFraction() const;
    double EndFraction() const;
    int StartPercent() const { return FStartPercent; }
    int SizePercent() const { return FSizePercent; }

    // The range in 512-byte sectors, always inside the drive (a rounded
    // text never reaches past its end); 0 and the whole drive under Full
    // Data.
    std::int64_t FirstSector() const;
    std::int64_t SectorsCount() const;
    void SetFirstSector(std::int64_t ASector);
    void SetSectorsCount(std::int64_t ASectors);

    // The drive's size in the unit, as lblEndData shows it.
    std::string TotalText() const { return Format(Total()); }
    // The unit shows whole numbers (Sectors, Bytes).
    bool IsWholeUnit() const { return FUnit == TSizeUnit::suSectors || FUnit == TSizeUnit::suBytes; }
    // A number in the locale's form (thousands separators allowed); false
    // for anything else.
    bool Parse(const std::string& AText, double& AValue) const;
    std::string Format(double AValue) const;

private:
    double Total() const { return FMultiplier > 0 ? double(FDiskSize) / double(FMultiplier) : 0; }
    void UpdatePercentages();
    void TextsFromPercentages(bool AStart, bool ASize);
    std::int64_t FDiskSize = 0;
    TSizeUnit FUnit = TSizeUnit::suSectors;
    std::int64_t FMultiplier = 0;
    std::string FStartText = "0", FSizeText = "0";
    double FStart = 0, FSize = 0;  // in the unit, as the boxes hold them
    int FStartPercent = 0, FSizePercent = 100;
};
