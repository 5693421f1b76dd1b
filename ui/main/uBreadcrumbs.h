// The address bar: the path of the selected folder as a row of crumbs,
// each with a drop-down of its level's children, and, after a click on the
// free area, an editable line with the history of visited paths. The bar
// knows nothing of the tree: it receives elements (caption, image, opaque
// pointer) and reports the element or the typed path the user chose.
#pragma once

#include <QFrame>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QToolButton;
class QTimer;
class TImageList;

enum class TCrumbType { ctBack, ctArrow, ctText, ctTextArrow };
enum class TCrumbState { csNormal, csHot, csButtonPressed, csArrowPressed };

struct TCrumbElement {
    std::string Caption;
    int ImageIndex = -1;
    const void* Data = nullptr;
};
using TCrumbElements = std::vector<TCrumbElement>;

// Width of the arrow part of a crumb.
constexpr int CrumbArrowWidth = 14;

// A crumb's width for a caption of ATextPixels pixels: the text part (text
// + 8 for the text types) plus the arrow part, at most AMaxWidth.
int CrumbWidth(TCrumbType AType, int ATextPixels, int AMaxWidth);

// Which crumbs a bar of AAvailable pixels shows. ANaturalWidths are the
// widths of crumbs 1..n as their captions want them; crumb 0 (the leading
// arrow) takes ACrumb0Width. From the last crumb back, each takes what is
// left; the last one is always shown (cut to what is left), the others only
// while they fit whole; once one does not fit it and all before it are
// hidden.
struct TCrumbLayout {
    std::vector<bool> Visible;   // crumbs 1..n
    std::vector<int> Widths;     // their widths (0 when hidden)
    std::vector<int> MaxWidths;  // their MaxWidth
    bool AllVisible = true;      // crumb 0 is then ctArrow, else ctBack
};
TCrumbLayout LayoutCrumbs(int AAvailable, int ACrumb0Width, const std::vector<int>& ANaturalWidths);

class TfrBreadcrumb : public QWidget {
    Q_OBJECT
public:
    explicit TfrBreadcrumb(QWidget* AParent);

    QString Caption() const { return FCaption; }
    int ImageIndex() const { return FImageIndex; }
    const void* Data() const { return FData; }
    TCrumbType CrumbType() const { return FCrumbType; }
    TCrumbState CrumbState() const { return FCrumbState; }
    int MaxWidth() const { return FMaxWidth; }
    void SetCrumbState(TCrumbState AState);
    void SetCrumbType(TCrumbType AType);
    void SetMaxWidth(int AWidth);
    void UpdateData(const QString& ACaption, int AImageIndex, const void* AData, TCrumbType AType, int AMaxWidth);
    // The width the caption wants, without the MaxWidth limit.
    int NaturalWidth() const;
    // The part that acts as a button (left of it) and not as the arrow.
    int TextPartWidth() const;
    bool HasArrow() const { return FCrumbType != TCrumbType::ctText; }
    // Draws it focused (the keyboard focus of the bar).
    void SetFocusHighlight(bool AOn);

    std::function<void(TfrBreadcrumb*)> OnArrowMouseDown, OnButtonMouseDown, OnButtonMouseUp, OnMouseEnter,
        OnMouseLeave;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void AdjustWidth();
    QString FCaption;
    int FImageIndex = -1;
    const void* FData = nullptr;
    TCrumbType FCrumbType = TCrumbType::ctArrow;
    TCrumbState FCrumbState = TCrumbState::csNormal;
    int FMaxWidth = 10000;
    bool FFocusHighlight = false;
};

class TfrBreadcrumbs : public QFrame {
    Q_OBJECT
public:
    explicit TfrBreadcrumbs(QWidget* AOwner);
    ~TfrBreadcrumbs() override;

    void SetPath(const TCrumbElements& AElements, const std::string& AEditPath, bool AShowLastArrow);
    void DeleteFromHistory(const void* AData);
    void ClearHistory();
    void UpdateLanguage();
    void ChangeLanguage();
    void SetImages(const TImageList* AImages);
    void SetEditMode(bool AValue);
    bool EditMode() const;
    // Enter in the edit line: the typed text, as typed, to OnGoToPath.
    void GoToTypedPath();
    // The crumb drop-down (blocks until it closes).
    void ShowChildPopup(TfrBreadcrumb* ACrumb);

    // Crumb 0 is the leading crumb; crumb i + 1 shows element i.
    const std::vector<TfrBreadcrumb*>& Crumbs() const { return FObjects; }
    QComboBox* cbMain = nullptr;
    QLabel* imgMain = nullptr;
    QWidget* pnMain = nullptr;
    QWidget* pnObjects = nullptr;
    QToolButton* sbDropDown = nullptr;
    QToolButton* sbGoto = nullptr;
    QToolButton* sbRefresh = nullptr;
    QTimer* tmrSetPath = nullptr;
    // The open drop-down (a list: a level may have many thousand children).
    QListWidget* pmMain = nullptr;
    int FocusControl() const { return FFocusControl; }
    // How often the crumbs were applied (tests count redraws).
    int AppliedCount() const { return FAppliedCount; }

    std::function<void(const void* AData, std::string& ACaption)> OnGetElementCaption;
    std::function<void(const void* AData, TCrumbElements& AElements)> OnGetChildElements;
    std::function<void(const void* AData)> OnGoToElement;
    std::function<void(const std::string& APath)> OnGoToPath;
    std::function<void()> OnRefresh;
    // Milliseconds of a steady clock (tests give their own).
    std::function<std::int64_t()> OnGetNow;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void focusInEvent(QFocusEvent* AEvent) override;
    void focusOutEvent(QFocusEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;

private:
    std::int64_t Now() const;
    void ApplyElements(const TCrumbElements& AElements);
    void LayoutCrumbs();
    void AddToHistory(const TCrumbElements& AElements, const std::string& AEditPath);
    void DrawFocus();
    void SetHot(TfrBreadcrumb* ACrumb);
    void GoToFocused();
    void MoveFocus(int ADelta);
    void UpdateGoButton();
    TfrBreadcrumb* NewCrumb();
    QPixmap Image(int AIndex) const;
    bool AnyPressed() const;

    std::vector<TfrBreadcrumb*> FObjects;
    const TImageList* FImageList = nullptr;
    std::string FEditPath;
    bool FShowLastArrow = false;
    int FFocusControl = -1;
    TfrBreadcrumb* FLastPopupSender = nullptr;
    std::int64_t FLastPopupClosedTime = -1000;
    std::int64_t FLastUpDownTime = -1000;
    std::int64_t FLastSetPath = -1000000;
    TCrumbElements FNextElements;
    int FAppliedCount = 0;
    bool FPopupOpen = false;
};
