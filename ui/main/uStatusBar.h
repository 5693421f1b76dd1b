// The status bar along the bottom of the main window: the picture of the
// selected object, up to seven columns of two rows describing the selection
// or the running analysis, and the analysis progress with its remaining
// time and stop button.
#pragma once

#include <QFrame>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QElapsedTimer;
class QImage;
class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;
class TFolderTreeAdapter;
class TfrFileList;

// One row of information: a caption and a value, or a usage bar of
// FreeSize in Size when Size is above 0. Rows 0 and 1 are titles.
struct TStatusRow {
    std::string Caption;
    std::string Value;
    std::int64_t FreeSize = 0;
    std::int64_t Size = 0;
    bool operator==(const TStatusRow&) const = default;
};
using TStatusRows = std::vector<TStatusRow>;

// The rows for the drives, files, the running analysis and the computer.
TStatusRows DriveInfoRows(const std::vector<std::int32_t>& ADrives);
// ACount < 0: no count row; ALocationOf gives a search hit's folder path.
TStatusRows FileInfoRows(const std::vector<std::int64_t>& AFiles, bool AParentDeleted, std::int64_t ACount,
                         bool AShowLocation = false,
                         const std::function<std::string(std::int64_t)>& ALocationOf = {});
TStatusRows AnalysisInfoRows(std::int32_t ADrive);
TStatusRows ComputerInfoRows(const std::string& ANodeText);

// Remaining seconds from the elapsed milliseconds and the progress (0..1);
// -1 while the progress is below 0.001.
std::int64_t RemainingSeconds(double AElapsedMs, double APosition);
// "h:nn:ss"; from one day on the whole days come first ("2d 3:04:05").
std::string FormatRemainingTime(std::int64_t ASeconds);
// Seconds until the next refresh of the remaining time: 1 to 5.
int NextRemainingInterval(std::int64_t ASeconds);

class TfrStatusBar : public QFrame {
    Q_OBJECT
public:
    explicit TfrStatusBar(QWidget* AOwner);
    virtual void ChangeLanguage();

    void ClearInfo();
    void AddInfo(const std::string& ACaption, const std::string& AValue, std::int64_t AFreeSize = 0,
                 std::int64_t ASize = 0);
    void AddRows(const TStatusRows& ARows);
    void ReplaceInfo(int ANumber, const std::string& ACaption, const std::string& AValue, std::int64_t ASize = 0,
                     std::int64_t AFreeSize = 0);
    // The rows shown now (titles and caption/value pairs), for checks.
    TStatusRows Rows() const { return FRows; }
    void CheckPanelsVisible();
    // Rebuilds the columns from the selection in the tree and the list.
    void ChangeHint(TFolderTreeAdapter* ATree, TfrFileList* AList, const std::string& AText);

    void StartAnalyse(int AIconIndex);
    void StopAnalyse();
    void SetAnalyseProgress(double ANewPosition);
    void TimePause();
    void TimeContinue();
    void ChangeIcon(int AIconIndex);
    // A previewed picture: shown at the left and its size as the
    // "Resolution:" row (added once per selection, updated by later
    // pictures); a picture without a size shows the file's icon
    // (PhotoIndex) instead. Nothing while an analysis, a recovery or a
    // search runs.
    void ImageReceived(const QImage& APicture);
    // The icon of the file being previewed (the main window sets it).
    int PhotoIndex = -1;
    // Row number of the picture-size row, -1 when none.
    int PhotoResolutionPos() const { return FPhotoResolutionPos; }
    // The caption and value labels of the status columns (column c, row r
    // at index 4c + 2r: caption, then value), for checks.
    std::vector<QLabel*> InfoLabels() const;
    // The thumbnail panel: shown while a long thumbnail run goes on, with
    // its progress (0 to 1) and an abort button (OnThumbnailsAbort).
    void ThumbnailStart();
    void ThumbnailStop();
    void ThumbnailProgress(double NewPosition);
    std::function<void()> OnThumbnailsAbort;
    QWidget* ThumbnailPanel() const { return pnThumbnails; }
    QProgressBar* ThumbnailBar() const { return pbThumbnails; }
    void SetStopAction(QAction* AAction);
    bool IsAnalysing() const { return FAnalysing; }
    QProgressBar* ProgressBar() const { return pbProgress; }
    QLabel* TimeRemainingValue() const { return lblTimeRemainingValue; }
    QWidget* StatusPanel() const { return pnStatus; }
    // The remaining-time refresh (the timer's handler), for checks.
    void TimeRemainingTick();
    // Milliseconds of analysis time so far (pauses excluded).
    double ElapsedMs() const;

    // The picture at the left: the selection's icon, or the moving search
    // picture while an analysis runs.
    QLabel* imgIcon = nullptr;
    class TfrmSearchImage* frmSearchImage = nullptr;

private:
    struct TItem {
        QWidget* Panel = nullptr;
        QLabel* Caption[2] = {nullptr, nullptr};
        QLabel* Value[2] = {nullptr, nullptr};
        QProgressBar* Bar[2] = {nullptr, nullptr};
    };
    void ShowRow(int ANumber);
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    int FPhotoResolutionPos = -1;


    std::vector<TItem> FStatusItems;
    TStatusRows FRows;
    QWidget* pnColumns = nullptr;
    QWidget* pnStatus = nullptr;
    QWidget* pnThumbnails = nullptr;
    QProgressBar* pbThumbnails = nullptr;
    QLabel* lblTimeRemainingCaption = nullptr;
    QLabel* lblTimeRemainingValue = nullptr;
    QLabel* lblProgress = nullptr;
    QProgressBar* pbProgress = nullptr;
    QToolButton* tbtnStopAnalyse = nullptr;
    QTimer* tmrTimeRemaining = nullptr;
    double FAnalyseStartMs = 0;
    double FPausedAtMs = -1;
    double FAnalysePosition = 0;
    bool FAnalysing = false;
    bool FAnalyseFirstProgress = false;
};

// Milliseconds of a steady clock (the analysis clocks measure with it).
double SteadyNowMs();
