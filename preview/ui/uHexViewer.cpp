/*
 * Shows the bytes of a drive or file in a modal window with an encoding box, a go-to bar, a search
 * panel, a status bar and a tree of on-disk structures. The constructor builds and wires the
 * widgets; the first showEvent then loads the settings, opens the data and fills the panels. The
 * view and the search both read through ReadHexData. The go-to bar, the tree and search hits all
 * end in calls on HexViewer, whose signals feed the status bar. The tree's model reads the
 * window's Structure by reference, so Structure is built first and the model reset after it. A
 * search runs on the GUI thread and pumps events, with Searching as its stop flag.
 */
#include "preview/ui/uHexViewer.h"
#include "ui/dialogs/uProperties.h"
#include "core/e_uFiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QPainter>
#include <QAbstractItemModel>
#include <QVBoxLayout>

#include <algorithm>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "preview/ui/ATBinHex.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uBitmaps.h"
#include "ui/main/uObjectInfo.h"

namespace {

// The one open window, or null. It is not owned: ShowHexViewer keeps the window on its stack and
// sets this pointer only while the window runs.
TfHexViewer* fHexViewer = nullptr;

// A language text, or the window's own English text when the language
// file has none.
QString Text(const std::string& ALang, const char* ADefault)
{
    return ALang.empty() ? QString::fromUtf8(ADefault) : QString::fromStdString(ALang);
}

// Puts the values into the "%s" places from left to right: "%s of %s" with 12 and 2048 gives "12
// of 2048". Values left over are dropped and places left over stay as they are. Each search starts
// again from the beginning of the text, so a value that itself holds "%s" would take the next
// value.
QString FormatPattern(const QString& APattern, const QStringList& AValues)
{
    QString out = APattern;
    for (const QString& v : AValues) {
        const int at = out.indexOf(QStringLiteral("%s"));
        if (at < 0)
            break;
        out.replace(at, 2, v);
    }
    return out;
}

QString Whole(std::int64_t AValue)
{
    return QString::fromStdString(FormatNumber(AValue));
}

}  // namespace

// The structure panel's rows as a lazy two-level model: a root row's
// internal id is 0, a child's the root's index + 1.
class TStructureModel : public QAbstractItemModel {
public:
    // Keeps a reference only, so the structure must outlive the model. The window holds it as a
    // member and is the model's parent.
    explicit TStructureModel(THexViewerStructure& AStructure, QObject* AParent)
        : QAbstractItemModel(AParent), FStructure(AStructure)
    {
    }
    // Must run after each rebuild of the structure, because the counts here and the rows a view
    // has cached describe the old one. Each root starts with at most FetchRows children shown; a
    // root of 450,000 starts with 200,000, a root of 30 with all 30.
    void Reset()
    {
        beginResetModel();
        FFetched.assign(static_cast<std::size_t>(std::max(FStructure.RootCount(), 0)), 0);
        for (std::size_t r = 0; r < FFetched.size(); ++r)
            FFetched[r] = std::min<std::int64_t>(FStructure.ChildCount(static_cast<int>(r)), FetchRows);
        endResetModel();
    }
    // A root's children come in steps of FetchRows as the view reaches the
    // last one shown: the view lays out an entry per child it knows, and a
    // file's fragment can have millions.
    static constexpr std::int64_t FetchRows = 200000;
    // The number of children the view has been told of, which may be less than ChildCount. A root
    // number out of range gives 0, so a stale index is harmless to the callers.
    std::int64_t Fetched(int ARoot) const
    {
        return ARoot >= 0 && static_cast<std::size_t>(ARoot) < FFetched.size() ? FFetched[static_cast<std::size_t>(ARoot)]
                                                                              : 0;
    }
    // Asks the structure for the real count, not the fetched one. Only column 0 of a root row can
    // have children, in step with rowCount; views expect both to agree.
    bool hasChildren(const QModelIndex& AParent) const override
    {
        if (!AParent.isValid())
            return FStructure.RootCount() > 0;
        return AParent.internalId() == 0 && AParent.column() == 0 && FStructure.ChildCount(AParent.row()) > 0;
    }
    bool canFetchMore(const QModelIndex& AParent) const override
    {
        if (!AParent.isValid() || AParent.internalId() != 0)
            return false;
        return Fetched(AParent.row()) < FStructure.ChildCount(AParent.row());
    }
    // Announces the next step to the view. With 450,000 children the first call inserts rows
    // 200,000 to 399,999 and the second 400,000 to 449,999, after which canFetchMore answers
    // false.
    void fetchMore(const QModelIndex& AParent) override
    {
        if (!canFetchMore(AParent))
            return;
        const auto r = static_cast<std::size_t>(AParent.row());
        const std::int64_t to = std::min(FFetched[r] + FetchRows, FStructure.ChildCount(AParent.row()));
        // The parent is moved to column 0, since rowCount gives children to that column alone. The
        // row numbers are inclusive, hence the minus one. FFetched may change only between the
        // begin and end calls, or the view would see a row count that does not match what was
        // announced.
        beginInsertRows(AParent.sibling(AParent.row(), 0), static_cast<int>(FFetched[r]), static_cast<int>(to - 1));
        FFetched[r] = to;
        endInsertRows();
    }
    // The root a row belongs to, whichever level it is on: a root row answers its own row, a child
    // with internal id 3 answers root 2.
    static int RootOf(const QModelIndex& AIndex) { return AIndex.internalId() == 0 ? AIndex.row() : static_cast<int>(AIndex.internalId()) - 1; }
    // The child's number within its root, or -1 for a root row. The structure's calls take this
    // pair of root and child, with -1 standing for the root itself.
    static std::int64_t ChildOf(const QModelIndex& AIndex) { return AIndex.internalId() == 0 ? -1 : AIndex.row(); }
    // Builds the ids that parent() decodes: child 5 of root 2 gets row 5 and id 3, and parent()
    // turns id 3 back into root row 2. The shift by one keeps 0 free to mark root rows. A child
    // asked for below another child gets an invalid index, which holds the tree to two levels.
    QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent) const override
    {
        if (ARow < 0 || AColumn < 0 || AColumn >= columnCount(AParent))
            return {};
        if (!AParent.isValid())
            return ARow < FStructure.RootCount() ? createIndex(ARow, AColumn, quintptr{0}) : QModelIndex();
        if (AParent.internalId() != 0)
            return {};
        return createIndex(ARow, AColumn, static_cast<quintptr>(AParent.row() + 1));
    }
    QModelIndex parent(const QModelIndex& AIndex) const override
    {
        if (!AIndex.isValid() || AIndex.internalId() == 0)
            return {};
        return createIndex(static_cast<int>(AIndex.internalId()) - 1, 0, quintptr{0});
    }
    // Reports fetched children rather than existing ones; this is what makes the view ask
    // canFetchMore for the rest. The result is capped because Qt counts rows in an int while the
    // structure counts in 64 bits.
    int rowCount(const QModelIndex& AParent) const override
    {
        if (!AParent.isValid())
            return FStructure.RootCount();
        if (AParent.internalId() != 0 || AParent.column() != 0)
            return 0;
        return static_cast<int>(std::min<std::int64_t>(Fetched(AParent.row()), INT32_MAX));
    }
    // A disk's volume list is one wide column painted by TVolumeRowDelegate; the other tables have
    // a name and a value column.
    int columnCount(const QModelIndex&) const override
    {
        return FStructure.TableState == TTableState::tsPhysical ? 1 : 2;
    }
    // Volume rows of a disk give no text here, as the delegate draws their lines itself. In the
    // other tables the text comes from the structure on each request, so nothing is cached that a
    // rebuild could leave behind.
    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        if (!AIndex.isValid())
            return {};
        const int root = RootOf(AIndex);
        const std::int64_t child = ChildOf(AIndex);
        if (ARole == Qt::DisplayRole || ARole == Qt::ToolTipRole) {
            if (FStructure.TableState == TTableState::tsPhysical)
                return ARole == Qt::ToolTipRole ? QVariant() : QVariant();
            return QString::fromStdString(FStructure.Text(root, child, AIndex.column()));
        }
        if (ARole == Qt::ForegroundRole) {
            // The warning colours come before the normal ones: a deleted record has its first
            // column in red, and a truncation row has its second column in a lightened shade of
            // the normal dark blue.
            if (AIndex.column() == 0 && FStructure.IsDeletedRecord(root, child))
                return QColor(Qt::red);
            if (AIndex.column() == 1 && FStructure.IsTruncationRow(root, child))
                return QColor(0x1E, 0x39, 0x5B).lighter(160);
            return AIndex.column() == 0 ? QColor(0x1E, 0x39, 0x5B) : QColor(0x5A, 0x68, 0x79);
        }
        if (ARole == Qt::SizeHintRole && FStructure.TableState == TTableState::tsPhysical)
            return QSize(100, 80);
        return {};
    }

private:
    THexViewerStructure& FStructure;
    // One entry per root, sized in Reset. Its length must match the structure's root count.
    std::vector<std::int64_t> FFetched;  // children shown per root
};

namespace {

// A disk's volume row: icon place, caption, size and file system, drive
// type, first sector.
class TVolumeRowDelegate : public QStyledItemDelegate {
public:
    TVolumeRowDelegate(THexViewerStructure& AStructure, QObject* AParent)
        : QStyledItemDelegate(AParent), FStructure(AStructure)
    {
    }
    // The fixed height of 80 holds four text lines: the last starts 58 pixels down, 10 of margin
    // plus three steps of 16. The tree uses uniform row heights, so one height has to serve all
    // the rows.
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        if (FStructure.TableState == TTableState::tsPhysical)
            return {AOption.rect.width(), 80};
        return QStyledItemDelegate::sizeHint(AOption, AIndex);
    }
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        // The base class draws the background and the selection first. It adds no text for a
        // disk's volumes, because the model returns none, so the lines below are drawn on a clear
        // row.
        QStyledItemDelegate::paint(APainter, AOption, AIndex);
        if (FStructure.TableState != TTableState::tsPhysical)
            return;
        const std::vector<std::string> lines = FStructure.VolumeLines(AIndex.row());
        // The loop below reads entries 0 to 3 without further checks. A row with fewer lines keeps
        // just its background.
        if (lines.size() < 4)
            return;
        const QRect r = AOption.rect;
        const QFontMetrics fm(AOption.font);
        // The painter is shared with the rest of the view's painting, so the pen changed here is
        // put back by restore().
        APainter->save();
        APainter->setPen(QColor(0x5A, 0x68, 0x79));
        APainter->drawText(r.left() + 30, r.top() + 10 + fm.ascent(),
                           fm.elidedText(QString::fromStdString(lines[0]), Qt::ElideNone, r.width() - 40));
        APainter->setPen(AOption.palette.color(QPalette::Disabled, QPalette::Text));
        for (int i = 1; i < 4; ++i)
            APainter->drawText(r.left() + 10, r.top() + 10 + 16 * i + fm.ascent(),
                               fm.elidedText(QString::fromStdString(lines[static_cast<std::size_t>(i)]), Qt::ElideNone,
                                             r.width() - 20));
        APainter->restore();
    }

private:
    THexViewerStructure& FStructure;
};

}  // namespace

// ---- Status bar ----

TfrmHexViewerStatusBar::TfrmHexViewerStatusBar(QWidget* AParent) : QFrame(AParent)
{
    setFrameShape(QFrame::NoFrame);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 24, 2);
    // Makes a caption and its value side by side and stores both through the references, so the
    // members are set by the time ChangeLanguage uses them. The English texts are first values,
    // replaced or confirmed there.
    auto pair = [&](QLabel*& ACaption, QLabel*& AValue, const char* ACaptionText, const char* AValueText) {
        ACaption = new QLabel(QString::fromUtf8(ACaptionText), this);
        AValue = new QLabel(QString::fromUtf8(AValueText), this);
        ACaption->setStyleSheet(QStringLiteral("color: #5A6879"));
        AValue->setStyleSheet(QStringLiteral("color: #1E395B"));
        row->addWidget(ACaption);
        row->addWidget(AValue);
    };
    pair(lblCaption0, lblValue0, "Sector:", "0 of 0");
    row->addStretch(1);
    pair(lblCaption2, lblValue2, "Selection size:", "0 bytes");
    // The minimum widths keep the neighbouring labels from shifting each time a selection changes
    // its number of digits.
    lblValue2->setMinimumWidth(180);
    row->addSpacing(24);
    pair(lblCaption1, lblValue1, "Selection:", "0 - 0");
    lblValue1->setMinimumWidth(120);
    setLayoutDirection(Qt::LeftToRight);
    ChangeLanguage();
}

void TfrmHexViewerStatusBar::ChangeLanguage()
{
    lblCaption0->setText(Text(Lang_s_HexViewer[7], "Sector:"));
    lblCaption1->setText(Text(Lang_s_HexViewer[9], "Selection:"));
    lblCaption2->setText(Text(Lang_s_HexViewer[10], "Selection size:"));
}

// A sector number past the count is shown alone, since "%s of %s" would make no sense there; 12
// out of 2,048 is shown as "12 of 2048", apart from the number format.
void TfrmHexViewerStatusBar::ChangeSector(std::int64_t ASectorNumber, std::int64_t ASectorsCount)
{
    const QString t = ASectorNumber > ASectorsCount
                          ? Whole(ASectorNumber)
                          : FormatPattern(Text(Lang_s_HexViewer[8], "%s of %s"), {Whole(ASectorNumber), Whole(ASectorsCount)});
    // Scrolled can fire for many moves within one sector, so an unchanged text costs no drawing. A
    // changed one is painted at once by repaint() rather than at the next pass of the event loop,
    // which keeps the number in step with fast scrolling.
    if (t == lblValue0->text())
        return;
    lblValue0->setText(t);
    lblValue0->repaint();
}

// The range is in hex with both ends included: start 512 and size 512 give "200 - 3FF". An empty
// selection has no last byte, so its range is left blank while the size still shows the formatted
// zero.
void TfrmHexViewerStatusBar::ChangeSelection(std::int64_t ASelStart, std::int64_t ASelSize)
{
    const QString range = ASelSize > 0 ? QStringLiteral("%1 - %2")
                                             .arg(QString::number(ASelStart, 16).toUpper(),
                                                  QString::number(ASelStart + ASelSize - 1, 16).toUpper())
                                       : QString();
    if (range != lblValue1->text())
        lblValue1->setText(range);
    const QString size = QString::fromStdString(FormatSize(ASelSize));
    if (size != lblValue2->text())
        lblValue2->setText(size);
}

// ---- Search panel ----

TfrmHexViewerSearch::TfrmHexViewerSearch(QWidget* AParent) : QFrame(AParent)
{
    // The panel floats over the window and is placed by PlaceSearchPanel, so it has a fixed size
    // and its controls have fixed positions instead of a layout.
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("TfrmHexViewerSearch { background: #F5F6F7; border: 1px solid #D9D9D9; }"));
    setFixedSize(340, 240);
    lblText = new QLabel(QStringLiteral("Text for search:"), this);
    lblText->move(16, 14);
    cmbText = new QComboBox(this);
    cmbText->setEditable(true);
    cmbText->setGeometry(16, 33, 304, 24);
    rbtnHexData = new QRadioButton(QStringLiteral("Search hex value"), this);
    rbtnHexData->move(16, 68);
    rbtnText = new QRadioButton(QStringLiteral("Search text"), this);
    rbtnText->move(16, 95);
    rbtnText->setChecked(true);
    cbCaseSensitive = new QCheckBox(QStringLiteral("Case sensitive"), this);
    cbCaseSensitive->move(36, 122);
    cbWholeWords = new QCheckBox(QStringLiteral("Whole words only"), this);
    cbWholeWords->move(36, 149);
    auto* gbDirection = new QGroupBox(QStringLiteral(" Direction "), this);
    gbDirection->setGeometry(202, 68, 118, 77);
    // Radio buttons exclude one another within the same parent. Being children of the group box,
    // Up and Down form a set apart from the hex and text pair above.
    rbDirectionUp = new QRadioButton(QStringLiteral("Up"), gbDirection);
    rbDirectionUp->move(16, 20);
    rbDirectionDown = new QRadioButton(QStringLiteral("Down"), gbDirection);
    rbDirectionDown->move(16, 43);
    rbDirectionDown->setChecked(true);
    btnFind = new QPushButton(QStringLiteral("Find"), this);
    btnFind->setGeometry(140, 201, 81, 25);
    btnFind->setDefault(true);
    // Find is off while the box is empty; the editTextChanged handler below keeps it in step with
    // what is typed.
    btnFind->setEnabled(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(239, 201, 81, 25);
    connect(cmbText, &QComboBox::editTextChanged, this, [this](const QString& t) { btnFind->setEnabled(!t.isEmpty()); });
    // Case and whole words apply to a text search only. Turning them off leaves their ticks in
    // place, and FindOptions still passes those ticks on.
    auto kinds = [this] {
        cbCaseSensitive->setEnabled(rbtnText->isChecked());
        cbWholeWords->setEnabled(rbtnText->isChecked());
    };
    connect(rbtnHexData, &QRadioButton::toggled, this, kinds);
    connect(rbtnText, &QRadioButton::toggled, this, kinds);
    connect(btnFind, &QPushButton::clicked, this, [this] {
        // The text moves to the top of the history.
        const QString t = cmbText->currentText();
        // The text was copied beforehand because removing the current item can change what the
        // edit field holds. Setting index 0 afterwards puts the text back before OnFind, whose
        // handler reads the field through FindOptions.
        const int at = cmbText->findText(t);
        if (at >= 0)
            cmbText->removeItem(at);
        cmbText->insertItem(0, t);
        cmbText->setCurrentIndex(0);
        emit OnFind();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] { emit OnClose(); });
    connect(cmbText->lineEdit(), &QLineEdit::returnPressed, btnFind, [this] {
        if (btnFind->isEnabled())
            btnFind->click();
    });
    setTabOrder(cmbText, rbtnHexData);
    hide();
    ChangeLanguage();
}

void TfrmHexViewerSearch::ChangeLanguage()
{
    btnFind->setText(Text(Lang_e_Controls[15], "Find"));
    btnCancel->setText(Text(Lang_e_Controls[1], "Cancel"));
    lblText->setText(Text(Lang_s_HexViewer[52], "Text for search:"));
    lblText->adjustSize();
    rbtnHexData->setText(Text(Lang_s_HexViewer[53], "Search hex value"));
    rbtnText->setText(Text(Lang_s_HexViewer[54], "Search text"));
    cbCaseSensitive->setText(Text(Lang_s_HexViewer[55], "Case sensitive"));
    cbWholeWords->setText(Text(Lang_s_HexViewer[56], "Whole words only"));
    // These controls were placed with move() and sit in no layout, so a longer translation would
    // be cut off unless each is resized to its new text.
    for (QWidget* w : {static_cast<QWidget*>(rbtnHexData), static_cast<QWidget*>(rbtnText),
                       static_cast<QWidget*>(cbCaseSensitive), static_cast<QWidget*>(cbWholeWords)})
        w->adjustSize();
    rbDirectionUp->setText(Text(Lang_s_HexViewer[58], "Up") + QLatin1Char(' '));
    rbDirectionDown->setText(Text(Lang_s_HexViewer[59], "Down") + QLatin1Char(' '));
}

// Takes a copy of the panel's state. The window keeps it, so Find Next repeats the last started
// search whatever is typed in the panel meanwhile.
THexViewerSearchOptions TfrmHexViewerSearch::FindOptions() const
{
    THexViewerSearchOptions o;
    o.Text = cmbText->currentText().toStdString();
    o.HexData = rbtnHexData->isChecked();
    o.CaseSensitive = cbCaseSensitive->isChecked();
    o.WholeWords = cbWholeWords->isChecked();
    o.Backward = rbDirectionUp->isChecked();
    return o;
}

void TfrmHexViewerSearch::keyPressEvent(QKeyEvent* AEvent)
{
    // Tab and Shift+Tab cycle between the text box and Cancel.
    if (AEvent->key() == Qt::Key_Backtab && cmbText->hasFocus()) {
        btnCancel->setFocus();
        return;
    }
    if (AEvent->key() == Qt::Key_Tab && btnCancel->hasFocus()) {
        cmbText->setFocus();
        return;
    }
    QFrame::keyPressEvent(AEvent);
}

// ---- The window ----

TfHexViewer::TfHexViewer(const THexViewerInfo& AInfo, std::int64_t AOffset, QWidget* AParent)
    : QDialog(AParent), FHexViewerInfo(AInfo), FOffset(AOffset)
{
    setObjectName(QStringLiteral("fHexViewer"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinMaxButtonsHint);
    setMinimumSize(800, 600);
    resize(934, 562);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Top bar.
    auto* pnMenu = new QWidget(this);
    pnMenu->setFixedHeight(36);
    auto* top = new QHBoxLayout(pnMenu);
    top->setContentsMargins(8, 4, 8, 4);
    lblEncoding = new QLabel(QStringLiteral("Encoding:"), pnMenu);
    cmbEncoding = new QComboBox(pnMenu);
    // Narrower in a small window, so that the go-to bar keeps its room.
    cmbEncoding->setMinimumWidth(160);
    cmbEncoding->setMaximumWidth(280);
    cmbEncoding->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cmbEncoding->setMaxVisibleItems(14);
    top->addWidget(lblEncoding);
    top->addWidget(cmbEncoding);
    top->addSpacing(16);
    pnGoto = new QWidget(pnMenu);
    auto* go = new QHBoxLayout(pnGoto);
    go->setContentsMargins(0, 0, 0, 0);
    lblGoto = new QLabel(QStringLiteral("Go to:"), pnGoto);
    edGoto = new QLineEdit(QStringLiteral("0"), pnGoto);
    edGoto->setFixedWidth(80);
    udGotoUp = new QToolButton(pnGoto);
    udGotoUp->setArrowType(Qt::UpArrow);
    udGotoDown = new QToolButton(pnGoto);
    udGotoDown->setArrowType(Qt::DownArrow);
    cmbBytes = new QComboBox(pnGoto);
    cmbBytes->addItems({QStringLiteral("Byte"), QStringLiteral("Sector"), QStringLiteral("Line")});
    cmbBytes->setFixedWidth(100);
    cbGotoHexMode = new QCheckBox(QStringLiteral("Hex mode"), pnGoto);
    for (QWidget* w : {static_cast<QWidget*>(lblGoto), static_cast<QWidget*>(edGoto), static_cast<QWidget*>(udGotoUp),
                       static_cast<QWidget*>(udGotoDown), static_cast<QWidget*>(cmbBytes),
                       static_cast<QWidget*>(cbGotoHexMode)})
        go->addWidget(w);
    top->addWidget(pnGoto);
    top->addStretch(1);
    auto* tbtnFind = new QToolButton(pnMenu);
    auto* tbtnCalc = new QToolButton(pnMenu);
    auto* tbtnHelp = new QToolButton(pnMenu);
    top->addWidget(tbtnFind);
    top->addWidget(tbtnCalc);
    top->addWidget(tbtnHelp);
    layout->addWidget(pnMenu);
    auto* shTop = new QFrame(this);
    shTop->setFixedHeight(1);
    shTop->setStyleSheet(QStringLiteral("background: #D9D9D9"));
    layout->addWidget(shTop);

    // The data.
    HexViewer = new TATBinHex(this);
    HexViewer->setObjectName(QStringLiteral("HexViewer"));
    HexViewer->TextColorBackOffset = QColor(0xF5, 0xF6, 0xF7);
    HexViewer->TextColorLines = QColor(0xD9, 0xD9, 0xD9);
    auto* pnMain = new QHBoxLayout();
    pnMain->setContentsMargins(0, 0, 0, 0);
    pnMain->addWidget(CreateInfoPanel());
    pnMain->addSpacing(8);
    pnMain->addWidget(HexViewer, 1);
    pnRightInfo = new QWidget(this);
    pnRightInfo->setFixedWidth(270);
    auto* right = new QVBoxLayout(pnRightInfo);
    right->setContentsMargins(8, 12, 8, 8);
    lblRightInfo = new QLabel(QStringLiteral("Drive areas"), pnRightInfo);
    lblRightInfo->setStyleSheet(QStringLiteral("color: #5A6879"));
    vstRightInfo = new QTreeView(pnRightInfo);
    vstRightInfo->setObjectName(QStringLiteral("vstRightInfo"));
    vstRightInfo->setUniformRowHeights(true);
    vstRightInfo->setHeaderHidden(true);
    vstRightInfo->setIndentation(8);
    vstRightInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstRightInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The model and the delegate both keep a reference to the Structure member, so it must stay
    // the same object for the life of the window; BuildStructurePanel refills it in place.
    FStructureModel = new TStructureModel(Structure, this);
    // The connections to selectionModel() below depend on this call, which creates that selection
    // model. Setting another model later would replace it and leave them attached to the old one.
    vstRightInfo->setModel(FStructureModel);
    vstRightInfo->setItemDelegate(new TVolumeRowDelegate(Structure, vstRightInfo));
    right->addWidget(lblRightInfo);
    right->addWidget(vstRightInfo, 1);
    pnMain->addWidget(pnRightInfo);
    layout->addLayout(pnMain, 1);
    frmStatusBar = new TfrmHexViewerStatusBar(this);
    layout->addWidget(frmStatusBar);
    frmSearch = new TfrmHexViewerSearch(this);

    // Actions.
    auto action = [this](const char* AName, const QKeySequence& AKey) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromUtf8(AName));
        if (!AKey.isEmpty())
            a->setShortcut(AKey);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        return a;
    };
    actFind = action("actFind", QKeySequence(Qt::CTRL | Qt::Key_F));
    actFind->setCheckable(true);
    actFindNext = action("actFindNext", QKeySequence(Qt::Key_F3));
    actFindNext->setEnabled(false);
    actGotoSetFocus = action("actGotoSetFocus", QKeySequence(Qt::CTRL | Qt::Key_G));
    actClose = action("actClose", QKeySequence(Qt::Key_Escape));
    actCalc = action("actCalc", QKeySequence());
    actHelp = action("actHelp", QKeySequence(Qt::Key_F1));
    actRightInfo = action("actRightInfo", QKeySequence());
    actRightInfo->setCheckable(true);
    actRightInfo->setText(QStringLiteral("Structure"));
    actRightInfoGotoSector = action("actRightInfoGotoSector", QKeySequence());
    actRightInfoProperties = action("actRightInfoProperties", QKeySequence());
    actRightInfoProperties->setVisible(false);
    actRightInfoProperties->setEnabled(false);
    auto* tbtnInfo = new QToolButton(pnMenu);
    tbtnInfo->setDefaultAction(actInfo);
    // Counting three back from the end lands just before Find, Calculator and Help. The second
    // insertion counts again and so goes to the right of the first: information, structure, Find.
    top->insertWidget(top->count() - 3, tbtnInfo);
    auto* tbtnRightInfo = new QToolButton(pnMenu);
    tbtnRightInfo->setDefaultAction(actRightInfo);
    top->insertWidget(top->count() - 3, tbtnRightInfo);
    // Listens to triggered, not toggled: UpdateRightPanel calls setChecked, which can emit toggled
    // but not triggered, so the handler cannot set itself off. FTable is the true state and the
    // tick follows it.
    connect(actRightInfo, &QAction::triggered, this, [this] {
        CloseSearchPanel();
        FTable = !FTable;
        UpdateRightPanel();
    });
    connect(actRightInfoGotoSector, &QAction::triggered, this, [this] {
        CloseSearchPanel();
        GotoSelectedStructureRow();
    });
    // Moving through the tree with keys or mouse takes the hex view along at once; the Go to
    // action repeats the jump for the row that is already current.
    connect(vstRightInfo->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { GotoSelectedStructureRow(); });
    // A disk's volume rows open the volume's properties.
    vstRightInfo->setContextMenuPolicy(Qt::ActionsContextMenu);
    vstRightInfo->addAction(actRightInfoGotoSector);
    vstRightInfo->addAction(actRightInfoProperties);
    // Answers null unless the tree shows a disk's volumes and a root row within the volume list is
    // current.
    auto VolumeOfRow = [this]() -> PDriveInfo {
        const QModelIndex i = vstRightInfo->currentIndex();
        const int root = i.isValid() ? TStructureModel::RootOf(i) : -1;
        if (Structure.TableState != TTableState::tsPhysical || TStructureModel::ChildOf(i) >= 0 || root < 0 ||
            root >= static_cast<int>(Structure.Volumes.size()))
            return nullptr;
        return Structure.Volumes[static_cast<std::size_t>(root)];
    };
    // An NTFS MFT record row opens the found file that record holds.
    auto MFTRecordFile = [this]() -> std::int32_t {
        const QModelIndex i = vstRightInfo->currentIndex();
        const int root = i.isValid() ? TStructureModel::RootOf(i) : -1;
        const std::int64_t child = i.isValid() ? TStructureModel::ChildOf(i) : -1;
        const PDriveInfo d = FHexViewerInfo.DriveInfo;
        if (Structure.TableState != TTableState::tsNTFS || root < 0 || child < 0 || !d || !Drives || !Files ||
            Drives->List.empty() || static_cast<std::size_t>(root) >= Structure.Map.size() ||
            child >= Structure.Map[static_cast<std::size_t>(root)].Size())
            return -1;
        // The drive's number is its position in Drives->List, worked out from the pointer, so
        // DriveInfo has to point into that list. Files carry the same number in aDriveNumber.
        const std::int64_t drive = d - Drives->List.data();
        if (Drives->IsWrongNumber(drive))
            return -1;
        const std::int64_t record = Structure.Map[static_cast<std::size_t>(root)].At(child).Object;
        if (record < 0)
            return -1;
        // For these files FirstCluster is compared with the record number. The drive must match
        // too, as each volume has its own record numbers. The scan is linear over the found files
        // and runs at every change of row, and again when the properties are opened.
        for (std::size_t n = 0; n < Files->List.size(); ++n) {
            const TFileInfo& f = Files->List[n].FileInfo;
            if (f.aDriveNumber == drive && f.FirstCluster == record && !TFiles::IsRootDir(f))
                return static_cast<std::int32_t>(n);
        }
        return -1;
    };
    // Qt calls slots in the order of connection, so the hex view has already jumped when this
    // runs. Hiding the action also takes it out of the tree's context menu.
    connect(vstRightInfo->selectionModel(), &QItemSelectionModel::currentChanged, this, [this, VolumeOfRow, MFTRecordFile] {
        const bool shown = VolumeOfRow() != nullptr || MFTRecordFile() >= 0;
        actRightInfoProperties->setVisible(shown);
        actRightInfoProperties->setEnabled(shown);
    });
    // The row is looked up again at the click instead of being remembered, so the properties
    // belong to the row current now. A volume is tried first; when neither lookup answers, nothing
    // opens.
    connect(actRightInfoProperties, &QAction::triggered, this, [VolumeOfRow, MFTRecordFile] {
        TPropertiesInfo info;
        if (PDriveInfo v = VolumeOfRow()) {
            info.PropertiesObject = TPropertiesObject::poDrive;
            info.DriveInfo = v;
        } else if (const std::int32_t n = MFTRecordFile(); n >= 0) {
            info.PropertiesObject = TPropertiesObject::poFile;
            info.FileNumber = n;
            info.DriveInfo = Drives->Get(Files->List[static_cast<std::size_t>(n)].FileInfo.aDriveNumber);
            info.IsFileDeleted = Files->List[static_cast<std::size_t>(n)].FileInfo.blnDeleted;
            // The folder the record's file was found in, as the window shows it.
            if (ObjectInfoOnGetFileLocation)
                ObjectInfoOnGetFileLocation(Files->List[static_cast<std::size_t>(n)], info.Location);
        } else {
            return;
        }
        ShowProperties(info, true);
    });
    actFind->setText(QStringLiteral("Find"));
    actCalc->setText(QStringLiteral("Calculator"));
    actHelp->setText(QStringLiteral("Help"));
    tbtnFind->setDefaultAction(actFind);
    tbtnCalc->setDefaultAction(actCalc);
    tbtnHelp->setDefaultAction(actHelp);
    // Without a calculator program the button is hidden. The handler below looks the program up
    // again, so one that has vanished since then is just not started.
    tbtnCalc->setVisible(!CalculatorProgram().isEmpty());
    connect(actFind, &QAction::triggered, this, [this] {
        // The panel's own state decides, not the tick Qt has just flipped, and the tick is then
        // set to match. The other places that close the panel trigger this action too, so the
        // tick, the panel and the keyboard focus change together.
        const bool show = frmSearch->isHidden();
        frmSearch->setVisible(show);
        actFind->setChecked(show);
        if (show) {
            PlaceSearchPanel();
            frmSearch->raise();
            frmSearch->cmbText->setFocus();
        } else {
            HexViewer->setFocus();
        }
    });
    connect(actFindNext, &QAction::triggered, this, [this] { RunSearch(); });
    connect(actGotoSetFocus, &QAction::triggered, this, [this] {
        edGoto->setFocus();
        edGoto->selectAll();
    });
    connect(actClose, &QAction::triggered, this, [this] {
        // Esc with a drop-down list open closes that list only.
        if (CloseOpenList())
            return;
        if (frmSearch->isVisible())
            actFind->trigger();
        else
            close();
    });
    connect(actCalc, &QAction::triggered, this, [this] {
        CloseSearchPanel();
        const QString program = CalculatorProgram();
        if (!program.isEmpty())
            QProcess::startDetached(program, {});
    });
    connect(actHelp, &QAction::triggered, this, [this] {
        CloseSearchPanel();
        ShowHelpTopic("using_hex_editor.htm");
    });
    connect(frmSearch, &TfrmHexViewerSearch::OnClose, this, [this] { CloseSearchPanel(); });
    connect(frmSearch, &TfrmHexViewerSearch::OnFind, this, [this] { StartSearch(); });

    // Go-to bar.
    connect(cmbBytes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        // Stores the unit without moving the view; the next edit or step uses it. An index of -1,
        // for no choice, counts as bytes.
        FHexGotoUnit = i == 1 ? 1 : i == 2 ? 2 : 0;
    });
    connect(edGoto, &QLineEdit::textChanged, this, [this] { edGotoChange(); });
    // Rewrites the same position in the other base and does not read the digits anew: 16 becomes
    // "10" in hex mode, and the view stays at 16.
    connect(cbGotoHexMode, &QCheckBox::toggled, this, [this] { ShowGotoPosition(); });
    connect(udGotoUp, &QToolButton::clicked, this, [this] { StepGoto(1); });
    connect(udGotoDown, &QToolButton::clicked, this, [this] { StepGoto(-1); });
    edGoto->installEventFilter(this);
    // Esc in an open drop-down list (see eventFilter).
    FListWindows[0] = cmbEncoding->view()->window();
    FListWindows[1] = cmbBytes->view()->window();
    for (QWidget* w : FListWindows)
        w->installEventFilter(this);

    // The data callback and the status bar.
    HexViewer->SetOnReadBuffer([this](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead,
                                      std::int64_t APosition) {
        return ReadHexData(FHexViewerInfo, ABuffer, ACount, ABytesRead, APosition);
    });
    HexViewer->FillEncodingsList(cmbEncoding, QStringLiteral("--------------------"));
    // The sector shown is the one at the top edge of the view, at y 0. When that point has no
    // sector, the old text stays.
    connect(HexViewer, &TATBinHex::Scrolled, this, [this] {
        std::int64_t sector = 0;
        if (HexViewer->GetCurrentSector(0, sector))
            frmStatusBar->ChangeSector(sector, FSectorsCount);
    });
    connect(HexViewer, &TATBinHex::SelectionChanged, this,
            [this] { frmStatusBar->ChangeSelection(HexViewer->SelStart(), HexViewer->SelLength()); });
    // Comes last because it sets texts on the actions, the search panel and the status bar, which
    // must all exist by now.
    ChangeLanguage();
}

TfHexViewer::~TfHexViewer()
{
    FreeRaidItems();
    // The comparison makes sure that a window clears the pointer only if it is the registered one.
    if (fHexViewer == this)
        fHexViewer = nullptr;
}

QString TfHexViewer::CalculatorProgram()
{
    // The order is the preference: the first of these found on the search path wins, and an empty
    // string means there is none.
    for (const char* name : {"gnome-calculator", "kcalc", "galculator"}) {
        const QString p = QStandardPaths::findExecutable(QString::fromUtf8(name));
        if (!p.isEmpty())
            return p;
    }
    return {};
}

void TfHexViewer::ChangeLanguage()
{
    setWindowTitle(Text(Lang_s_HexViewer[0], "Hex Viewer"));
    lblEncoding->setText(Text(Lang_s_HexViewer[1], "Encoding:"));
    lblGoto->setText(Text(Lang_s_Goto[0], "Go to:"));
    const int unit = cmbBytes->currentIndex();
    cmbBytes->setItemText(0, Text(Lang_s_Goto[3], "Byte"));
    cmbBytes->setItemText(1, Text(Lang_s_Goto[4], "Sector"));
    cmbBytes->setItemText(2, Text(Lang_s_Goto[5], "Line"));
    cmbBytes->setCurrentIndex(unit);
    cbGotoHexMode->setText(Text(Lang_s_Goto[6], "Hex mode"));
    actRightInfoProperties->setText(Text(Lang_e_Controls[36], "Properties"));
    actRightInfoGotoSector->setText(Text(Lang_s_Goto[0], "Go to"));
    actFind->setToolTip(Text(Lang_s_HexViewer[4], "Find"));
    actCalc->setToolTip(Text(Lang_s_HexViewer[5], "Calculator"));
    actHelp->setToolTip(Text(Lang_s_HexViewer[6], "Help"));
    HexViewer->SetHintPatterns(Lang_s_Goto[7].empty() ? "Byte: %s" : Lang_s_Goto[7],
                               Lang_s_Goto[8].empty() ? "Sector: %s" : Lang_s_Goto[8],
                               Lang_s_Goto[9].empty() ? "From start: %s" : Lang_s_Goto[9]);
    ChangeInfoLanguage();
    frmSearch->ChangeLanguage();
    frmStatusBar->ChangeLanguage();
}

// Loading sets the geometry, never below 800 by 600, so a stored width of 640 opens as 800. Saving
// writes only the two panel switches; StoreWindowPlacement saves the geometry.
void TfHexViewer::ApplyWindowSettings(bool AToForm)
{
    if (AToForm) {
        setGeometry(HexViewerLeft, HexViewerTop, std::max(HexViewerWidth, 800), std::max(HexViewerHeight, 600));
        if (HexViewerMaximize)
            setWindowState(windowState() | Qt::WindowMaximized);
        FInfo = HexViewerInfoIsOn;
        FTable = HexViewerGotoIsOn;
    } else {
        HexViewerInfoIsOn = FInfo;
        HexViewerGotoIsOn = FTable;
    }
}

void TfHexViewer::StoreWindowPlacement()
{
    // Moves and resizes also happen while the window is being set up. Until showEvent has loaded
    // the stored placement, saving would overwrite it with the start size.
    if (!FShown)
        return;
    HexViewerMaximize = isMaximized();
    // Only a normal window's geometry is kept. A maximized one saves just the flag, so restoring
    // it later still finds the last normal size.
    if (windowState() == Qt::WindowNoState) {
        HexViewerLeft = geometry().left();
        HexViewerTop = geometry().top();
        HexViewerWidth = geometry().width();
        HexViewerHeight = geometry().height();
    }
}

// The setup runs once, at the first show; later shows return early. An exception ends it quietly,
// and the window stays open with whatever was filled until then.
void TfHexViewer::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    if (FShown)
        return;
    try {
        ApplyWindowSettings(true);
        // Set after the settings are applied, so the move and resize that setGeometry causes are
        // not yet stored. From here on they are.
        FShown = true;
        UpdateInfoPanel();
        UpdateRightPanel();
        PDriveInfo d = FHexViewerInfo.DriveInfo;
        // Without a drive, or for a folder, there are no bytes to show: the window stays open, but
        // no data, sector count or structure is loaded.
        if (d == nullptr ||
            (FHexViewerInfo.HexViewerObject == THexViewerObject::hvoFile && FHexViewerInfo.aFile.FileInfo.blnFolder))
            return;
        if (Drives)
            Drives->GetInfo(d, true, true, false);
        // From here on changes of the go-to text move the view; see edGotoChange.
        FCanEditOnChange = true;
        edGoto->setText(QStringLiteral("0"));
        FHexGotoPosition = 0;
        ShowGotoPosition();
        HexViewer->SetBytesPerSector(d->BytesPerSector);
        const std::int64_t size = HexViewerDataSize(FHexViewerInfo);
        HexViewer->OpenBuf(size, true);
        if (FHexViewerInfo.HexViewerObject == THexViewerObject::hvoFile) {
            // A file's last, partly filled sector counts as one: 1,300 bytes at 512 make 2 full
            // sectors and a rest of 276, so 3. The floor of 1 prevents a division by zero when the
            // drive has no sector size. A drive brings its own count.
            const std::int64_t bps = std::max(d->BytesPerSector, 1);
            FSectorsCount = size / bps + (size % bps != 0 ? 1 : 0);
        } else {
            FSectorsCount = d->SectorsCount;
        }
        frmStatusBar->ChangeSector(0, FSectorsCount);
        frmStatusBar->ChangeSelection(0, 0);
        FillInfoPanel();
        BuildStructurePanel();
        // The jump needs the buffer opened above. An offset of 0 is the start, where the view
        // already is.
        if (FOffset > 0)
            HexViewer->GoToByte(FOffset, true);
        HexViewer->setFocus();
    } catch (...) {
    }
}

void TfHexViewer::closeEvent(QCloseEvent* AEvent)
{
    ApplyWindowSettings(false);
    StoreWindowPlacement();
    // A search may be running further up the stack, as it pumps events while it works. Clearing
    // the flag makes its progress callback answer false and lets it unwind.
    if (Searching)
        Searching = false;
    QDialog::closeEvent(AEvent);
}

// Dialog results end here, including those that pass through reject(). After a normal close the
// settings have been saved in closeEvent too; writing the same values twice does no harm.
void TfHexViewer::done(int AResult)
{
    ApplyWindowSettings(false);
    StoreWindowPlacement();
    QDialog::done(AResult);
}

void TfHexViewer::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    // The open search panel is closed on a resize rather than moved along. It is placed afresh
    // below all the same, so it is in the right corner when it next opens.
    CloseSearchPanel();
    FitGotoBar();
    PlaceSearchPanel();
    StoreWindowPlacement();
}

void TfHexViewer::moveEvent(QMoveEvent* AEvent)
{
    QDialog::moveEvent(AEvent);
    StoreWindowPlacement();
}

// The go-to bar only while the top bar has room for it: squeezed, its
// controls would lie over one another.
void TfHexViewer::FitGotoBar()
{
    QWidget* Bar = pnGoto ? pnGoto->parentWidget() : nullptr;
    QLayout* Row = Bar ? Bar->layout() : nullptr;
    if (!Row)
        return;
    // A layout leaves hidden widgets out of its minimum, so a hidden bar's width and the gap are
    // added by hand. Say the rest needs 500, the bar 330 and the gap 6: the limit is 836 whether
    // the bar is shown or not. Without the addition a hidden bar would come back at 500 and hide
    // again at the next resize.
    int Need = Row->minimumSize().width();
    if (pnGoto->isHidden())
        Need += pnGoto->minimumSizeHint().width() + std::max(Row->spacing(), 0);
    pnGoto->setVisible(width() >= Need);
}

// Sets the panel against the right edge, just under the 36-pixel top bar and its 1-pixel line. In
// a window 1,000 wide the 340-wide panel starts at x 660.
void TfHexViewer::PlaceSearchPanel()
{
    frmSearch->move(width() - frmSearch->width(), 37);
}

void TfHexViewer::CloseSearchPanel()
{
    if (frmSearch && frmSearch->isVisible())
        actFind->trigger();
}

// Answers true when Esc has been used up by a drop-down list, whether that list is still open and
// is closed here or has just closed by itself. The callers then leave the window alone.
bool TfHexViewer::CloseOpenList()
{
    if (FListJustClosed)
        return true;
    for (QComboBox* list : {cmbEncoding, cmbBytes})
        if (list && list->view() && list->view()->isVisible()) {
            list->hidePopup();
            return true;
        }
    return false;
}

// QDialog comes here for an Esc it handles itself and also when the window is closed, so the check
// made in actClose is needed here as well.
void TfHexViewer::reject()
{
    if (!CloseOpenList())
        QDialog::reject();
}

bool TfHexViewer::eventFilter(QObject* AObject, QEvent* AEvent)
{
    // The Esc that closes a drop-down list is handed on by the list to its
    // combo box, and from there it would reach the window and close it too:
    // the combo box keeps it.
    // A drop-down list closes on Esc before the window's own Esc is looked
    // at (the list hides on the key's shortcut check): until the events of
    // that key are through, the window's Esc only closed the list.
    if (AEvent->type() == QEvent::Hide && (AObject == FListWindows[0] || AObject == FListWindows[1])) {
        FListJustClosed = true;
        // A zero timer fires once control is back in the event loop, after the handling of the
        // current key. Clearing the flag at once would let the same Esc go on to the window.
        QTimer::singleShot(0, this, [this] { FListJustClosed = false; });
    }
    if (AObject == edGoto && AEvent->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(AEvent);
        const bool ctrl = k->modifiers() & Qt::ControlModifier;
        // Ctrl steps by one digit place of the shown base: in hex mode Ctrl+Up goes from 20 to 30,
        // in decimal from 20 to 30 as well, but by 16 bytes, sectors or lines in the first case
        // and 10 in the second.
        const int mult = ctrl ? (cbGotoHexMode->isChecked() ? 16 : 10) : 1;
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            edGotoChange();
            // Answering true eats the key. QLineEdit passes Enter on, and QDialog would take it as
            // a press of a default button such as Find.
            return true;
        }
        if (k->key() == Qt::Key_Up) {
            StepGoto(mult);
            return true;
        }
        if (k->key() == Qt::Key_Down) {
            StepGoto(-mult);
            return true;
        }
    }
    return QDialog::eventFilter(AObject, AEvent);
}

// Surrounding blanks are ignored and an empty field counts as 0, so clearing it is no error.
// AValue is to be used only when the answer is true.
bool TfHexViewer::ParseGotoText(std::int64_t& AValue) const
{
    const std::string t = edGoto->text().trimmed().toStdString();
    if (t.empty()) {
        AValue = 0;
        return true;
    }
    if (cbGotoHexMode->isChecked())
        return TryHexToInt64(t, AValue);
    bool ok = false;
    AValue = QString::fromStdString(t).toLongLong(&ok);
    return ok;
}

void TfHexViewer::edGotoChange()
{
    // Off while ShowGotoPosition writes the field itself, so that text set by the program is not
    // taken for typing.
    if (!FCanEditOnChange)
        return;
    std::int64_t v = 0;
    QPalette pal = edGoto->palette();
    // Runs at each keystroke. A negative number becomes 0. Text that is no number turns red and
    // leaves FHexGotoPosition as it was, so the call at the end goes to the last good position
    // again.
    if (ParseGotoText(v)) {
        FHexGotoPosition = std::max<std::int64_t>(v, 0);
        pal.setColor(QPalette::Text, palette().color(QPalette::Text));
    } else {
        pal.setColor(QPalette::Text, Qt::red);
    }
    edGoto->setPalette(pal);
    GoToTarget();
}

// The stored position is a bare number; the unit chosen in the combo box decides whether it counts
// bytes, sectors or lines.
void TfHexViewer::GoToTarget()
{
    switch (FHexGotoUnit) {
    case 1: HexViewer->GoToSector(FHexGotoPosition, true); break;
    case 2: HexViewer->GoToLine(FHexGotoPosition, true); break;
    default: HexViewer->GoToByte(FHexGotoPosition, true); break;
    }
}

void TfHexViewer::ShowGotoPosition()
{
    // The old value is put back, not simply true, so a call made before the window has enabled
    // editing leaves it disabled. Without the switch, setText would lead into edGotoChange and the
    // view would jump twice.
    const bool was = FCanEditOnChange;
    FCanEditOnChange = false;
    edGoto->setText(cbGotoHexMode->isChecked() ? QString::number(FHexGotoPosition, 16).toUpper()
                                               : QString::number(FHexGotoPosition));
    FCanEditOnChange = was;
    QPalette pal = edGoto->palette();
    // The text is now made from a valid position, so the red of an earlier bad entry is taken
    // away.
    pal.setColor(QPalette::Text, palette().color(QPalette::Text));
    edGoto->setPalette(pal);
    // Showing a position goes to it.
    GoToTarget();
}

void TfHexViewer::StepGoto(int AStep)
{
    if (AStep == 0)
        return;
    // Steps stop at 0: from 5, Ctrl+Down in decimal would give -5 and ends at 0. The base is the
    // last good position, even if the field currently holds text that does not parse.
    FHexGotoPosition = std::max<std::int64_t>(FHexGotoPosition + AStep, 0);
    ShowGotoPosition();
}

// ---- Search ----

void TfHexViewer::StartSearch()
{
    // Triggering the action hides the panel and returns the focus to the hex view. The hidden
    // controls keep their values, so FindOptions can still read them.
    if (frmSearch->isVisible())
        actFind->trigger();
    FSearchOptions = frmSearch->FindOptions();
    actFindNext->setEnabled(true);
    RunSearch();
}

// Also serves Find Next, with the options StartSearch stored. There are three endings: found, with
// the focus on the view; not found, with a message; and stopped, where Searching has been cleared
// by Cancel or by closing the window and no message appears.
void TfHexViewer::RunSearch()
{
    Searching = true;
    FFound = false;
    SearchData();
    if (Searching) {
        if (FFound)
            HexViewer->setFocus();
        else
            ShowMessageBox(Lang_s_HexViewer[62].empty() ? std::string("Nothing found.") : Lang_s_HexViewer[62],
                           EngineHooks::MB_ICONINFORMATION);
    }
    Searching = false;
}

void TfHexViewer::SearchData()
{
    try {
        // Nothing to look for or nothing to look in: the progress window is not opened, and
        // RunSearch reports that nothing was found.
        if (FSearchOptions.Text.empty() || FSectorsCount == 0)
            return;
        // The progress window: the sector reached, and Cancel.
        QDialog progress(this, Qt::FramelessWindowHint | Qt::Dialog);
        progress.setObjectName(QStringLiteral("fHexViewerSearchProgress"));
        progress.setFixedSize(300, 130);
        auto* lblHeader = new QLabel(Text(Lang_s_HexViewer[61], "Searching text..."), &progress);
        lblHeader->move(96, 18);
        // The icon of what is searched (the information panel's).
        auto* imgSearch = new QLabel(&progress);
        imgSearch->setObjectName(QStringLiteral("imgSearch"));
        imgSearch->setGeometry(24, 18, 48, 48);
        if (frGeneral && FSearchImage >= 0)
            AssignImageListIcon(frGeneral->ilFiles48, FSearchImage, imgSearch);
        auto* lblInfo = new QLabel(&progress);
        lblInfo->setGeometry(96, 44, 188, 27);
        lblInfo->hide();
        auto* btnCancel = new QPushButton(Text(Lang_e_Controls[1], "Cancel"), &progress);
        btnCancel->setGeometry(209, 91, 75, 25);
        connect(btnCancel, &QPushButton::clicked, &progress, [&progress] {
            Searching = false;
            progress.close();
        });
        progress.move(geometry().center() - QPoint(150, 65));
        progress.show();
        QElapsedTimer shown;
        shown.start();
        const std::int64_t bps = std::max(HexViewer->BytesPerSector(), 1);
        // Called by the search as it advances. The label is refreshed at most every 300 ms and
        // stays hidden until then, so a quick search does not flash numbers. Position 1,048,576 at
        // 512 bytes is shown as sector 2,048.
        const THexSearchProgress onProgress = [&](std::int64_t APos, std::int64_t) {
            if (shown.elapsed() >= 300) {
                lblInfo->setText(FormatPattern(Text(Lang_s_HexViewer[60], "Sector %s of %s"),
                                               {Whole(APos / bps), Whole(FSectorsCount)}));
                lblInfo->show();
                shown.restart();
            }
            // The search blocks the GUI thread, so this is what lets the Cancel button, the
            // painting and the closing of the window work. Those handlers may clear Searching,
            // which is therefore read after this call and not before.
            QCoreApplication::processEvents();
            return Searching;
        };
        const THexSearchRead read = [this](std::uint8_t* ABuffer, std::int64_t ACount, std::int64_t APos) {
            std::uint32_t got = 0;
            // A failed read is reported as 0 bytes, the same as reading nothing.
            if (!ReadHexData(FHexViewerInfo, ABuffer, static_cast<std::int32_t>(ACount), got, APos))
                return std::int64_t{0};
            return static_cast<std::int64_t>(got);
        };
        // For a 16-bit encoding the byte order comes from the format the model holds for the file,
        // and is little-endian unless that says big-endian. Other encodings are passed on as
        // chosen.
        const TATEncoding encoding =
            IsUnicode16Encoding(HexViewer->TextEncoding())
                ? (HexViewer->Model().FileUnicodeFormat() == TATUnicodeFormat::vbUnicodeFmtBE ? TATEncoding::vEncUnicodeBE
                                                                                              : TATEncoding::vEncUnicodeLE)
                : HexViewer->TextEncoding();
        std::int64_t at = 0, length = 0;
        const bool found = HexSearch(FSearchOptions, encoding, HexViewer->FileSize(),
                                     HexSearchStart(HexViewer->Model(), FSearchOptions.Backward), read, onProgress, at,
                                     length, static_cast<std::int32_t>(std::max<std::int64_t>(bps, 512)));
        progress.close();
        // Searching is checked again, since Cancel may have been pressed during the last progress
        // call although a hit came back. A cancelled search must not move the selection.
        if (found && Searching) {
            FFound = true;
            HexViewer->SetSelection(at, length, true);
        }
    } catch (...) {
    }
}

// ---- Structure panel ----

void TfHexViewer::BuildStructurePanel()
{
    try {
        Structure.Build(FHexViewerInfo);
    } catch (...) {
        // If the structure cannot be read, the tree is hidden and the window goes on working as a
        // plain hex view.
        Structure.TreeVisible = false;
    }
    // Has to follow Build at once: the model reads Structure directly, and its counts of fetched
    // children still belong to the previous content.
    FStructureModel->Reset();
    lblRightInfo->setText(QString::fromStdString(Structure.Caption));
    vstRightInfo->setVisible(Structure.TreeVisible);
    if (Structure.TableState != TTableState::tsPhysical && FStructureModel->columnCount({}) > 1) {
        vstRightInfo->header()->setStretchLastSection(true);
        // The first column gets 136 pixels and the last one stretches over the rest. A volume list
        // has a single column and needs neither.
        vstRightInfo->setColumnWidth(0, 254 - 118);
    }
    UpdateRightPanel();
}

// The panel needs both a known structure and the user's wish. FTable is not changed when the
// structure is unknown, so the setting saved on closing remains what the user chose.
void TfHexViewer::UpdateRightPanel()
{
    const bool known = Structure.TableState != TTableState::tsUnknown;
    actRightInfo->setVisible(known);
    actRightInfo->setChecked(FTable);
    pnRightInfo->setVisible(known && FTable);
}

void TfHexViewer::GotoSelectedStructureRow()
{
    const QModelIndex i = vstRightInfo->currentIndex();
    if (!i.isValid())
        return;
    std::int64_t sector = 0;
    // Rows that stand for no place on the disk leave the view where it is: either GoToSector
    // answers false or the sector is negative.
    if (Structure.GoToSector(TStructureModel::RootOf(i), TStructureModel::ChildOf(i), sector) && sector >= 0)
        HexViewer->GoToSector(sector, true);
}

// ---- Opening ----

void ShowHexViewer(const THexViewerInfo& AInfo, std::int64_t AOffset, QWidget* AParent)
{
    if (fHexViewer)
        return;
    try {
        TfHexViewer form(AInfo, AOffset, AParent);
        fHexViewer = &form;
        form.exec();
        fHexViewer = nullptr;
    } catch (...) {
        // The pointer must not outlive the form, which is destroyed when the block is left, with
        // or without an exception.
        fHexViewer = nullptr;
    }
}

// Null when no window is open. The caller does not own the window and must not keep the pointer,
// since it dies with the ShowHexViewer call that made it.
TfHexViewer* OpenHexViewer() { return fHexViewer; }
