// The hex viewer's information panel: the facts of the file, disk or
// volume shown, filled once when the window shows.
#include <QAction>
#include <algorithm>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "preview/uHexViewerInfo.h"
#include "preview/ui/ATBinHex.h"
#include "preview/ui/uHexViewer.h"
#include "ui/common/uElidedLabel.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/main/uBitmaps.h"
#include "ui/main/uObjectInfo.h"
#include "ui/main/uSystemIcons.h"
#include "raid/e_uRaid.h"

namespace {

const QString CaptionStyle = QStringLiteral("color: #1E395B");
const QString ValueStyle = QStringLiteral("color: #5A6879");
// Captions get room for the longest of the shipped language ("Sectors per
// cluster:", 117 pixels in the default font); values end where the
// panel's 226 pixels inside its margins end.
constexpr int CaptionLeft = 0, CaptionWidth = 120, ValueLeft = 124, ValueWidth = 102, RowStep = 22, FirstRowTop = 19;

// A row's height: the font's whole line, descenders included.
int LineHeight(const QWidget* AWidget) { return std::max(13, AWidget->fontMetrics().height()); }

// Picks the translated text, or the built-in English one when the language entry is empty, so an
// untranslated entry never leaves a label blank. ALang is read as UTF-8.
QString LangText(const std::string& ALang, const char* ADefault)
{
    return ALang.empty() ? QString::fromUtf8(ADefault) : QString::fromStdString(ALang);
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// APattern with its "%s" replaced by AValue.
std::string FormatOne(const std::string& APattern, const std::string& AValue)
{
    // Plain text replacement, not printf formatting: only the first "%s" is touched and other
    // percent signs stay as they are. "Disk %s" with "2" gives "Disk 2"; a pattern without "%s"
    // comes back unchanged and the value is dropped.
    std::string out = APattern;
    const std::size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, AValue);
    return out;
}

// The two object names of one row. They double as lookup keys: ChangeInfoLanguage finds the
// caption by its name and the Fill methods find the value, so renaming one here means renaming it
// there too.
struct TInfoRow {
    const char* Caption;  // caption label's name
    const char* Value;    // value label's name
};

}  // namespace

// Searches the whole subtree below pnInfo, so a label is found without knowing its group, and
// names have to be unique across all three panels. The rows added by AddRaidItem and AddRaidDisk
// have no object name and are reached through FRaidItems and FRaidDisks instead.
QLabel* TfHexViewer::InfoLabel(const QString& AName) const
{
    return pnInfo ? pnInfo->findChild<QLabel*>(AName) : nullptr;
}

QWidget* TfHexViewer::InfoGroup(const QString& AName) const
{
    if (!pnInfo)
        return nullptr;
    QWidget* w = pnInfo->findChild<QWidget*>(AName);
    return w;
}

// Builds the file, disk and volume panels once, all hidden and holding placeholder text.
// ChangeInfoLanguage then writes the captions, and FillInfoPanel writes the values and shows the
// one panel that fits. The returned widget is left to the caller to place.
QWidget* TfHexViewer::CreateInfoPanel()
{
    pnInfo = new QWidget(this);
    pnInfo->setObjectName(QStringLiteral("pnInfo"));
    // 226 pixels of content plus the 8-pixel margins left and right; the group widths below count
    // on this sum.
    pnInfo->setFixedWidth(242);
    auto* stack = new QVBoxLayout(pnInfo);
    stack->setContentsMargins(8, 0, 8, 8);
    stack->setSpacing(0);

    auto panel = [&](const char* AName) {
        auto* p = new QWidget(pnInfo);
        p->setObjectName(QString::fromUtf8(AName));
        auto* l = new QVBoxLayout(p);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(18);
        // This stretch stays the last item of the column and takes the spare height, which keeps
        // the groups packed at the top.
        l->addStretch(1);
        stack->addWidget(p);
        p->hide();
        return p;
    };
    auto addGroup = [](QWidget* APanel, QWidget* AGroup) {
        // The cast holds because panel() gives each panel a QVBoxLayout; a panel made any other
        // way must not be passed here.
        auto* l = static_cast<QVBoxLayout*>(APanel->layout());
        // Inserts just before the closing stretch. With only the stretch present the count is 1,
        // so the first group goes to index 0, the next to index 1, and the groups keep the order
        // of the calls.
        l->insertWidget(l->count() - 1, AGroup);
    };
    auto value = [](QWidget* AParent, const char* AName, int ATop) {
        // A row that a Fill method skips, for example because Drives or Files is null, keeps this
        // text.
        auto* v = new TElidedLabel(QStringLiteral("Unknown"), AParent);
        v->setObjectName(QString::fromUtf8(AName));
        v->setGeometry(ValueLeft, ATop, ValueWidth, LineHeight(v));
        v->setStyleSheet(ValueStyle);
        return v;
    };
    // The head group: the 48-pixel icon, the name and the type.
    auto head = [&](QWidget* APanel, const char* AGroup, const char* AIcon, const char* AName, const char* AType,
                    const char* ANameText) {
        auto* g = new QWidget(APanel);
        g->setObjectName(QString::fromUtf8(AGroup));
        g->setFixedHeight(64);
        auto* icon = new QLabel(g);
        icon->setObjectName(QString::fromUtf8(AIcon));
        icon->setGeometry(0, 12, 48, 48);
        auto* name = new TElidedLabel(QString::fromUtf8(ANameText), g);
        name->setObjectName(QString::fromUtf8(AName));
        // The text column starts at 58, right of the 48-pixel icon, and its 168 pixels end at 226,
        // the same right edge as the value column.
        name->setGeometry(58, 18, 168, std::max(16, LineHeight(name)));
        name->setStyleSheet(CaptionStyle);
        auto* type = value(g, AType, 38);
        // Replaces the geometry value() has just set, since the type line belongs under the name
        // and not in the value column.
        type->setGeometry(58, 38, 168, LineHeight(type));
        type->setText(QStringLiteral("Type"));
        addGroup(APanel, g);
        return g;
    };
    // A row group: a line along its top, then rows 22 pixels apart.
    auto group = [&](QWidget* APanel, const char* AName, std::initializer_list<TInfoRow> ARows) {
        // Rows are placed by coordinates and the group has no layout of its own, so the column
        // learns its size only from the fixed height set at the end.
        auto* g = new QWidget(APanel);
        g->setObjectName(QString::fromUtf8(AName));
        auto* line = new QFrame(g);
        line->setGeometry(0, 0, 226, 1);
        line->setStyleSheet(QStringLiteral("background: #F7F7F7"));
        int top = FirstRowTop;
        for (const TInfoRow& r : ARows) {
            auto* c = new TElidedLabel(g);
            c->setObjectName(QString::fromUtf8(r.Caption));
            c->setGeometry(CaptionLeft, top, CaptionWidth, LineHeight(c));
            c->setStyleSheet(CaptionStyle);
            value(g, r.Value, top);
            top += RowStep;
        }
        // After the loop top is one step past the last row, so one step is taken back before the
        // line height is added. Two rows leave top at 19 + 44 = 63, so the last row starts at 41
        // and a 13-pixel line ends the group at 54. The empty RAID groups get a provisional height
        // that is set again when they are filled.
        g->setFixedHeight(top - RowStep + LineHeight(g));
        addGroup(APanel, g);
        return g;
    };

    pnFile = panel("pnFile");
    head(pnFile, "pnFileGeneral", "imgFileIcon", "lblFileName", "lblFileType", "Name");
    group(pnFile, "pnFileStatus",
          {{"lblFileStatusCaption", "lblFileStatus"}, {"lblFileLocationCaption", "lblFileLocation"}});
    group(pnFile, "pnFileSize",
          {{"lblFileSizeCaption", "lblFileSize"}, {"lblFileSizeOnDiskCaption", "lblFileSizeOnDisk"}});
    group(pnFile, "pnFileDate",
          {{"lblFileCreatedCaption", "lblFileCreated"},
           {"lblFileModifiedCaption", "lblFileModified"},
           {"lblFileAccessedCaption", "lblFileAccessed"}});
    QWidget* attributes = group(pnFile, "pnFileAttributes", {{"lblFileAttributesCaption", "lblFileAttributes"}});
    // The attributes value needs several wrapped lines, while group() sized both label and group
    // for a single one. Both heights are therefore raised together, the group to 19 + 82 = 101;
    // raising only the label would cut it off at the group's edge.
    if (QLabel* a = attributes->findChild<QLabel*>(QStringLiteral("lblFileAttributes"))) {
        a->setFixedHeight(82);
        a->setWordWrap(true);
        a->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        attributes->setFixedHeight(FirstRowTop + 82);
    }

    pnPhysical = panel("pnPhysical");
    head(pnPhysical, "pnPhysicalGeneral", "imgPhysicalIcon", "lblPhysicalName", "lblPhysicalType", "Caption");
    group(pnPhysical, "pnPhysicalLabel",
          {{"lblPhysicalLabelCaption", "lblPhysicalLabel"}, {"lblPhysicalSerialCaption", "lblPhysicalSerial"}});
    group(pnPhysical, "pnPhysicalSize", {{"lblPhysicalSizeTotalCaption", "lblPhysicalSizeTotal"}});
    group(pnPhysical, "pnPhysicalSector",
          {{"lblPhysicalSectorsCountCaption", "lblPhysicalSectorsCount"},
           {"lblPhysicalBytesPerSectorCaption", "lblPhysicalBytesPerSector"}});
    group(pnPhysical, "pnPhysicalStyle", {{"lblPhysicalStyleCaption", "lblPhysicalStyle"}});
    // A RAID disk's rows are made when it is shown; its members below them.
    group(pnPhysical, "pnPhysicalRaid", {})->hide();
    // The caption takes the first row and the member list starts one row lower, at 19 + 22 = 41,
    // indented by 16 pixels. The list begins with no height; FillRaidInfo sets it and the group's
    // height from the number of members.
    QWidget* members = group(pnPhysical, "pnPhysicalRaidDisks", {});
    auto* membersCaption = new TElidedLabel(members);
    membersCaption->setObjectName(QStringLiteral("lblRaidDisksCaption"));
    membersCaption->setGeometry(CaptionLeft, FirstRowTop, CaptionWidth, LineHeight(membersCaption));
    membersCaption->setStyleSheet(CaptionStyle);
    auto* memberList = new QWidget(members);
    memberList->setObjectName(QStringLiteral("pnRaidDisks"));
    memberList->setGeometry(16, FirstRowTop + 22, 210, 0);
    members->hide();

    pnVolume = panel("pnVolume");
    head(pnVolume, "pnVolumeGeneral", "imgVolumeIcon", "lblVolumeCaption", "lblVolumeType", "Caption");
    group(pnVolume, "pnVolumeLabel",
          {{"lblVolumeLabelCaption", "lblVolumeLabel"}, {"lblVolumeFSCaption", "lblVolumeFS"}});
    QWidget* size = group(pnVolume, "pnVolumeSize",
                          {{"lblVolumeSizeUsedCaption", "lblVolumeSizeUsed"},
                           {"lblVolumeSizeFreeCaption", "lblVolumeSizeFree"},
                           {"lblVolumeSizeTotalCaption", "lblVolumeSizeTotal"}});
    // The bar lies exactly over the first row's value, lblVolumeSizeUsed. FillVolumeInfo shows one
    // and hides the other, so the two must never be visible together.
    auto* bar = new QLabel(size);
    bar->setObjectName(QStringLiteral("imgVolumeSizeUsed"));
    bar->setGeometry(ValueLeft, FirstRowTop, ValueWidth, UsageBarHeight);
    bar->hide();
    group(pnVolume, "pnVolumeSector",
          {{"lblVolumeFirstSectorCaption", "lblVolumeFirstSector"},
           {"lblVolumeSectorsCountCaption", "lblVolumeSectorsCount"}});
    group(pnVolume, "pnVolumeCluster",
          {{"lblVolumeBytesPerSectorCaption", "lblVolumeBytesPerSector"},
           {"lblVolumeSectorsPerClusterCaption", "lblVolumeSectorsPerCluster"},
           {"lblVolumeClusterSizeCaption", "lblVolumeClusterSize"}});
    group(pnVolume, "pnVolumePhysicalDisk",
          {{"lblVolumePhysicalCaption", "lblVolumePhysical"},
           {"lblVolumePhysicalSizeCaption", "lblVolumePhysicalSize"},
           {"lblVolumePhysicalSectorsCountCaption", "lblVolumePhysicalSectorsCount"},
           {"lblVolumePhysicalStyleCaption", "lblVolumePhysicalStyle"}});
    stack->addStretch(1);

    actInfo = new QAction(this);
    actInfo->setObjectName(QStringLiteral("actInfo"));
    actInfo->setCheckable(true);
    actInfo->setText(QStringLiteral("Info"));
    // FInfo is the state that counts. The action is checkable and flips its own mark on a click,
    // then UpdateInfoPanel sets the mark again from FInfo. That cannot loop, because setChecked
    // emits toggled and not triggered.
    connect(actInfo, &QAction::triggered, this, [this] {
        CloseSearchPanel();
        FInfo = !FInfo;
        UpdateInfoPanel();
    });
    return pnInfo;
}

// Brings the panel, the action's mark and its hint in line with FInfo; call it after each change
// of that flag. The hint names what the next click does, so it reads "Hide info" while the panel
// is visible.
void TfHexViewer::UpdateInfoPanel()
{
    pnInfo->setVisible(FInfo);
    actInfo->setChecked(FInfo);
    actInfo->setToolTip(FInfo ? LangText(Lang_s_HexViewer[3], "Hide info") : LangText(Lang_s_HexViewer[2], "Show info"));
}

// Writes the fixed captions from a table of label name, index into Lang_s_HexViewer and English
// fallback; equal captions share an index. It has to run before FillInfoPanel: FillVolumeInfo
// rewords some of these captions for block-based volumes and RAID parents, and a later run would
// put the general wording back. Values and RAID rows are not translated here, they take the
// language in force when they are filled.
void TfHexViewer::ChangeInfoLanguage()
{
    const struct {
        const char* Name;
        int Index;
        const char* Default;
    } captions[] = {
        {"lblFileStatusCaption", 23, "Status:"},
        {"lblFileLocationCaption", 24, "Location:"},
        {"lblFileSizeCaption", 25, "Size:"},
        {"lblFileSizeOnDiskCaption", 26, "On a disk:"},
        {"lblFileCreatedCaption", 27, "Created:"},
        {"lblFileModifiedCaption", 28, "Modified:"},
        {"lblFileAccessedCaption", 29, "Accessed:"},
        {"lblFileAttributesCaption", 30, "Attributes:"},
        {"lblPhysicalLabelCaption", 11, "Label:"},
        {"lblPhysicalSerialCaption", 12, "Serial number:"},
        {"lblPhysicalSizeTotalCaption", 13, "Total size:"},
        {"lblPhysicalSectorsCountCaption", 14, "Sectors count:"},
        {"lblPhysicalBytesPerSectorCaption", 15, "Bytes per sector:"},
        {"lblPhysicalStyleCaption", 48, "Partition style:"},
        {"lblVolumeLabelCaption", 11, "Label:"},
        {"lblVolumeFSCaption", 16, "File system:"},
        {"lblVolumeSizeUsedCaption", 17, "Used space:"},
        {"lblVolumeSizeFreeCaption", 18, "Free space:"},
        {"lblVolumeSizeTotalCaption", 13, "Total size:"},
        {"lblVolumeFirstSectorCaption", 19, "First sector:"},
        {"lblVolumeSectorsCountCaption", 14, "Sectors count:"},
        {"lblVolumeBytesPerSectorCaption", 15, "Bytes per sector:"},
        {"lblVolumeSectorsPerClusterCaption", 20, "Sectors per cluster:"},
        {"lblVolumeClusterSizeCaption", 21, "Cluster size:"},
        {"lblVolumePhysicalCaption", 22, "Physical disk:"},
        {"lblVolumePhysicalSizeCaption", 13, "Total size:"},
        {"lblVolumePhysicalSectorsCountCaption", 14, "Sectors count:"},
        {"lblVolumePhysicalStyleCaption", 48, "Partition style:"},
    };
    // Handled apart from the table because its text comes from Lang_e_Raid, not from
    // Lang_s_HexViewer.
    if (QLabel* l = InfoLabel(QStringLiteral("lblRaidDisksCaption")))
        l->setText(LangText(Lang_e_Raid[24], "RAID disks:"));
    for (const auto& c : captions)
        if (QLabel* l = InfoLabel(QString::fromUtf8(c.Name)))
            l->setText(LangText(Lang_s_HexViewer[static_cast<std::size_t>(c.Index)], c.Default));
    // The hint of the Info action is language text as well, and it is set there.
    UpdateInfoPanel();
}

namespace {

// A value label's text with its hint shown only when the text is cut.
void SetValue(QLabel* ALabel, const std::string& AText)
{
    if (!ALabel)
        return;
    // The text goes in first, because whether it is cut, and so whether a hint is needed, depends
    // on it.
    ALabel->setText(Q(AText));
    SetLabelHintIfCut(ALabel);
}

// A size value: its text and always the exact byte count as hint.
void SetSize(QLabel* ALabel, std::int64_t ASize)
{
    if (!ALabel)
        return;
    ALabel->setText(Q(FormatSize(ASize)));
    ALabel->setToolTip(PlainToolTip(Q(FormatBytes(ASize))));
}

void ShowIcon(QLabel* APicture, int AIndex)
{
    // A negative index means no icon and leaves the picture as it was. The image lists belong to
    // frGeneral, so without it nothing is drawn.
    if (APicture && frGeneral && AIndex >= 0)
        AssignImageListIcon(frGeneral->ilFiles48, AIndex, APicture);
}

}  // namespace

// Hides all three panels and then lets one Fill method show its own. The file test comes first, so
// a file found on a physical disk still gets the file panel. Without a drive everything stays
// hidden, even for a file, and the Fill methods rely on this: they use DriveInfo without testing
// it again.
void TfHexViewer::FillInfoPanel()
{
    pnFile->hide();
    pnPhysical->hide();
    pnVolume->hide();
    // These lookups use the result directly, so CreateInfoPanel must have run and the names must
    // match the ones given there.
    InfoGroup(QStringLiteral("pnPhysicalLabel"))->show();
    InfoGroup(QStringLiteral("pnPhysicalRaid"))->hide();
    InfoGroup(QStringLiteral("pnPhysicalRaidDisks"))->hide();
    PDriveInfo d = FHexViewerInfo.DriveInfo;
    if (!d)
        return;
    if (FHexViewerInfo.HexViewerObject == THexViewerObject::hvoFile)
        FillFileInfo();
    else if (TDrives::IsPhysical(d))
        FillPhysicalInfo();
    else
        FillVolumeInfo();
}

// Takes the RAID rows and member disks down so that FillRaidInfo can build them afresh. Deleting a
// label also removes it from its Qt parent, so the parent will not delete it a second time.
void TfHexViewer::FreeRaidItems()
{
    if (QWidget* g = InfoGroup(QStringLiteral("pnPhysicalRaid")))
        g->hide();
    if (QWidget* g = InfoGroup(QStringLiteral("pnPhysicalRaidDisks")))
        g->hide();
    // Last made, first freed.
    for (auto it = FRaidDisks.rbegin(); it != FRaidDisks.rend(); ++it) {
        delete it->lblName;
        delete it->imgIcon;
    }
    for (auto it = FRaidItems.rbegin(); it != FRaidItems.rend(); ++it) {
        delete it->lblValue;
        delete it->lblCaption;
    }
    // The lists must be emptied along with the labels: they would otherwise hold dangling
    // pointers, and the next rows would start too low, since each position is worked out from the
    // list's size.
    FRaidDisks.clear();
    FRaidItems.clear();
}

void TfHexViewer::AddRaidItem(const QString& ACaption, const QString& AValue)
{
    QWidget* g = InfoGroup(QStringLiteral("pnPhysicalRaid"));
    if (!g)
        return;
    // The number of rows already made gives the position: the first row is at 19, the third at 19
    // + 22 * 2 = 63. The new row must therefore be added to FRaidItems only after this.
    const int top = FirstRowTop + RowStep * static_cast<int>(FRaidItems.size());
    auto* caption = new TElidedLabel(ACaption, g);
    caption->setGeometry(CaptionLeft, top, CaptionWidth, LineHeight(caption));
    caption->setStyleSheet(CaptionStyle);
    auto* value = new TElidedLabel(AValue, g);
    value->setGeometry(ValueLeft, top, ValueWidth, LineHeight(value));
    value->setStyleSheet(ValueStyle);
    // Qt does not show a child added to a parent that is already visible, so the labels are shown
    // explicitly.
    caption->show();
    value->show();
    SetLabelHintIfCut(value);
    FRaidItems.push_back({caption, value});
    // The group grows with each row and always ends at the bottom of the last one.
    g->setFixedHeight(top + LineHeight(value));
}

void TfHexViewer::AddRaidDisk(std::int32_t ADriveNumber)
{
    QWidget* list = InfoGroup(QStringLiteral("pnRaidDisks"));
    if (!list)
        return;
    // Counts from 1 and includes the disk being added. For the second disk the icon is at 22 * 1 =
    // 22 and the name at 22 * 2 - 18 = 26, four pixels lower to sit beside the 16-pixel icon.
    const int n = static_cast<int>(FRaidDisks.size()) + 1;
    auto* icon = new QLabel(list);
    icon->setGeometry(0, 22 * (n - 1), 16, 16);
    auto* name = new TElidedLabel(list);
    name->setGeometry(22, 22 * n - 18, list->width() - 22, LineHeight(name));
    name->setStyleSheet(QStringLiteral("color: #5A6879"));
    // Captions come from the drives, so Qt must not guess at rich text: a name with angle brackets
    // is shown as it is.
    name->setTextFormat(Qt::PlainText);
    // A member that cannot be looked up still gets its row, with the deleted-disk icon and
    // "Missing disk", so the list shows as many entries as the array has members.
    const PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d) {
        if (frGeneral && SystemIcons)
            AssignImageListIcon(frGeneral->ilFiles16, SystemIcons->DiskDeleted, icon);
        name->setText(LangText(Lang_e_Raid[16], "Missing disk"));
    } else {
        if (frGeneral)
            AssignImageListIcon(frGeneral->ilFiles16, d->DriveIcon, icon);
        // A mounted drive is named by its caption alone. Any other gets the form "Disk 1
        // (caption), size", built from its drive text, caption and size. Drives is not null in
        // this branch, because d came from it.
        if (TDrives::IsMounted(d)) {
            name->setText(Q(d->Caption));
        } else {
            const std::string disk =
                FormatOne(Lang_e_Drives[21].empty() ? std::string("Disk %s") : Lang_e_Drives[21], d->Drive);
            name->setText(Q(disk + " (" + d->Caption + "), " + FormatDiskSize(Drives->GetSize(ADriveNumber, false))));
        }
    }
    icon->show();
    name->show();
    SetLabelHintIfCut(name);
    FRaidDisks.push_back({icon, name});
}

void TfHexViewer::FillRaidInfo()
{
    // FreeRaidItems hides both groups and they are shown again only at the very end, so an
    // exception on the way leaves them hidden rather than half built.
    try {
        // Clearing first makes a repeated fill replace the rows instead of adding a second set
        // below them.
        FreeRaidItems();
        const TRaidInfo& r = FHexViewerInfo.DriveInfo->RaidInfo;
        const TRaidType type = r.RaidType;
        // The type row is always present; each row after it appears only if the RAID type has that
        // property.
        AddRaidItem(LangText(Lang_e_Raid[17], "RAID type:"), Q(TRaid::GetType(type, true, false)));
        if (TRaid::HasBlockOrders(type))
            AddRaidItem(LangText(Lang_e_Raid[18], "Block order:"),
                        Q(TRaid::GetBlockOrderForProperties(type, r.BlockOrder)));
        if (TRaid::HasBlockSizes(type))
            AddRaidItem(LangText(Lang_e_Raid[19], "Block size:"), Q(TRaid::GetBlockSize(r, false)));
        if (TRaid::HasDisksInGroup(type))
            AddRaidItem(LangText(Lang_e_Raid[20], "Disks in group:"), Q(FormatNumber(r.DisksInGroup)));
        // Having the property is not enough here: a count of zero or less gets no row.
        if (TRaid::HasRotateParity(type) && r.RotateParity > 0)
            AddRaidItem(LangText(Lang_e_Raid[22], "Rotate parity count:"), Q(FormatNumber(r.RotateParity)));
        // The leading :: is needed. Inside this class plain TRaidDisk means the nested pair of
        // labels, while the array's members are of the global type with the drive number.
        for (const ::TRaidDisk& m : r.Disks)
            AddRaidDisk(m.DriveNumber);
        QWidget* list = InfoGroup(QStringLiteral("pnRaidDisks"));
        QWidget* members = InfoGroup(QStringLiteral("pnPhysicalRaidDisks"));
        // Rows are 22 apart but an icon is 16 high, so the last row needs 6 less: three disks give
        // 66 - 6 = 60, the bottom of the icon at 44. With no disks the result would be -6, hence
        // the lower limit of 0.
        const int listHeight = std::max(22 * static_cast<int>(r.Disks.size()) - 6, 0);
        list->setFixedHeight(listHeight);
        // The group reaches down to the end of the list: for three disks 41 + 60 = 101.
        members->setFixedHeight(list->y() + listHeight);
        InfoGroup(QStringLiteral("pnPhysicalRaid"))->setVisible(!FRaidItems.empty());
        members->show();
    } catch (...) {
    }
}

void TfHexViewer::FillFileInfo()
{
    // Shown before the values are read, so if one of them throws, the panel stays up with the rows
    // filled so far and placeholders in the rest.
    pnFile->show();
    try {
        const TFile& f = FHexViewerInfo.aFile;
        const TFileInfo& fi = f.FileInfo;
        const TFileSystem fs = FHexViewerInfo.DriveInfo->FileSystem;
        // Kept for SearchImage, so the search progress window shows the same icon as this panel;
        // the disk and volume panels store theirs likewise.
        FSearchImage = fi.IconIndex;
        ShowIcon(InfoLabel(QStringLiteral("imgFileIcon")), fi.IconIndex);
        SetValue(InfoLabel(QStringLiteral("lblFileName")), fi.strName);
        if (Files)
            SetValue(InfoLabel(QStringLiteral("lblFileType")), Files->GetType(fi.strName));
        SetValue(InfoLabel(QStringLiteral("lblFileStatus")), (fi.blnDeleted ? LangText(Lang_e_Files[1], "Deleted") : LangText(Lang_e_Files[0], "Existing")).toStdString());
        // The location comes from a callback that may not be set; the row then keeps its
        // placeholder.
        if (ObjectInfoOnGetFileLocation) {
            std::string where;
            ObjectInfoOnGetFileLocation(f, where);
            SetValue(InfoLabel(QStringLiteral("lblFileLocation")), where);
        }
        SetSize(InfoLabel(QStringLiteral("lblFileSize")), fi.aSize);
        if (Files)
            SetSize(InfoLabel(QStringLiteral("lblFileSizeOnDisk")), Files->GetSizeOnDisk(f));
        SetValue(InfoLabel(QStringLiteral("lblFileCreated")), FormatFileDate("c", fi.TimeStamp.dtCreated));
        SetValue(InfoLabel(QStringLiteral("lblFileModified")), FormatFileDate("c", fi.TimeStamp.dtModified));
        SetValue(InfoLabel(QStringLiteral("lblFileAccessed")), HexViewerAccessedText(fs, fi.TimeStamp.dtAccessed));
        // Set directly and not through SetValue, as this label wraps over several lines and gets
        // no cut-text hint.
        if (Files)
            InfoLabel(QStringLiteral("lblFileAttributes"))->setText(Q(Files->GetProperties(f)));
        // The file system decides whether the attributes are shown, and the whole group goes, its
        // separator line included.
        InfoGroup(QStringLiteral("pnFileAttributes"))->setVisible(HexViewerShowsAttributes(fs));
    } catch (...) {
    }
}

void TfHexViewer::FillPhysicalInfo()
{
    pnPhysical->show();
    try {
        PDriveInfo d = FHexViewerInfo.DriveInfo;
        FSearchImage = d->DriveIcon;
        ShowIcon(InfoLabel(QStringLiteral("imgPhysicalIcon")), d->DriveIcon);
        const std::string pattern = Lang_s_HexViewer[42].empty() ? std::string("Disk %s") : Lang_s_HexViewer[42];
        // A RAID goes by its own caption, other disks by their drive text put into the pattern,
        // such as "Disk 0".
        SetValue(InfoLabel(QStringLiteral("lblPhysicalName")),
                 TDrives::IsRaid(d) ? d->Caption : FormatOne(pattern, d->Drive));
        if (Drives)
            SetValue(InfoLabel(QStringLiteral("lblPhysicalType")), Drives->GetDriveTypeCaption(d));
        SetValue(InfoLabel(QStringLiteral("lblPhysicalLabel")), TDrives::GetVolumeName(d));
        SetValue(InfoLabel(QStringLiteral("lblPhysicalSerial")),
                 d->Serial.empty() ? LangText(Lang_s_HexViewer[31], "Unknown").toStdString() : d->Serial);
        if (Drives)
            SetSize(InfoLabel(QStringLiteral("lblPhysicalSizeTotal")), Drives->GetSize(d, false));
        SetValue(InfoLabel(QStringLiteral("lblPhysicalSectorsCount")), FormatNumber(d->SectorsCount));
        SetValue(InfoLabel(QStringLiteral("lblPhysicalBytesPerSector")), std::to_string(d->BytesPerSector));
        QWidget* style = InfoGroup(QStringLiteral("pnPhysicalStyle"));
        // A RAID has no partition style row; the rows from FillRaidInfo describe it instead.
        style->setVisible(!TDrives::IsRaid(d));
        if (!TDrives::IsRaid(d) && Drives)
            SetValue(InfoLabel(QStringLiteral("lblPhysicalStyle")), Drives->GetPhysicalPartitionStyle(d));
        if (TDrives::IsRaid(d))
            FillRaidInfo();
    } catch (...) {
    }
}

void TfHexViewer::FillVolumeInfo()
{
    pnVolume->show();
    try {
        PDriveInfo d = FHexViewerInfo.DriveInfo;
        FSearchImage = d->DriveIcon;
        ShowIcon(InfoLabel(QStringLiteral("imgVolumeIcon")), d->DriveIcon);
        SetValue(InfoLabel(QStringLiteral("lblVolumeCaption")), d->Caption);
        if (Drives)
            SetValue(InfoLabel(QStringLiteral("lblVolumeType")), Drives->GetDriveTypeCaption(d));
        SetValue(InfoLabel(QStringLiteral("lblVolumeLabel")), TDrives::GetVolumeName(d));
        SetValue(InfoLabel(QStringLiteral("lblVolumeFS")), TDrives::GetSystemNameBySystem(d, true));
        // Without Drives the total is 0, which also rules out the usage bar below.
        const std::int64_t total = Drives ? Drives->GetSize(d, false) : 0;
        SetSize(InfoLabel(QStringLiteral("lblVolumeSizeTotal")), total);
        const std::int64_t free = d->aFreeSize;
        QLabel* bar = InfoLabel(QStringLiteral("imgVolumeSizeUsed"));
        QLabel* usedText = InfoLabel(QStringLiteral("lblVolumeSizeUsed"));
        // Set in advance for the cases without a bar; when the bar is drawn this text is hidden.
        usedText->setText(LangText(Lang_s_HexViewer[31], "Unknown"));
        // The bar needs both sizes and a free size no larger than the total. Total 500 with free
        // 200 gives a bar; total 100 with free 200 gives the free size as text and "Unknown" for
        // the used space; a free size of 0 or less gives "Unknown" for both. The inner test below
        // agrees with this one, since free > 0 and total >= free imply total > 0.
        const bool showBar = total > 0 && free > 0 && total >= free;
        if (free > 0) {
            SetSize(InfoLabel(QStringLiteral("lblVolumeSizeFree")), free);
            if (total >= free)
                ShowUsageBar(bar, bar->width(), free, total);
        } else {
            SetValue(InfoLabel(QStringLiteral("lblVolumeSizeFree")),
                     LangText(Lang_s_HexViewer[31], "Unknown").toStdString());
        }
        // One flag and its opposite, so exactly one of the two overlapping widgets is visible.
        bar->setVisible(showBar);
        usedText->setVisible(!showBar);
        SetValue(InfoLabel(QStringLiteral("lblVolumeFirstSector")), FormatNumber(d->FirstSector));
        SetValue(InfoLabel(QStringLiteral("lblVolumeSectorsCount")), FormatNumber(d->SectorsCount));
        SetValue(InfoLabel(QStringLiteral("lblVolumeBytesPerSector")), std::to_string(d->BytesPerSector));
        const THexViewerClusterGeometry g = HexViewerClusterGeometry(*d);
        // Volumes measured in blocks get block wording in both captions. Each branch sets its
        // text, so a caption left over from an earlier fill is always replaced.
        InfoLabel(QStringLiteral("lblVolumeSectorsPerClusterCaption"))
            ->setText(g.Blocks ? LangText(Lang_s_Properties[60], "Sectors per block:")
                               : LangText(Lang_s_HexViewer[20], "Sectors per cluster:"));
        InfoLabel(QStringLiteral("lblVolumeClusterSizeCaption"))
            ->setText(g.Blocks ? LangText(Lang_s_Properties[61], "Block size:")
                               : LangText(Lang_s_HexViewer[21], "Cluster size:"));
        SetValue(InfoLabel(QStringLiteral("lblVolumeSectorsPerCluster")), FormatNumber(g.SectorsPerCluster));
        SetSize(InfoLabel(QStringLiteral("lblVolumeClusterSize")), g.ClusterSize);

        QWidget* disk = InfoGroup(QStringLiteral("pnVolumePhysicalDisk"));
        // An empty list stands in when Drives is null, so the code inside the test for one parent
        // can use Drives without checking it.
        const PDrivesInfo parents = Drives ? Drives->GetParentPhysicalDrives(d) : PDrivesInfo{};
        // The group describes a single disk, so it is shown only for exactly one known parent; a
        // volume with none or several has it hidden.
        disk->setVisible(parents.size() == 1 && parents[0] != nullptr);
        if (parents.size() == 1 && parents[0] != nullptr) {
            PDriveInfo p = parents[0];
            SetValue(InfoLabel(QStringLiteral("lblVolumePhysical")), p->Caption);
            SetSize(InfoLabel(QStringLiteral("lblVolumePhysicalSize")), Drives->GetSize(p, false));
            SetValue(InfoLabel(QStringLiteral("lblVolumePhysicalSectorsCount")), FormatNumber(p->SectorsCount));
            // For a RAID parent the row is headed "Type:" in place of "Partition style:", though
            // the value comes from the same call either way.
            InfoLabel(QStringLiteral("lblVolumePhysicalStyleCaption"))
                ->setText(TDrives::IsRaid(p) ? LangText(Lang_s_Properties[2], "Type:")
                                             : LangText(Lang_s_HexViewer[48], "Partition style:"));
            SetValue(InfoLabel(QStringLiteral("lblVolumePhysicalStyle")), Drives->GetPhysicalPartitionStyle(p));
        }
    } catch (...) {
    }
}
