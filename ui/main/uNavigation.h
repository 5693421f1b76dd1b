// Back, Forward, recent pages and Up beside the address bar: the list of
// places visited in the folder tree, like a web browser's history. The
// history knows nothing of the tree: each entry carries a caption and an
// opaque pointer (the main window stores the tree node there).
#pragma once

#include <QFrame>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class QToolButton;

struct TNavElement {
    std::string Caption;
    const void* Data = nullptr;
};
using TNavElements = std::vector<TNavElement>;

// The history itself, oldest first, without any window.
class TNavHistory {
public:
    const TNavElements& Elements() const { return FElements; }
    int Current() const { return FCurrent; }
    int Count() const { return static_cast<int>(FElements.size()); }
    // Records a visit: the entries after the current one are dropped, the
    // place is appended unless the last entry already is it.
    void SetPath(const std::string& ACaption, const void* AData);
    // Removes every entry of a place, then any neighbour pair the removal
    // made equal, moving the current index along.
    void DeleteFromHistory(const void* AData);
    void Clear();
    // Moves the current index; False outside the history.
    bool SetCurrent(int AIndex);
    bool CanBack() const { return FCurrent > 0; }
    bool CanForward() const { return FCurrent >= 0 && FCurrent < Count() - 1; }
    // The entries a menu lists: from the current one + 9 down to - 9.
    std::vector<int> MenuIndices() const;
    void SetCaption(int AIndex, const std::string& ACaption);

private:
    TNavElements FElements;
    int FCurrent = -1;
};

class TfrNavigation : public QFrame {
    Q_OBJECT
public:
    explicit TfrNavigation(QWidget* AOwner);
    ~TfrNavigation() override;

    TNavHistory& History() { return FHistory; }
    bool Processing() const { return FProcessing; }

    // A visit (ignored while a jump of this frame is carried out).
    void SetPath(const std::string& ACaption, const void* AData);
    void DeleteFromHistory(const void* AData);
    void ClearHistory();
    // Back when enabled, else Up when enabled (the list's Backspace).
    void BackClicked();
    void ChangeLanguage();
    // Every entry's caption asked anew, then menus and buttons rebuilt.
    void UpdateLanguage();
    // The menu that receives Back, Forward, Up, a separator and the history.
    void SetMainMenuParentItem(QMenu* AMenu);
    QMenu* MainMenuParentItem() const { return FMainMenuParentItem; }
    void GoToIndex(int AIndex);
    // The recent-pages popup (blocks until it closes).
    void ShowHistoryPopup();

    QAction* actBack = nullptr;
    QAction* actForward = nullptr;
    QAction* actUp = nullptr;
    QToolButton* imgBack = nullptr;
    QToolButton* imgForward = nullptr;
    QToolButton* imgRecent = nullptr;
    QToolButton* imgUp = nullptr;
    QMenu* pmMain = nullptr;
    QTimer* tmrPopupClosed = nullptr;

    std::function<void(const void* AData, std::string& ACaption)> OnGetElementCaption;
    std::function<bool(std::string& AUpCaption)> OnGetUpEnabled;
    std::function<void(QPoint& APoint)> OnGetPopupPosition;
    std::function<void(const void* AData)> OnGoToElement;
    std::function<void()> OnGoUp;
    // Milliseconds of a steady clock (tests give their own).
    std::function<std::int64_t()> OnGetNow;
    // Whether the list shows search results (Back then returns to the
    // folder the search was made in).
    std::function<bool()> OnGetIsSearchResults;

    // Recent-pages press while its popup was just closed by that press.
    bool RecentPressIgnored() const;
    void RecentPressed();
    void UpdateActions();

private:
    void FillHistoryMenus();
    void ClearHistoryMenus();
    std::int64_t Now() const;

    TNavHistory FHistory;
    QMenu* FMainMenuParentItem = nullptr;
    std::vector<QAction*> FMainMenuItems;
    bool FLastPopupSelf = false;
    std::int64_t FLastPopupClosedTime = 0;
    bool FProcessing = false;
};
