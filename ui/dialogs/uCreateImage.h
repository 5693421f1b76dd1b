// Create Image: a drive's sector range written into a ".dsk" disk image,
// raw or compressed, with progress and Stop, before anything else touches
// a failing disk. The image is never written onto the source, is written
// under a temporary name and takes its name only when whole.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TfrDiskSize;

class TfCreateImage : public QDialog {
    Q_OBJECT
public:
    explicit TfCreateImage(std::int32_t ADriveNumber, QWidget* AParent = nullptr);
    ~TfCreateImage() override;

    QGroupBox* gbDestination = nullptr;
    QLineEdit* edPath = nullptr;
    QPushButton* btnPath = nullptr;
    QCheckBox* cbCompressData = nullptr;
    QLabel* lblSpaceRequired = nullptr;
    QLabel* lblSpaceAvailable = nullptr;
    QGroupBox* gbSize = nullptr;
    TfrDiskSize* frDiskSize = nullptr;
    QWidget* pnProgress = nullptr;
    QProgressBar* pbMain = nullptr;
    QLabel* lblProgress = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClose = nullptr;

    // The file a path names: its file name's extension replaced by ".dsk",
    // or ".dsk" appended when it has none.
    static std::string ImageName(const std::string& APath);
    bool Saving() const { return FSaving; }

protected:
    void showEvent(QShowEvent* AEvent) override;
    void reject() override;

private:
    void UpdateSpaceRequired();
    void edPathChange();
    void btnPathClick();
    void btnSaveClick();
    void btnCloseClick();
    void SetSaving(bool AValue);
    void ProgressChanged(double ANewPosition);
    bool CanSaveNow() const;
    std::int64_t FSpaceRequired = 0;
    std::int64_t FSpaceAvailable = 0;
    std::int32_t FDriveNumber = -1;
    std::string FLastSelectedFolder;
    bool FSaving = false;
    bool FCloseAfterSave = false;
};

// The name of the last image written, for the completion message.
extern std::string LastImageFileName;

// True when an image was written (the completion message was shown).
bool ShowCreateImage(std::int32_t ADriveNumber);
