/*
 * Turns facts about drives, files, an analysis or the computer into rows of text and lays them out
 * in a strip of columns at the bottom of the window. The free functions build the rows from the
 * program-wide Drives, Files and SystemInfo without touching a widget; ChangeHint picks which of
 * them fits the current state and feeds the result through AddRows, AddInfo and ShowRow into the
 * labels. CheckPanelsVisible then hides the columns that do not fit, so it has to run after the
 * texts have changed. A second group of methods runs the progress bar and the remaining-time
 * estimate of an analysis, between StartAnalyse and StopAnalyse.
 */
#include "ui/main/uStatusBar.h"

#include "ui/main/uSearchImage.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uSystemInfo.h"
#include "ui/common/uElidedLabel.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uImageList.h"
#include "ui/main/uFileList.h"
#include "ui/main/uObjectInfo.h"
#include "ui/main/uSystemIcons.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Rows fill the grid column by column, two lines to a column, so seven columns hold 14 rows.
// ShowRow relies on this pairing when it turns a row number into a column and a line.
constexpr int kColumns = 7;
constexpr int kRows = kColumns * 2;
constexpr int kMaxLabelWidth = 250;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

std::string Fmt(const std::string& ATemplate, std::initializer_list<std::string> AArgs)
{
    return FormatLangText(ATemplate, AArgs);
}

// Also false while Files does not exist yet, so a true result is what allows a call to InfoOf.
bool IsFileNumber(std::int64_t AFileNumber) { return Files && !Files->IsWrongNumber(AFileNumber); }

// Does no checking of its own: the number must have passed IsFileNumber first. The reference
// points into Files->List and must not be kept across a change of that list.
const TFileInfo& InfoOf(std::int64_t AFileNumber)
{
    return Files->List[static_cast<std::size_t>(AFileNumber)].FileInfo;
}

std::string FileTypeText(const TFileInfo& F)
{
    // The disk icons are tested before the folder flag, so an entry that carries one is named as a
    // drive even when it is also marked as a folder.
    if (SystemIcons && (F.IconIndex == SystemIcons->DiskNormal || F.IconIndex == SystemIcons->DiskDeleted))
        return Lang_e_Drives[6];
    if (F.blnFolder)
        return Lang_e_General[6];
    return Files->GetType(F.strName);
}

// The two ends are compared as formatted text, not as times, so moments that differ by less than
// the format shows collapse into a single date. Two empty texts give an empty result, which the
// callers take as a sign to leave the row out.
std::string DateRange(TDateTime AEarliest, TDateTime ALatest)
{
    const std::string a = FormatFileDate("ddddd t", AEarliest);
    const std::string b = FormatFileDate("ddddd t", ALatest);
    if (a.empty() && b.empty())
        return {};
    return a == b ? a : Fmt("%s - %s", {a, b});
}

}  // namespace

// Milliseconds, with fractions, since the first call of this function. The zero point is
// arbitrary, so just differences between two results mean anything. An elapsed timer is used
// rather than the time of day, so that setting the system clock does not distort the estimate.
double SteadyNowMs()
{
    static QElapsedTimer Clock = [] {
        QElapsedTimer T;
        T.start();
        return T;
    }();
    return static_cast<double>(Clock.nsecsElapsed()) / 1e6;
}

std::int64_t RemainingSeconds(double AElapsedMs, double APosition)
{
    // Below a thousandth the division would give huge, jumping values, or divide by zero at the
    // very start. The -1 means "no estimate yet" and is tested by TimeRemainingTick.
    if (APosition < 0.001)
        return -1;
    return static_cast<std::int64_t>(std::trunc((AElapsedMs / APosition - AElapsedMs) / 1000.0));
}

// Gives hours without padding, then two-digit minutes and seconds. For example 93784 seconds are
// one day plus 7384 seconds and become "1d 2:03:04"; 59 seconds become "0:00:59". Negative input
// is shown as zero.
std::string FormatRemainingTime(std::int64_t ASeconds)
{
    if (ASeconds < 0)
        ASeconds = 0;
    const std::int64_t Days = ASeconds / 86400;
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%lld:%02lld:%02lld", static_cast<long long>(ASeconds % 86400 / 3600),
                  static_cast<long long>(ASeconds % 3600 / 60), static_cast<long long>(ASeconds % 60));
    // More than a day: the whole days are shown too, not dropped.
    return Days > 0 ? std::to_string(Days) + "d " + Buffer : std::string(Buffer);
}

// Seconds until the estimate is refreshed: a hundredth of the remaining time, held between 1 and
// 5. So 40 seconds left gives 1, 250 gives 2 and an hour gives 5, which makes the display calmer
// while the end is far off.
int NextRemainingInterval(std::int64_t ASeconds)
{
    return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(ASeconds / 100, 1), 5));
}

// One drive gets a detailed list, several get a summary of what they have in common. The first two
// rows are pushed in both cases, even if empty, because they form the first column, which ShowRow
// treats differently from the rest.
TStatusRows DriveInfoRows(const std::vector<std::int32_t>& ADrives)
{
    TStatusRows R;
    if (!Drives || ADrives.empty())
        return R;
    // One wrong number empties the whole result, unlike FileInfoRows, which drops wrong numbers
    // and goes on with the others.
    for (std::int32_t d : ADrives)
        if (Drives->IsWrongNumber(d))
            return R;
    if (ADrives.size() == 1) {
        const std::int32_t d = ADrives.front();
        const TDriveInfo* D = Drives->Get(d);
        R.push_back({D->Caption, ""});
        R.push_back({Drives->GetDriveTypeCaption(d), ""});
        const std::int64_t Size = Drives->GetSize(d, false);
        if (Drives->IsPhysical(d)) {
            if (Size > 0)
                R.push_back({Lang_StatusBar[12], FormatSize(Size)});
            if (!Drives->IsRaid(d) && !D->Serial.empty())
                R.push_back({Lang_StatusBar[15], D->Serial});
            if (D->SectorsCount > 0)
                R.push_back({Lang_StatusBar[18], FormatNumber(D->SectorsCount)});
            if (D->BytesPerSector > 0)
                R.push_back({Lang_StatusBar[19], FormatNumber(D->BytesPerSector)});
        } else {
            if (Size > 0) {
                // Free space outside the range 1 to Size is treated as unknown. This also keeps
                // the used part, Size minus free, from turning negative in the bar.
                if (Drives->IsVolume(d) && D->aFreeSize > 0 && D->aFreeSize <= Size) {
                    // A row with an empty value and a Size above zero is the form that ShowRow
                    // draws as a usage bar instead of text. The same free size follows as text in
                    // the next row.
                    R.push_back({Lang_StatusBar[13], "", D->aFreeSize, Size});
                    R.push_back({Lang_StatusBar[14], FormatSize(D->aFreeSize)});
                }
                R.push_back({Lang_StatusBar[12], FormatSize(Size)});
            }
            const std::string System = Drives->GetSystemNameBySystem(d, false);
            if (!System.empty())
                R.push_back({Lang_StatusBar[16], System});
            R.push_back({Lang_StatusBar[17], FormatNumber(D->FirstSector)});
            R.push_back({Lang_StatusBar[18], FormatNumber(D->SectorsCount)});
        }
        return R;
    }
    R.push_back({Fmt(Lang_StatusBar[30], {FormatNumber(static_cast<std::int64_t>(ADrives.size()))}), ""});
    // The first drive is the yardstick: its type, system name and physical or logical kind are
    // compared with those of the others, and a row that would not hold for the whole selection is
    // blanked or left out.
    const std::string Type = Drives->GetDriveTypeCaption(ADrives.front());
    bool SameType = true, SameSystem = true, SameKind = true, AllHaveFree = true;
    const bool FirstPhysical = Drives->IsPhysical(ADrives.front());
    const std::string System = Drives->GetSystemNameBySystem(ADrives.front(), true);
    std::int64_t SizeTotal = 0, FreeTotal = 0;
    for (std::int32_t d : ADrives) {
        SameType = SameType && Drives->GetDriveTypeCaption(d) == Type;
        SameSystem = SameSystem && Drives->GetSystemNameBySystem(d, true) == System;
        const bool Kind = Drives->IsPhysical(d) == FirstPhysical;
        SameKind = SameKind && Kind;
        const std::int64_t Size = Drives->GetSize(d, false);
        // Sizes are added just for drives of the same kind as the first, so a physical disk and a
        // volume, which may lie on it, do not end up in one total.
        if (Kind && Size > 0)
            SizeTotal += Size;
        if (Size > 0) {
            const std::int64_t Free = Drives->Get(d)->aFreeSize;
            // A single sized drive without known free space makes the free total meaningless, so
            // it clears the flag that ShowFree depends on. Drives of unknown size do not take part
            // in this test.
            AllHaveFree = AllHaveFree && Free > 0;
            FreeTotal += std::max<std::int64_t>(Free, 0);
        }
    }
    // Pushed even when the types differ. The empty row keeps the second line of the first column
    // occupied, so that the sizes start in the second column.
    R.push_back({SameType ? Type : "", ""});
    const std::int32_t Last = ADrives.back();
    const bool ShowSize =
        Drives->IsPhysical(Last) == FirstPhysical && Drives->GetSize(Last, false) > 0 && SizeTotal > 0;
    // SameKind is required here because FreeTotal, unlike SizeTotal, is summed over drives of both
    // kinds; without it the bar could compare totals of different sets of drives.
    const bool ShowFree = Drives->IsVolume(ADrives.front()) && SameKind && AllHaveFree && FreeTotal > 0;
    if (ShowSize && ShowFree)
        R.push_back({Lang_StatusBar[33], "", FreeTotal, SizeTotal});
    if (ShowFree)
        R.push_back({Lang_StatusBar[34], FormatSize(FreeTotal)});
    if (ShowSize)
        R.push_back({Lang_StatusBar[32], FormatSize(SizeTotal)});
    if (!FirstPhysical && SameSystem)
        R.push_back({Lang_StatusBar[16], System});
    return R;
}

// Invalid numbers are filtered out first, and the count and sums refer to what is left. ACount is
// the number of items inside a folder, and a negative value leaves that row out. ALocationOf is
// called for a single file at most, and just when AShowLocation is set.
TStatusRows FileInfoRows(const std::vector<std::int64_t>& AFiles, bool AParentDeleted, std::int64_t ACount,
                         bool AShowLocation, const std::function<std::string(std::int64_t)>& ALocationOf)
{
    TStatusRows R;
    std::vector<std::int64_t> Valid;
    for (std::int64_t n : AFiles)
        if (IsFileNumber(n))
            Valid.push_back(n);
    if (Valid.empty())
        return R;
    if (Valid.size() == 1) {
        const TFileInfo& F = InfoOf(Valid.front());
        R.push_back({F.strName, ""});
        R.push_back({FileTypeText(F), ""});
        const std::string Modified = FormatFileDate("ddddd t", F.TimeStamp.dtModified);
        if (!Modified.empty())
            R.push_back({Lang_StatusBar[20], Modified});
        const std::string Created = FormatFileDate("ddddd t", F.TimeStamp.dtCreated);
        if (!Created.empty())
            R.push_back({Lang_StatusBar[21], Created});
        const bool DiskIcon =
            SystemIcons && (F.IconIndex == SystemIcons->DiskNormal || F.IconIndex == SystemIcons->DiskDeleted);
        // An ordinary folder gets no size row. An entry with a disk icon keeps it, although it may
        // be marked as a folder too.
        if (!F.blnFolder || DiskIcon)
            R.push_back({Lang_StatusBar[31], FormatSize(F.aSize)});
        // A file counts as deleted here when its own flag says so or when the caller reports that
        // its parent folder is deleted.
        R.push_back({Lang_StatusBar[22], Lang_StatusBar[(AParentDeleted || F.blnDeleted) ? 24 : 23]});
        if (ACount >= 0)
            R.push_back({Lang_StatusBar[29], FormatNumber(ACount)});
        if (AShowLocation && ALocationOf) {
            const std::string Location = ALocationOf(Valid.front());
            if (!Location.empty())
                R.push_back({Lang_StatusBar[37], Location});
        }
        return R;
    }
    R.push_back({Fmt(Lang_StatusBar[30], {FormatNumber(static_cast<std::int64_t>(Valid.size()))}), ""});
    bool AnyFolder = false;
    std::int64_t Sum = 0;
    TDateTime MinM = 0, MaxM = 0, MinC = 0, MaxC = 0;
    bool First = true;
    for (std::int64_t n : Valid) {
        const TFileInfo& F = InfoOf(n);
        AnyFolder = AnyFolder || F.blnFolder;
        Sum += F.aSize;
        // The limits are seeded from the first file. Starting from the zeros above would let 0 win
        // the minimum against later dates.
        if (First) {
            MinM = MaxM = F.TimeStamp.dtModified;
            MinC = MaxC = F.TimeStamp.dtCreated;
            First = false;
        } else {
            MinM = std::min(MinM, F.TimeStamp.dtModified);
            MaxM = std::max(MaxM, F.TimeStamp.dtModified);
            MinC = std::min(MinC, F.TimeStamp.dtCreated);
            MaxC = std::max(MaxC, F.TimeStamp.dtCreated);
        }
    }
    // With a folder in the selection the sum would be misleading, so an empty row takes its place.
    // It must still be pushed, since otherwise the modified dates would slip into the first
    // column.
    R.push_back({AnyFolder ? "" : Fmt("%s %s", {Lang_StatusBar[32], FormatSize(Sum)}), ""});
    const std::string Modified = DateRange(MinM, MaxM);
    if (!Modified.empty())
        R.push_back({Lang_StatusBar[20], Modified});
    const std::string Created = DateRange(MinC, MaxC);
    if (!Created.empty())
        R.push_back({Lang_StatusBar[21], Created});
    return R;
}

// Describes the drive under analysis. The title and the number of files found fill the first
// column, with an empty second row while nothing has been found, so the details keep their places
// when the count appears.
TStatusRows AnalysisInfoRows(std::int32_t ADrive)
{
    TStatusRows R;
    if (!Drives || Drives->IsWrongNumber(ADrive))
        return R;
    const TDriveInfo* D = Drives->Get(ADrive);
    R.push_back({Fmt(Lang_StatusBar[1], {D->Caption}), ""});
    const std::int64_t Found = Files ? Files->FoundCount : 0;
    R.push_back({Found > 0 ? Fmt(Lang_StatusBar[2], {FormatNumber(Found)}) : "", ""});
    R.push_back({Lang_StatusBar[11], Drives->GetDriveTypeCaption(ADrive)});
    const std::int64_t Size = Drives->GetSize(ADrive, false);
    if (Size > 0) {
        R.push_back({Lang_StatusBar[12], FormatSize(Size)});
        if ((Drives->IsVolume(ADrive) || Drives->IsFound(ADrive)) && D->aFreeSize > 0 && D->aFreeSize <= Size) {
            R.push_back({Lang_StatusBar[13], "", D->aFreeSize, Size});
            R.push_back({Lang_StatusBar[14], FormatSize(D->aFreeSize)});
        }
    }
    if (!Drives->IsPhysical(ADrive))
        R.push_back({Lang_StatusBar[16], Drives->GetSystemNameBySystem(ADrive, true)});
    return R;
}

// The node's text and the computer name fill the first column without a check. The facts after
// them are added just when known, so later ones move up and no gaps appear.
TStatusRows ComputerInfoRows(const std::string& ANodeText)
{
    TStatusRows R;
    R.push_back({ANodeText, ""});
    R.push_back({SystemInfo.sComputerName, ""});
    if (!SystemInfo.sUserName.empty())
        R.push_back({Lang_StatusBar[9], SystemInfo.sUserName});
    if (!SystemInfo.sOSName.empty())
        R.push_back({Lang_StatusBar[10], SystemInfo.sOSName});
    if (!SystemInfo.sCPUName.empty())
        R.push_back({Lang_StatusBar[41], SystemInfo.sCPUName});
    if (SystemInfo.iRamSize != 0)
        R.push_back({Lang_StatusBar[42], FormatSize(1, static_cast<std::int64_t>(SystemInfo.iRamSize))});
    return R;
}

// ---- Frame -----------------------------------------------------------------

TfrStatusBar::TfrStatusBar(QWidget* AOwner) : QFrame(AOwner)
{
    setObjectName("frStatusBar");
    setFrameShape(QFrame::NoFrame);
    setStyleSheet("#frStatusBar { border-top: 1px solid #5A5A5A; }");
    auto* Row = new QHBoxLayout(this);
    Row->setContentsMargins(6, 2, 6, 2);
    Row->setSpacing(0);
    imgIcon = new QLabel(this);
    imgIcon->setFixedSize(52, 48);
    Row->addWidget(imgIcon);
    // The moving search picture takes the icon's place while an analysis runs.
    frmSearchImage = new TfrmSearchImage(this);
    // Slightly wider than the icon label but equally high, so swapping the two shifts the columns
    // sideways without changing the height of the bar.
    frmSearchImage->setFixedSize(60, 48);
    frmSearchImage->hide();
    Row->addWidget(frmSearchImage);
    pnColumns = new QWidget(this);
    auto* Columns = new QHBoxLayout(pnColumns);
    Columns->setContentsMargins(0, 0, 0, 0);
    Columns->setSpacing(0);
    const QColor CaptionColor(0x5A, 0x67, 0x79), ValueColor(0x1E, 0x39, 0x5B);
    // TItem holds plain pointers and is copied into FStatusItems. The widgets themselves belong to
    // their Qt parents, so copying an item neither duplicates nor frees anything.
    for (int c = 0; c < kColumns; ++c) {
        TItem Item;
        Item.Panel = new QWidget(pnColumns);
        auto* Lines = new QVBoxLayout(Item.Panel);
        Lines->setContentsMargins(c == 0 ? 32 - 24 : 48 - 24, 0, 0, 0);
        Lines->setSpacing(4);
        for (int r = 0; r < 2; ++r) {
            auto* Line = new QHBoxLayout();
            Line->setSpacing(4);
            for (QLabel** L : {&Item.Caption[r], &Item.Value[r]}) {
                // Squeezed by a narrow window, a text ends in "…" rather
                // than being cut mid-word.
                *L = new TElidedLabel(Item.Panel);
                (*L)->setMaximumWidth(kMaxLabelWidth);
                // Names from disks are shown as they are, never as markup.
                (*L)->setTextFormat(Qt::PlainText);
                QPalette P = (*L)->palette();
                // The top label of the first column holds the title and keeps the palette's normal
                // text colour; captions and values elsewhere get the two muted colours.
                if (!(c == 0 && r == 0))
                    P.setColor(QPalette::WindowText, L == &Item.Caption[r] ? CaptionColor : ValueColor);
                (*L)->setPalette(P);
                Line->addWidget(*L);
            }
            // The bar shares its line with the two labels. From the third row on, ShowRow shows
            // either the value label or the bar, never both.
            Item.Bar[r] = new QProgressBar(Item.Panel);
            Item.Bar[r]->setFixedSize(105, 13);
            Item.Bar[r]->setTextVisible(false);
            Item.Bar[r]->hide();
            Line->addWidget(Item.Bar[r]);
            Line->addStretch(1);
            Lines->addLayout(Line);
        }
        Columns->addWidget(Item.Panel);
        FStatusItems.push_back(Item);
    }
    Columns->addStretch(1);
    Row->addWidget(pnColumns, 1);
    // Watches the column area itself, not the whole frame, because its width also changes when the
    // progress or thumbnail panel appears beside it.
    pnColumns->installEventFilter(this);

    pnStatus = new QWidget(this);
    pnStatus->setObjectName("pnStatus");
    auto* Status = new QVBoxLayout(pnStatus);
    Status->setContentsMargins(0, 0, 0, 0);
    auto* TimeLine = new QHBoxLayout();
    lblTimeRemainingCaption = new QLabel(pnStatus);
    lblTimeRemainingValue = new QLabel("0:00:00", pnStatus);
    lblTimeRemainingCaption->setTextFormat(Qt::PlainText);
    lblTimeRemainingValue->setTextFormat(Qt::PlainText);
    TimeLine->addStretch(1);
    TimeLine->addWidget(lblTimeRemainingCaption);
    TimeLine->addWidget(lblTimeRemainingValue);
    Status->addLayout(TimeLine);
    auto* ProgressLine = new QHBoxLayout();
    lblProgress = new QLabel(pnStatus);
    lblProgress->setTextFormat(Qt::PlainText);
    lblProgress->setContentsMargins(24, 0, 8, 0);
    pbProgress = new QProgressBar(pnStatus);
    pbProgress->setObjectName("pbProgress");
    pbProgress->setFixedSize(120, 13);
    pbProgress->setMaximum(100);
    pbProgress->setTextVisible(false);
    pbProgress->setToolTip("0%");
    tbtnStopAnalyse = new QToolButton(pnStatus);
    tbtnStopAnalyse->setObjectName("tbtnStopAnalyse");
    ProgressLine->addWidget(lblProgress);
    ProgressLine->addWidget(pbProgress);
    ProgressLine->addWidget(tbtnStopAnalyse);
    Status->addLayout(ProgressLine);
    pnStatus->hide();
    Row->addWidget(pnStatus);

    pnThumbnails = new QWidget(this);
    pnThumbnails->setObjectName("pnThumbnails");
    auto* Thumbs = new QHBoxLayout(pnThumbnails);
    Thumbs->setContentsMargins(4, 0, 4, 0);
    pbThumbnails = new QProgressBar(pnThumbnails);
    pbThumbnails->setObjectName("pbThumbnails");
    pbThumbnails->setRange(0, 100);
    pbThumbnails->setFixedWidth(120);
    auto* AbortThumbnails = new QToolButton(pnThumbnails);
    AbortThumbnails->setObjectName("tbtnAbortThumbnails");
    AbortThumbnails->setAutoRaise(true);
    AbortThumbnails->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    // The handler is looked up at the moment of the click, so it may be assigned or replaced after
    // construction, and an empty one is ignored.
    connect(AbortThumbnails, &QToolButton::clicked, this, [this] {
        if (OnThumbnailsAbort)
            OnThumbnailsAbort();
    });
    auto* ThumbsCaption = new QLabel(pnThumbnails);
    ThumbsCaption->setObjectName("lblThumbnails");
    Thumbs->addWidget(ThumbsCaption);
    Thumbs->addWidget(pbThumbnails);
    Thumbs->addWidget(AbortThumbnails);
    pnThumbnails->hide();
    Row->addWidget(pnThumbnails);

    tmrTimeRemaining = new QTimer(this);
    // Single shot, because the waiting time varies: TimeRemainingTick starts the timer again with
    // an interval that suits the current estimate.
    tmrTimeRemaining->setSingleShot(true);
    connect(tmrTimeRemaining, &QTimer::timeout, this, [this] { TimeRemainingTick(); });
    // These two calls write to labels and bars made above, so they have to stay behind the
    // creation of the widgets.
    ChangeLanguage();
    ClearInfo();
}

// The caption is set at every start and not in ChangeLanguage, so a new language shows up with the
// next run. The label has no member of its own and is found by its object name.
void TfrStatusBar::ThumbnailStart()
{
    pbThumbnails->setValue(0);
    if (auto* Caption = pnThumbnails->findChild<QLabel*>("lblThumbnails"))
        Caption->setText(Q(Lang_StatusBar[40]));
    pnThumbnails->show();
}

void TfrStatusBar::ThumbnailStop()
{
    pnThumbnails->hide();
}

// Takes a share from 0 to 1 and cuts it to whole percent, so 0.427 shows as 42. Values outside the
// range are clamped to its ends.
void TfrStatusBar::ThumbnailProgress(double NewPosition)
{
    pbThumbnails->setValue(static_cast<int>(std::clamp(NewPosition, 0.0, 1.0) * 100));
}

void TfrStatusBar::ChangeLanguage()
{
    lblProgress->setText(Q(Lang_StatusBar[0]));
    // While an analysis has no estimate yet, the value label is hidden and the caption shows the
    // waiting text, which a change of language must keep. isHidden is asked because it reports the
    // label's own state, whereas isVisible would also be false whenever the surrounding panel is
    // hidden.
    lblTimeRemainingCaption->setText(Q(Lang_StatusBar[FAnalysing && lblTimeRemainingValue->isHidden() ? 39 : 38]));
}

// The button takes its text, icon and enabled state from the action and triggers it on a click. A
// null action leaves the button as it was.
void TfrStatusBar::SetStopAction(QAction* AAction)
{
    if (AAction)
        tbtnStopAnalyse->setDefaultAction(AAction);
}

bool TfrStatusBar::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == pnColumns && AEvent->type() == QEvent::Resize)
        CheckPanelsVisible();
    // The event is passed on in every case, so the column area still handles its own resize.
    return QFrame::eventFilter(AWatched, AEvent);
}

// Caption and value alternate in row order, so row n has its caption at index 2n and its value at
// 2n + 1. The labels stay owned by the frame.
std::vector<QLabel*> TfrStatusBar::InfoLabels() const
{
    std::vector<QLabel*> Labels;
    for (const TItem& I : FStatusItems)
        for (int r = 0; r < 2; ++r) {
            Labels.push_back(I.Caption[r]);
            Labels.push_back(I.Value[r]);
        }
    return Labels;
}

void TfrStatusBar::ClearInfo()
{
    // The remembered row of the picture size points into FRows, so it has to be dropped together
    // with them; otherwise the next picture would overwrite an unrelated row.
    FPhotoResolutionPos = -1;
    FRows.clear();
    for (TItem& I : FStatusItems)
        for (int r = 0; r < 2; ++r) {
            I.Caption[r]->clear();
            I.Value[r]->clear();
            I.Bar[r]->hide();
        }
}

void TfrStatusBar::ShowRow(int ANumber)
{
    if (ANumber < 0 || ANumber >= kRows || ANumber >= static_cast<int>(FRows.size()))
        return;
    const TStatusRow& Row = FRows[static_cast<std::size_t>(ANumber)];
    TItem& I = FStatusItems[static_cast<std::size_t>(ANumber / 2)];
    const int r = ANumber % 2;
    // The labels are at most 250 pixels wide and end in "…" where the
    // text does not fit (also when a narrow window squeezes them); the
    // whole text is their hint then.
    auto SetFitted = [&](QLabel* L, const std::string& AText) {
        L->setText(Q(AText));
        L->setToolTip(QString());
    };
    // In the first column caption and value are joined in the caption label, which leaves the
    // title the full width. Trimming removes the blank that remains when one of them is empty.
    if (ANumber < 2) {
        SetFitted(I.Caption[r], TrimText(Row.Caption + " " + Row.Value));
        I.Value[r]->clear();
        I.Bar[r]->hide();
        return;
    }
    SetFitted(I.Caption[r], Row.Caption);
    // The bar shows the used part in thousandths: a size of 200 with 50 free gives 750. The
    // scaling is done in floating point because byte counts do not fit the bar's int range.
    if (Row.Size > 0) {
        I.Value[r]->hide();
        I.Bar[r]->setMaximum(1000);
        I.Bar[r]->setValue(static_cast<int>(1000.0 * static_cast<double>(Row.Size - Row.FreeSize) /
                                            static_cast<double>(Row.Size)));
        I.Bar[r]->setToolTip(Q(FormatSize(Row.Size - Row.FreeSize) + " / " + FormatSize(Row.Size)));
        I.Bar[r]->show();
    } else {
        I.Bar[r]->hide();
        SetFitted(I.Value[r], Row.Value);
        I.Value[r]->show();
    }
}

// The row is stored even when the 14 places are taken; ShowRow then simply does not display it.
void TfrStatusBar::AddInfo(const std::string& ACaption, const std::string& AValue, std::int64_t AFreeSize,
                           std::int64_t ASize)
{
    FRows.push_back({ACaption, AValue, AFreeSize, ASize});
    ShowRow(static_cast<int>(FRows.size()) - 1);
}

void TfrStatusBar::AddRows(const TStatusRows& ARows)
{
    for (const TStatusRow& R : ARows)
        AddInfo(R.Caption, R.Value, R.FreeSize, R.Size);
}

// Mind the order of the last two parameters: here the size comes before the free size, while
// AddInfo takes the free size first. A number without a stored row is ignored.
void TfrStatusBar::ReplaceInfo(int ANumber, const std::string& ACaption, const std::string& AValue,
                               std::int64_t ASize, std::int64_t AFreeSize)
{
    if (ANumber < 0 || ANumber >= static_cast<int>(FRows.size()))
        return;
    FRows[static_cast<std::size_t>(ANumber)] = {ACaption, AValue, AFreeSize, ASize};
    ShowRow(ANumber);
}

namespace {

// A layout's size hints afresh: a nested layout keeps its own until it is
// invalidated itself, so a column measured right after its texts changed
// would answer with the texts before.
void InvalidateLayouts(QLayout* ALayout)
{
    if (!ALayout)
        return;
    for (int i = 0; i < ALayout->count(); ++i)
        if (QLayoutItem* Item = ALayout->itemAt(i))
            InvalidateLayouts(Item->layout());
    ALayout->invalidate();
}

}  // namespace

// Shows columns from the left for as long as they fit completely. With widths 200, 250 and 300 in
// 500 pixels, the first two end at 450 and stay, and the third would end at 750 and is hidden.
void TfrStatusBar::CheckPanelsVisible()
{
    int Available = pnColumns->width();
    int Used = 0;
    bool Fits = true;
    for (TItem& I : FStatusItems) {
        InvalidateLayouts(I.Panel->layout());
        const int W = I.Panel->sizeHint().width();
        // Once false, this stays false, so a narrow column is not shown behind a hidden wider one
        // and the visible columns form an unbroken run from the left.
        Fits = Fits && Used + W <= Available;
        I.Panel->setVisible(Fits);
        Used += W;
    }
}

// Rebuilds the texts from scratch. The cases are tested in order of priority: a running recovery,
// then a running analysis unless search results are on view, then search results with nothing
// selected, and finally the selection in the list or, without one, the node in the tree.
void TfrStatusBar::ChangeHint(TFolderTreeAdapter* ATree, TfrFileList* AList, const std::string& AText)
{
    try {
        // Holds back painting while the rows are cleared and refilled, which would otherwise
        // flicker. It must be switched on again on every way out, which is why exceptions are
        // caught before the end of the method.
        setUpdatesEnabled(false);
        ClearInfo();
        if (Recovering) {
            AddInfo(Lang_StatusBar[3], "");
        } else if (ViewCategory != TViewCategory::vcSearchResults && Analysing) {
            AddRows(AnalysisInfoRows(Drives ? Drives->Current : -1));
        } else if (ViewCategory == TViewCategory::vcSearchResults && AList && AList->SelectedCount() == 0) {
            const std::string Text = TrimText(AText);
            AddInfo(Text.empty() ? Lang_StatusBar[6] : FormatLangText(Lang_StatusBar[7], {Text}), "");
            AddInfo(FormatLangText(Lang_StatusBar[8], {FormatNumber(AList->Model()->rowCount())}), "");
        } else if (ATree && AList) {
            const TTreeNode Node = ATree->Selected();
            // A negative value marks a special node such as the computer, and a value from zero up
            // is used as a file number.
            const std::int32_t Data = Node ? ATree->Data(Node) : 0;
            const bool ParentDeleted =
                Node && SystemIcons &&
                ATree->ItemOf(Node)->data(TFolderTreeAdapter::ImageRole).toInt() == SystemIcons->FolderDeleted;
            const std::vector<std::int64_t> Selected = AList->SelectedFileNumbers();
            const int Rows = AList->Model()->rowCount();
            // Under a special node other than the custom folders, the selected entries stand for
            // drives, so they are translated to their drive numbers and described as such.
            if (!Selected.empty() && Node && Data < 0 && Data != TFolderNodeData::CustomFolders) {
                std::vector<std::int32_t> DriveNumbers;
                for (std::int64_t n : Selected)
                    if (IsFileNumber(n))
                        DriveNumbers.push_back(InfoOf(n).aDriveNumber);
                AddRows(DriveInfoRows(DriveNumbers));
            } else if (!Selected.empty()) {
                // Details for several files mean a pass over the whole selection, so in a list of
                // more than 1024 rows a multiple selection shows just its count. A single selected
                // file is described whatever the length of the list.
                if (Selected.size() < 2 || Rows <= 1024) {
                    if (ViewCategory == TViewCategory::vcSubDrives) {
                        bool AllRoots = true;
                        std::vector<std::int32_t> DriveNumbers;
                        for (std::int64_t n : Selected) {
                            // In this view drives and found folders can be mixed. Drive details
                            // are shown if the whole selection consists of root folders; one other
                            // entry is enough to fall back to file details or a plain count.
                            AllRoots = AllRoots && IsFileNumber(n) && TFiles::IsRootDir(InfoOf(n));
                            if (IsFileNumber(n))
                                DriveNumbers.push_back(InfoOf(n).aDriveNumber);
                        }
                        if (AllRoots)
                            AddRows(DriveInfoRows(DriveNumbers));
                        else if (Selected.size() == 1)
                            AddRows(FileInfoRows(Selected, false, -1));
                        else
                            AddInfo(FormatLangText(Lang_StatusBar[30],
                                                   {FormatNumber(static_cast<std::int64_t>(Selected.size()))}),
                                    "");
                    } else {
                        // A search hit names the folder it was found in.
                        const auto LocationOf = [](std::int64_t AFile) {
                            std::string Location;
                            // Without a handler the location stays empty, and FileInfoRows then
                            // leaves out its row.
                            if (ObjectInfoOnGetFileLocation && IsFileNumber(AFile))
                                ObjectInfoOnGetFileLocation(Files->List[static_cast<std::size_t>(AFile)], Location);
                            return Location;
                        };
                        AddRows(FileInfoRows(Selected, ParentDeleted, -1,
                                             ViewCategory == TViewCategory::vcSearchResults, LocationOf));
                    }
                } else {
                    AddInfo(FormatLangText(Lang_StatusBar[30],
                                           {FormatNumber(static_cast<std::int64_t>(Selected.size()))}),
                            "");
                }
            } else if (Node) {
                if (Data == TFolderNodeData::MyComputer) {
                    AddRows(ComputerInfoRows(ATree->Text(Node)));
                } else if (Data < 0) {
                    AddInfo(ATree->Text(Node), "");
                    AddInfo(Lang_StatusBar[29] + " " + FormatNumber(ATree->ChildCount(Node)), "");
                } else if (IsFileNumber(Data) && TFiles::IsRootDir(InfoOf(Data))) {
                    // The root folder of a drive is described as the drive itself. The -1 for
                    // missing Drives does no harm, since DriveInfoRows returns no rows in that
                    // case before it looks at the number.
                    AddRows(DriveInfoRows({Drives ? Drives->Current : -1}));
                } else {
                    AddRows(FileInfoRows({Data}, ParentDeleted, Rows));
                }
            }
        }
    } catch (...) {
    }
    setUpdatesEnabled(true);
    // Comes last because the columns are measured by their new texts.
    CheckPanelsVisible();
}

// Puts the still icon back in the place of the moving search picture. A negative index, or a
// missing frGeneral, leaves the place empty.
void TfrStatusBar::ChangeIcon(int AIconIndex)
{
    frmSearchImage->SetMoving(false);
    frmSearchImage->hide();
    imgIcon->show();
    imgIcon->clear();
    if (AIconIndex >= 0 && frGeneral)
        imgIcon->setPixmap(frGeneral->ilFiles48.Get(AIconIndex));
}

// Shows a preview in the icon's place and adds its size in pixels to the rows. An empty picture
// falls back to the general photo icon and adds no row.
void TfrStatusBar::ImageReceived(const QImage& APicture)
{
    try {
        // During these operations the place belongs to the moving picture and the rows to other
        // information, so a picture that arrives late is dropped.
        if (Analysing || Recovering || Searching)
            return;
        if (APicture.isNull() || APicture.width() < 1 || APicture.height() < 1) {
            ChangeIcon(PhotoIndex);
            return;
        }
        frmSearchImage->SetMoving(false);
        frmSearchImage->hide();
        imgIcon->show();
        imgIcon->setAlignment(Qt::AlignCenter);
        imgIcon->setPixmap(QPixmap::fromImage(
            APicture.scaled(imgIcon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        const std::string Size = std::to_string(APicture.width()) + " x " + std::to_string(APicture.height());
        // A further picture for the same rows updates the size already shown instead of adding a
        // second one. For the first picture a row is added, provided that one of the 14 places is
        // free.
        if (FPhotoResolutionPos >= 0 && FPhotoResolutionPos < static_cast<int>(FRows.size())) {
            ReplaceInfo(FPhotoResolutionPos, Lang_StatusBar[35], Size);
        } else if (static_cast<int>(FRows.size()) < kRows) {
            FPhotoResolutionPos = static_cast<int>(FRows.size());
            AddInfo(Lang_StatusBar[35], Size);
        }
        CheckPanelsVisible();
    } catch (...) {
    }
}

// Resets the progress and the clock before the first timer tick can use them. The time value stays
// hidden behind a waiting caption until an estimate exists, and the moving picture replaces the
// icon.
void TfrStatusBar::StartAnalyse(int AIconIndex)
{
    FAnalysing = true;
    // Lets the first progress report through even if its value equals what the bar already shows,
    // such as 0, so that the taskbar receives a value too.
    FAnalyseFirstProgress = true;
    FAnalysePosition = 0;
    lblTimeRemainingValue->hide();
    lblTimeRemainingCaption->setText(Q(Lang_StatusBar[39]));
    pnStatus->show();
    tmrTimeRemaining->start(1000);
    ReportTaskbarProgressState(2);
    FAnalyseStartMs = SteadyNowMs();
    FPausedAtMs = -1;
    imgIcon->clear();
    imgIcon->hide();
    frmSearchImage->SetIconIndex(AIconIndex);
    frmSearchImage->show();
    frmSearchImage->SetMoving(true);
    CheckPanelsVisible();
}

void TfrStatusBar::StopAnalyse()
{
    FAnalysing = false;
    // The picture stays until the next icon, but stands still.
    frmSearchImage->SetMoving(false);
    tmrTimeRemaining->stop();
    // Runs before the taskbar state is reset below, because it can itself still report a value to
    // the taskbar.
    SetAnalyseProgress(0);
    pnStatus->hide();
    CheckPanelsVisible();
    ReportTaskbarProgressState(0);
}

void TfrStatusBar::SetAnalyseProgress(double ANewPosition)
{
    const double p = std::clamp(ANewPosition, 0.0, 1.0);
    // Stored before the check for a recovery, so the time estimate keeps following the position
    // even when the bar is left alone.
    FAnalysePosition = p;
    const int v = static_cast<int>(std::trunc(p * pbProgress->maximum()));
    if (Recovering)
        return;
    // Position 0.256 gives 25 of 100, and further reports up to the next whole step change
    // nothing, which spares the bar and the taskbar needless updates during frequent calls.
    if (FAnalyseFirstProgress || v != pbProgress->value()) {
        FAnalyseFirstProgress = false;
        pbProgress->setValue(v);
        pbProgress->setToolTip(QString("%1%").arg(static_cast<int>(std::trunc(p * 100))));
        ReportTaskbarProgressValue(v);
    }
}

// During a pause the clock stands still at the moment the pause began, so the paused time does not
// count as work.
double TfrStatusBar::ElapsedMs() const
{
    const double Now = FPausedAtMs >= 0 ? FPausedAtMs : SteadyNowMs();
    return Now - FAnalyseStartMs;
}

void TfrStatusBar::TimeRemainingTick()
{
    if (!FAnalysing)
        return;
    const std::int64_t r = RemainingSeconds(ElapsedMs(), FAnalysePosition);
    // Too early for an estimate: the waiting caption stays and the next attempt follows in a
    // second. The timer has to be restarted here as well, or the estimate would never appear.
    if (r < 0) {
        tmrTimeRemaining->start(1000);
        return;
    }
    lblTimeRemainingCaption->setText(Q(Lang_StatusBar[38]));
    lblTimeRemainingValue->setText(Q(FormatRemainingTime(r)));
    lblTimeRemainingValue->show();
    tmrTimeRemaining->start(NextRemainingInterval(r) * 1000);
}

void TfrStatusBar::TimePause()
{
    // A second pause is ignored, as it would move the start of the pause forward and count the
    // time in between as work.
    if (!FAnalysing || FPausedAtMs >= 0)
        return;
    FPausedAtMs = SteadyNowMs();
    tmrTimeRemaining->stop();
}

void TfrStatusBar::TimeContinue()
{
    if (!FAnalysing || FPausedAtMs < 0)
        return;
    // Shifts the start by the length of the pause. Started at 1000, paused at 5000 and continued
    // at 9000, the start becomes 5000, and the elapsed time is 4000 ms again, just as when the
    // pause began.
    FAnalyseStartMs += SteadyNowMs() - FPausedAtMs;
    FPausedAtMs = -1;
    tmrTimeRemaining->start(1000);
}
