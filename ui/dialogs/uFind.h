// The find dialog and its criteria: a part of a name or a name mask (with
// * and ?), case and whole-name matching, and behind "Advanced" the hidden
// and system entries, a size class or limit and a date window. The last
// Find's criteria stay in FilledData for the rest of the run; the
// dialog's controls are kept in the "Find" section of the settings.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "core/e_uFileInfo.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QFrame;

enum class TSizeType : std::uint8_t { stSmall, stNotBig, stBig, stSpecify };
enum class TDateType : std::uint8_t { dtLastWeek, dtLastMonth, dtLastYear, dtSpecify };

struct TFilledData {
    std::string Text;
    std::u32string UpperText;  // Text in Unicode upper case
    bool CaseSensitive = false;
    bool WholeWords = false;
    bool Advanced = false;
    bool Hidden = true;
    bool System = true;
    bool Size = false;
    TSizeType SizeType = TSizeType::stSmall;
    int SizeSpecify = 0;        // 0 at least, 1 at most
    std::int64_t SizeValue = 0;  // kilobytes of 1,024 bytes
    bool Date = false;
    int DateCreated = 0;  // 0 created, 1 modified, any other accessed
    TDateType DateType = TDateType::dtLastWeek;
    TDateTime DateFrom = 0, DateTo = 0;
};

extern TFilledData FilledData;

// Sizes above this count as big: the caption says "more than 1 MB", and so
// every size falls in a class.
inline constexpr std::int64_t FindBigFrom = 1048576;

// Whether the name fits AMask, where * stands for any run of characters and
// ? for one (code points, as given).
bool MatchesMask(const std::u32string& AName, const std::u32string& AMask);
// Unicode upper case of UTF-8 text, as code points.
std::u32string UpperCaseOf(const std::string& AText);
// The kilobyte text of the size field: 0 when it does not read as a number;
// a number too long for 64 bits reads as the largest.
std::int64_t ReadSizeValue(const std::string& AText);

// One entry against the criteria, ANow the present moment.
bool FileMatchesFindCriteria(const TFileInfo& AFileInfo, const TFilledData& ACriteria, TDateTime ANow);
// Against FilledData, now.
bool FileMatchesFindCriteria(const TFileInfo& AFileInfo);
// The moment the date criteria count from (0 when they ask for no date).
TDateTime FindCriteriaNow(const TFilledData& ACriteria);
std::string GetFindText();
// The present moment as the program's dates count it (local time).
TDateTime NowAsDateTime();

class TfFind : public QDialog {
    Q_OBJECT
public:
    explicit TfFind(QWidget* AParent = nullptr);

    QComboBox* cmbText = nullptr;
    QCheckBox* cbCaseSensitive = nullptr;
    QCheckBox* cbWholeWords = nullptr;
    QPushButton* btnAdvanced = nullptr;
    QFrame* bvlAdvanced = nullptr;
    QGroupBox* gbProperties = nullptr;
    QGroupBox* gbSize = nullptr;
    QGroupBox* gbDate = nullptr;
    QCheckBox* cbHidden = nullptr;
    QCheckBox* cbSystem = nullptr;
    QCheckBox* cbSize = nullptr;
    QRadioButton* rbtnSize[4] = {};
    QComboBox* cmbAtLeast = nullptr;
    QSpinBox* edSize = nullptr;
    QCheckBox* cbDate = nullptr;
    QComboBox* cmbCreated = nullptr;
    QRadioButton* rbtnDate[4] = {};
    QLabel* lblFrom = nullptr;
    QLabel* lblTo = nullptr;
    QDateEdit* dtpFrom = nullptr;
    QDateEdit* dtpTo = nullptr;
    QPushButton* btnFind = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

    bool Advanced() const { return FAdvanced; }
    void SetAdvanced(bool AValue);
    void btnFindClick();

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void UpdateEnabled();
    void LoadControls();
    void StoreControls();
    bool FAdvanced = false;
};

// Shows the dialog for the folder named AFolderCaption; 1 after Find, 2
// after Cancel or the close box (and at once while a dialog is open).
int ShowFind(const std::string& AFolderCaption, QWidget* AParent = nullptr);
// The open dialog, or nullptr.
TfFind* FindDialog();
