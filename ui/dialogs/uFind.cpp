/*
 * Tests file entries against search criteria and runs the modal dialog that collects those
 * criteria. Pressing Find stores the controls twice: in the Find... setting variables, from which
 * the next dialog is loaded, and in the global FilledData, which the one-argument
 * FileMatchesFindCriteria reads for each entry. Names are compared as code points, so that ? in a
 * mask takes one character even outside ASCII. Dates are day counts in local time, with the time
 * of day as the fraction.
 */
#include "ui/dialogs/uFind.h"

#include "core/e_uFiles.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

TFilledData FilledData;

namespace {

// Points at the stack object inside ShowFind, so it must be null again before that object is gone.
TfFind* GFindDialog = nullptr;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Keeps the case, where UpperCaseOf folds it. QString holds a character above U+FFFF as two units;
// here it is one element.
std::u32string Ucs4(const std::string& AText)
{
    // Plain ASCII needs no conversion table.
    bool ascii = true;
    // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
    // and pass as ASCII.
    for (const unsigned char c : AText)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return std::u32string(AText.begin(), AText.end());
    const QList<uint> units = QString::fromStdString(AText).toUcs4();
    return std::u32string(units.begin(), units.end());
}

constexpr double kMsPerDay = 86400000.0;

// Day 0 is 30 December 1899, so 1 January 1900 gives 2.
TDateTime FromQDate(const QDate& ADate) { return double(QDate(1899, 12, 30).daysTo(ADate)); }

}  // namespace

// Both sides of a case-blind comparison must come through here, because upper case can change the
// length: "ß" becomes "SS".
std::u32string UpperCaseOf(const std::string& AText)
{
    bool ascii = true;
    for (const unsigned char c : AText)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::u32string out(AText.begin(), AText.end());
        for (char32_t& c : out)
            if (c >= 'a' && c <= 'z')
                c -= 'a' - 'A';
        return out;
    }
    const QList<uint> units = QString::fromStdString(AText).toUpper().toUcs4();
    return std::u32string(units.begin(), units.end());
}

// Walks name and mask together and remembers only the last star. "xaab" against "*ab": the star
// first takes nothing, then "x"; "a" fits but "b" meets the second "a", so the star takes "xa" and
// "ab" fits the rest.
bool MatchesMask(const std::u32string& AName, const std::u32string& AMask)
{
    // Greedy matching with one back-track point for the last star: linear
    // in practice, never exponential.
    std::size_t n = 0, m = 0, star = std::u32string::npos, mark = 0;
    while (n < AName.size()) {
        if (m < AMask.size() && (AMask[m] == U'?' || AMask[m] == AName[n])) {
            ++n;
            ++m;
        } else if (m < AMask.size() && AMask[m] == U'*') {
            // The star starts out matching nothing; mark is where the text after it begins.
            star = m++;
            mark = n;
        } else if (star != std::u32string::npos) {
            // On a mismatch the last star takes one more character, and the mask after it is tried
            // again from there.
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // With the name used up, only stars may be left, since they can match nothing: "a*" fits "a",
    // "a?" does not.
    while (m < AMask.size() && AMask[m] == U'*')
        ++m;
    return m == AMask.size();
}

std::int64_t ReadSizeValue(const std::string& AText)
{
    std::size_t a = 0, b = AText.size();
    while (a < b && (AText[a] == ' ' || AText[a] == '\t'))
        ++a;
    while (b > a && (AText[b - 1] == ' ' || AText[b - 1] == '\t'))
        --b;
    if (a == b)
        return 0;
    std::int64_t value = 0;
    for (std::size_t i = a; i < b; ++i) {
        // One character that is no digit makes the whole text 0, so "12x", "-5" and "1.5" give 0
        // and not a leading part.
        if (AText[i] < '0' || AText[i] > '9')
            return 0;
        const int digit = AText[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. After
        // 922337203685477580 a 7 still fits and gives exactly the maximum; an 8 returns the
        // maximum at once.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

TDateTime NowAsDateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The fraction comes from the wall clock, so 18:00 gives .75.
    return FromQDate(now.date()) + double(now.time().msecsSinceStartOfDay()) / kMsPerDay;
}

// The criteria are joined by "and": the first one that fails rejects the entry, and those behind
// Advanced are looked at only when it is set. C.UpperText must already hold UpperCaseOf(C.Text),
// as btnFindClick sets it; the case-blind test does not work it out again. An exception counts as
// no match, so one bad entry does not end a scan.
bool FileMatchesFindCriteria(const TFileInfo& AFileInfo, const TFilledData& C, TDateTime ANow)
{
    try {
        if (TFiles::IsDeepAnalyse(AFileInfo) || TFiles::IsLostAndFound(AFileInfo))
            return false;
        // An empty text skips the name test, so every name passes it.
        if (!C.Text.empty()) {
            const std::u32string name = C.CaseSensitive ? Ucs4(AFileInfo.strName) : UpperCaseOf(AFileInfo.strName);
            const std::u32string text = C.CaseSensitive ? Ucs4(C.Text) : C.UpperText;
            // WholeWords means the whole name, with no mask: "report" does not match "report.txt".
            // Otherwise a part of the name is enough, or a mask that covers all of it: "rep" and
            // "*.txt" both find "report.txt", while "ep*" does not, as a mask is tied to the start
            // of the name.
            if (C.WholeWords) {
                if (name != text)
                    return false;
            } else if (name.find(text) == std::u32string::npos && !MatchesMask(name, text)) {
                return false;
            }
        }
        if (!C.Advanced)
            return true;
        if (AFileInfo.Atributes.blnHidden && !C.Hidden)
            return false;
        if (AFileInfo.Atributes.blnSystem && !C.System)
            return false;
        // A size filter drops every folder. The limit is turned from kilobytes into bytes, 10
        // becoming 10240, and is compared with the maximum before the multiplication so that the
        // product cannot overflow.
        if (C.Size) {
            if (AFileInfo.blnFolder)
                return false;
            const std::int64_t size = AFileInfo.aSize;
            // A limit too large for bytes stands for the largest size.
            const std::int64_t limit = C.SizeValue > std::numeric_limits<std::int64_t>::max() / 1024
                                           ? std::numeric_limits<std::int64_t>::max()
                                           : C.SizeValue * 1024;
            // The classes work in bytes. Exactly 102400 fits both stSmall and stNotBig, and
            // exactly 1048576 is still stNotBig, since stBig starts one byte above FindBigFrom.
            switch (C.SizeType) {
            case TSizeType::stSmall:
                if (size > 102400)
                    return false;
                break;
            case TSizeType::stNotBig:
                if (size < 102400 || size > 1048576)
                    return false;
                break;
            case TSizeType::stBig:
                if (size <= FindBigFrom)
                    return false;
                break;
            case TSizeType::stSpecify:
                // Both limits include the value itself; a SizeSpecify other than 0 or 1 sets none.
                if (C.SizeSpecify == 0 && size < limit)
                    return false;
                if (C.SizeSpecify == 1 && size > limit)
                    return false;
                break;
            }
        }
        if (C.Date) {
            const TTimeStamp& t = AFileInfo.TimeStamp;
            const TDateTime chosen = C.DateCreated == 0 ? t.dtCreated : C.DateCreated == 1 ? t.dtModified : t.dtAccessed;
            // Without this a NaN time would pass dtSpecify, where both comparisons with NaN are
            // false.
            if (!std::isfinite(chosen))
                return false;
            // An unset time counts as long ago.
            const double day = chosen == 0 ? -1e9 : std::floor(chosen);
            // The entry's day is whole while ANow keeps its time of day. With ANow 45000.75, day
            // 44994 is 6.75 away and counts as last week, and day 44993 at 7.75 does not. The
            // absolute value lets times in the near future match too.
            const double distance = std::fabs(day - ANow);
            switch (C.DateType) {
            case TDateType::dtLastWeek:
                if (!(distance < 7))
                    return false;
                break;
            case TDateType::dtLastMonth:
                // An average month, 365.25 / 12 days.
                if (!(distance < 30.4375))
                    return false;
                break;
            case TDateType::dtLastYear:
                if (!(distance < 365.25))
                    return false;
                break;
            case TDateType::dtSpecify:
                // Both ends are included: day has lost its time, so a file stamped 23:59 on the
                // last day still matches. With DateFrom after DateTo nothing does.
                if (day < C.DateFrom || day > C.DateTo)
                    return false;
                break;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// To measure a long scan from a single moment, take FindCriteriaNow once and call the
// three-argument form instead.
bool FileMatchesFindCriteria(const TFileInfo& AFileInfo)
{
    // The clock is read only when a date is asked for: reading local time
    // costs more than the whole test of a name.
    return FileMatchesFindCriteria(AFileInfo, FilledData, FindCriteriaNow(FilledData));
}

// The 0 is never used in a comparison, because FileMatchesFindCriteria reads ANow only under the
// same two conditions.
TDateTime FindCriteriaNow(const TFilledData& ACriteria)
{
    return ACriteria.Advanced && ACriteria.Date ? NowAsDateTime() : 0;
}

std::string GetFindText() { return FilledData.Text; }

// ---- The dialog -------------------------------------------------------------

TfFind::TfFind(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fFind");
    setWindowTitle(Q(Lang_FindFile[0].empty() ? std::string("Find File") : Lang_FindFile[0]));
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel(Q(Lang_FindFile[3]), this));
    cmbText = new QComboBox(this);
    cmbText->setObjectName("cmbText");
    cmbText->setEditable(true);
    // Enter must not add the raw text to the list; btnFindClick adds it to the history after
    // trimming.
    cmbText->setInsertPolicy(QComboBox::NoInsert);
    column->addWidget(cmbText);
    cbCaseSensitive = new QCheckBox(Q(Lang_FindFile[4]), this);
    cbWholeWords = new QCheckBox(Q(Lang_FindFile[5]), this);
    column->addWidget(cbCaseSensitive);
    column->addWidget(cbWholeWords);
    btnAdvanced = new QPushButton(this);
    btnAdvanced->setObjectName("btnAdvanced");
    // An auto-default button takes over Enter while it has the focus; turned off here and for Help
    // and Cancel, Enter stays with Find.
    btnAdvanced->setAutoDefault(false);
    auto* advancedRow = new QHBoxLayout();
    advancedRow->addStretch(1);
    advancedRow->addWidget(btnAdvanced);
    column->addLayout(advancedRow);
    bvlAdvanced = new QFrame(this);
    bvlAdvanced->setFrameShape(QFrame::HLine);
    column->addWidget(bvlAdvanced);

    gbProperties = new QGroupBox(this);
    auto* props = new QVBoxLayout(gbProperties);
    cbHidden = new QCheckBox(Q(Lang_FindFile[6]), gbProperties);
    cbSystem = new QCheckBox(Q(Lang_FindFile[7]), gbProperties);
    props->addWidget(cbHidden);
    props->addWidget(cbSystem);
    column->addWidget(gbProperties);

    gbSize = new QGroupBox(this);
    auto* size = new QGridLayout(gbSize);
    cbSize = new QCheckBox(Q(Lang_FindFile[8]), gbSize);
    size->addWidget(cbSize, 0, 0, 1, 3);
    for (int i = 0; i < 4; ++i) {
        // Radio buttons exclude each other within one parent, so the size and date sets need their
        // own group boxes. The last row spans a single column to leave room for the limit's two
        // fields.
        rbtnSize[i] = new QRadioButton(Q(Lang_FindFile[9 + i]), gbSize);
        size->addWidget(rbtnSize[i], 1 + i, 0, 1, i == 3 ? 1 : 3);
    }
    cmbAtLeast = new QComboBox(gbSize);
    cmbAtLeast->addItems({Q(Lang_FindFile[13]), Q(Lang_FindFile[14])});
    edSize = new QSpinBox(gbSize);
    edSize->setObjectName("edSize");
    // The limit ends at 32767 KB, just under 32 MB. A larger stored setting is cut to this by
    // setValue.
    edSize->setRange(0, 32767);
    edSize->setGroupSeparatorShown(false);
    size->addWidget(cmbAtLeast, 4, 1);
    size->addWidget(edSize, 4, 2);
    column->addWidget(gbSize);

    gbDate = new QGroupBox(this);
    auto* date = new QGridLayout(gbDate);
    cbDate = new QCheckBox(Q(Lang_FindFile[15]), gbDate);
    cmbCreated = new QComboBox(gbDate);
    cmbCreated->addItems({Q(Lang_FindFile[16]), Q(Lang_FindFile[17]), Q(Lang_FindFile[18])});
    date->addWidget(cbDate, 0, 0);
    date->addWidget(cmbCreated, 0, 1, 1, 3);
    for (int i = 0; i < 4; ++i) {
        rbtnDate[i] = new QRadioButton(Q(Lang_FindFile[19 + i]), gbDate);
        date->addWidget(rbtnDate[i], 1 + i, 0, 1, 4);
    }
    lblFrom = new QLabel(Q(Lang_FindFile[23]), gbDate);
    lblTo = new QLabel(Q(Lang_FindFile[24]), gbDate);
    // The two dates are not among the settings, so each new dialog starts with both on today.
    dtpFrom = new QDateEdit(QDate::currentDate(), gbDate);
    dtpTo = new QDateEdit(QDate::currentDate(), gbDate);
    dtpFrom->setCalendarPopup(true);
    dtpTo->setCalendarPopup(true);
    date->addWidget(lblFrom, 5, 0);
    date->addWidget(dtpFrom, 5, 1);
    date->addWidget(lblTo, 5, 2);
    date->addWidget(dtpTo, 5, 3);
    column->addWidget(gbDate);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout();
    btnHelp = new QPushButton(Q(Lang_e_Controls[2]), this);
    btnFind = new QPushButton(Q(Lang_e_Controls[15]), this);
    btnFind->setObjectName("btnFind");
    btnCancel = new QPushButton(Q(Lang_e_Controls[1]), this);
    btnFind->setDefault(true);
    btnHelp->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnHelp);
    buttons->addStretch(1);
    buttons->addWidget(btnFind);
    buttons->addWidget(btnCancel);
    column->addLayout(buttons);

    connect(btnAdvanced, &QPushButton::clicked, this, [this] { SetAdvanced(!FAdvanced); });
    connect(btnFind, &QPushButton::clicked, this, [this] { btnFindClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic("using_search.htm"); });
    // toggled also fires when code changes a button, so the enabled states follow LoadControls as
    // well as the user.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{cbSize, cbDate, rbtnSize[0], rbtnSize[1],
                                                                      rbtnSize[2], rbtnSize[3], rbtnDate[0],
                                                                      rbtnDate[1], rbtnDate[2], rbtnDate[3]})
        connect(b, &QAbstractButton::toggled, this, [this] { UpdateEnabled(); });
    // Must come last, as it sets nearly all the controls created above.
    LoadControls();
}

// Also called from the constructor, before the dialog is on the screen; the move at the end is
// then skipped.
void TfFind::SetAdvanced(bool AValue)
{
    FAdvanced = AValue;
    btnAdvanced->setText(Q(Lang_FindFile[AValue ? 2 : 1] + (AValue ? " <<" : " >>")));
    gbProperties->setVisible(AValue);
    gbSize->setVisible(AValue);
    gbDate->setVisible(AValue);
    adjustSize();
    // Grown near the bottom of the screen, the dialog moves up so that its
    // buttons stay on it.
    if (isVisible())
        if (const QScreen* S = screen()) {
            // With the room ending at 1039 and the frame at 1100, Over is 61 and a dialog at y 500
            // moves to 439. The room's top is the limit, so a dialog taller than the screen keeps
            // its title bar in view.
            const QRect Room = S->availableGeometry();
            const int Over = frameGeometry().bottom() - Room.bottom();
            if (Over > 0)
                move(x(), std::max(Room.top(), y() - Over));
        }
}

// Works in two steps: the check box enables its radio buttons, and the fourth of them enables the
// detail fields. Disabled controls keep their values, and StoreControls saves those too.
void TfFind::UpdateEnabled()
{
    for (QRadioButton* r : rbtnSize)
        r->setEnabled(cbSize->isChecked());
    const bool limit = cbSize->isChecked() && rbtnSize[3]->isChecked();
    cmbAtLeast->setEnabled(limit);
    edSize->setEnabled(limit);
    cmbCreated->setEnabled(cbDate->isChecked());
    for (QRadioButton* r : rbtnDate)
        r->setEnabled(cbDate->isChecked());
    const bool dates = cbDate->isChecked() && rbtnDate[3]->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lblFrom, lblTo, dtpFrom, dtpTo})
        w->setEnabled(dates);
}

void TfFind::LoadControls()
{
    cmbText->clear();
    cmbText->setEditText(Q(FindSearchText));
    cbCaseSensitive->setChecked(FindCaseSensitive);
    cbWholeWords->setChecked(FindWholeWords);
    cbHidden->setChecked(FindHiddenFiles);
    cbSystem->setChecked(FindSystemFiles);
    cbSize->setChecked(FindBySize);
    // A stored index outside the array falls back to the first button; the date type and the date
    // choice below are guarded the same way.
    rbtnSize[FindSizeType >= 0 && FindSizeType < 4 ? FindSizeType : 0]->setChecked(true);
    cmbAtLeast->setCurrentIndex(FindSizeAtLeast == 1 ? 1 : 0);
    edSize->setValue(FindSizeSpecify);
    cbDate->setChecked(FindByDate);
    cmbCreated->setCurrentIndex(FindDateCreated >= 0 && FindDateCreated < 3 ? FindDateCreated : 0);
    rbtnDate[FindDateType >= 0 && FindDateType < 4 ? FindDateType : 0]->setChecked(true);
    SetAdvanced(FindAdvanced);
    // toggled fires only on a change, so a box loaded with the state it already had would not
    // refresh the fields that depend on it.
    UpdateEnabled();
}

// Saves the values of switched-off groups too, so they return next time. btnFindClick relies on
// FindSizeType and FindDateType being fresh after this call.
void TfFind::StoreControls()
{
    FindAdvanced = FAdvanced;
    FindSearchText = cmbText->currentText().toStdString();
    FindCaseSensitive = cbCaseSensitive->isChecked();
    FindWholeWords = cbWholeWords->isChecked();
    FindHiddenFiles = cbHidden->isChecked();
    FindSystemFiles = cbSystem->isChecked();
    FindBySize = cbSize->isChecked();
    for (int i = 0; i < 4; ++i)
        if (rbtnSize[i]->isChecked())
            FindSizeType = i;
    FindSizeAtLeast = cmbAtLeast->currentIndex();
    FindSizeSpecify = edSize->value();
    FindByDate = cbDate->isChecked();
    FindDateCreated = cmbCreated->currentIndex();
    for (int i = 0; i < 4; ++i)
        if (rbtnDate[i]->isChecked())
            FindDateType = i;
}

void TfFind::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    cmbText->setFocus();
}

void TfFind::btnFindClick()
{
    const QString text = cmbText->currentText().trimmed();
    // The trimmed text goes back into the field first, because the history and StoreControls both
    // read it from there.
    cmbText->setEditText(text);
    AddComboBoxHistory(cmbText);
    StoreControls();
    // Filled in a local copy and assigned at the end, so an exception midway leaves the previous
    // criteria whole.
    TFilledData d;
    d.Text = text.toStdString();
    d.UpperText = UpperCaseOf(d.Text);
    d.CaseSensitive = cbCaseSensitive->isChecked();
    d.WholeWords = cbWholeWords->isChecked();
    d.Advanced = FAdvanced;
    d.Hidden = cbHidden->isChecked();
    d.System = cbSystem->isChecked();
    d.Size = cbSize->isChecked();
    // The radio buttons stand in the order of the enum, so the index that StoreControls has just
    // saved converts directly; DateType works the same way.
    d.SizeType = static_cast<TSizeType>(FindSizeType);
    d.SizeSpecify = cmbAtLeast->currentIndex();
    d.SizeValue = ReadSizeValue(edSize->cleanText().toStdString());
    d.Date = cbDate->isChecked();
    d.DateCreated = cmbCreated->currentIndex();
    d.DateType = static_cast<TDateType>(FindDateType);
    d.DateFrom = FromQDate(dtpFrom->date());
    d.DateTo = FromQDate(dtpTo->date());
    FilledData = d;
    accept();
}

TfFind* FindDialog() { return GFindDialog; }

int ShowFind(const std::string& AFolderCaption, QWidget* AParent)
{
    // exec runs its own event loop, from which a second call can arrive; it is answered as a
    // Cancel and the open dialog stays.
    if (GFindDialog)
        return 2;
    try {
        TfFind dialog(AParent);
        GFindDialog = &dialog;
        dialog.setWindowTitle(Q(FormatLangText(Lang_FindFile[25], {AFolderCaption})));
        SaveRestoreFormPosition(&dialog, true);
        const int result = dialog.exec() == QDialog::Accepted ? 1 : 2;
        SaveRestoreFormPosition(&dialog, false);
        // Cleared while the dialog still exists, so FindDialog cannot return a destroyed one.
        GFindDialog = nullptr;
        return result;
    } catch (...) {
        GFindDialog = nullptr;
        return 2;
    }
}
