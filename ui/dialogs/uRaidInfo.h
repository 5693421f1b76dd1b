// The RAID member options dialog: where a member's data starts and how
// much of it the set uses, each typed as a number with a unit (bytes,
// KB..TB, sectors of the member's drive).
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Bytes per unit: 0 byte, 1 KB ... 4 TB, 5 sector (ABytesPerSector, 512
// when it is not above 0). 0 for an unknown unit.
std::int64_t RaidInfoUnitBytes(int AUnit, std::int64_t ABytesPerSector);
// A typed number: trimmed empty text is 0, a decimal 64-bit integer reads
// (a negative one as 0); anything else does not read.
std::optional<std::int64_t> RaidInfoReadNumber(const std::string& AText);
// ANumber units in bytes; empty when that passes the 64-bit range.
std::optional<std::int64_t> RaidInfoBytes(std::int64_t ANumber, std::int64_t AUnitBytes);
// Whether offset + size passes the end of a disk of ADiskSize bytes.
bool RaidInfoPassesDisk(std::int64_t AOffset, std::int64_t ASize, std::int64_t ADiskSize);

class TfRaidInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfRaidInfo(QWidget* AParent = nullptr);
    void SetOffset(std::int64_t AValue);
    void SetSize(std::int64_t AValue);
    void SetDriveNumber(std::int32_t ADriveNumber);
    // The values in bytes (the typed numbers times their units).
    std::int64_t GetOffset() const;
    std::int64_t GetSize() const;
    void UpdateState();
    // What OK would refuse: red text, a value past 64 bits, or offset +
    // size past the disk.
    bool CanAccept() const;

    QLineEdit* edOffset = nullptr;
    QLineEdit* edSize = nullptr;
    QComboBox* cmbOffsetType = nullptr;
    QComboBox* cmbSizeType = nullptr;
    QSpinBox* udOffset = nullptr;
    QSpinBox* udSize = nullptr;
    QLabel* lblOffset = nullptr;
    QLabel* lblWarning = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnReset = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void Typed(QLineEdit* AEdit, std::int64_t& AValue);
    void Step(QLineEdit* AEdit, std::int64_t& AValue, int AStep);
    void Reset();
    std::int64_t DiskSize() const;
    std::int64_t BytesPerSector() const;
    bool DriveValid() const;
    std::int64_t FOffset = 0;
    std::int64_t FSize = 0;
    std::int32_t FDriveNumber = -1;
    QColor FNormalFontColor;
};

// Edits a member's Offset and Size (bytes) for its drive number; true on
// OK, with the new values. OK refuses red text and a member that passes its
// disk's end; a size of 0 on a drive stands for the rest of the disk after
// the offset. False (values unchanged) on Cancel or failure.
bool ShowRaidInfo(std::int64_t& AOffset, std::int64_t& ASize, std::int32_t ADriveNumber,
                  QWidget* AParent = nullptr);
