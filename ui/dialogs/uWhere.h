// "Where Are My Files": four numbered advice blocks (the folder tree, the
// lost-and-found folder, the deep-scan results, the file search), each with
// a picture, a heading, a text and, where it applies now, a link. A link
// closes the dialog and tells the caller which block was chosen.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

enum class TWhereType { wtFolders, wtLostAndFound, wtDeepAnalyse, wtFindFile };
using TWhereGet = std::function<bool()>;

class TfWhere : public QDialog {
    Q_OBJECT
public:
    struct TInfoBlock {
        TWhereType WhereType = TWhereType::wtFolders;
        QWidget* pnMain = nullptr;
        QWidget* pnText = nullptr;
        QWidget* pnSelect = nullptr;
        QLabel* imgMain = nullptr;
        QLabel* lblHeader = nullptr;
        QLabel* lblText = nullptr;
        QLabel* lblSelect = nullptr;
    };

    explicit TfWhere(QWidget* AParent = nullptr);

    TWhereGet FOnGetLostAndFound, FOnGetDeepAnalyse, FOnGetFindFile;
    const std::vector<TInfoBlock>& InfoBlocks() const { return FInfoBlocks; }
    TWhereType WhereAction() const { return FWhereAction; }
    // Shows each block's link exactly when its question answers True.
    void UpdateBlocks();
    void ApplyLanguage();
    // A click on the link of a block.
    void SelectClick(TWhereType AType);

    QLabel* lblHeader = nullptr;
    QScrollArea* sbMain = nullptr;
    QCheckBox* cbDontShow = nullptr;
    QPushButton* btnOk = nullptr;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void done(int AResult) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void AddInfoBlock(TWhereType AType, int APosition);
    std::vector<TInfoBlock> FInfoBlocks;
    TWhereType FWhereAction = TWhereType::wtFolders;
};

// Shows the dialog modally; wtFolders when closed without a link, on any
// error, or when a dialog is open already.
TWhereType ShowWhere(const TWhereGet& AOnGetLostAndFound, const TWhereGet& AOnGetDeepAnalyse,
                     const TWhereGet& AOnGetFindFile, QWidget* AParent = nullptr);
// The dialog while it is open (nullptr otherwise).
TfWhere* WhereDialog();
