// The flat tab strip above the main window's content. Each tab is a small
// picture the strip paints itself: the active tab open toward the content
// below, the others with borders, a hover colour under the mouse and a
// dotted focus frame when the strip was reached with the keyboard.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QKeyEvent;

class TfrTabControl : public QWidget {
    Q_OBJECT
public:
    explicit TfrTabControl(QWidget* AOwner);
    ~TfrTabControl() override;

    class TTabImage;
    struct TTabButton {
        TTabImage* Image = nullptr;  // owned by the strip
        QString Caption;
    };

    void AddButtons(const std::vector<QString>& ACaptions);
    void AddButton(const QString& ACaption);
    void RenameButtons(const std::vector<QString>& ACaptions);
    int ActiveTab() const { return FActiveTab; }
    void SetActiveTab(int AValue);
    int TabCount() const { return static_cast<int>(FTabButtons.size()); }
    QString Caption(int AIndex) const;
    // The picture of tab AIndex as last drawn (tests).
    QPixmap TabPicture(int AIndex) const;
    // Keyboard handling for the main window; true when the key was used.
    bool AppMessage(const QKeyEvent& AKey);
    // Clicks tab AIndex as the mouse does.
    void ClickTab(int AIndex);
    void SetHoverTab(int AIndex);
    void SetAppActive(bool AActive);

    QWidget* pnMain;  // takes the focus with Tab
    std::function<void(int ActiveTab)> OnActiveTabChanged;

    QColor FActiveColor;
    QColor FHoverColor{0xD8, 0xEA, 0xF9};
    QColor FCaptionColor{0x1E, 0x39, 0x5B};
    QColor FPanelColor{0xF5, 0xF6, 0xF7};
    QColor FLineColor{0xD9, 0xD9, 0xD9};

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void paintEvent(QPaintEvent* AEvent) override;

private:
    void DrawTab(int AIndex);
    void DrawTabs();
    void SelectTabWrapped(int AValue);
    bool IsKeyboardActive() const;
    void FireActiveTabChanged();
    void LayoutTabs();

    std::vector<TTabButton> FTabButtons;
    int FActiveTab = -1;
    int FHoverTab = -1;
    bool FShowFocus = false;
    bool FAppActive = true;
};
