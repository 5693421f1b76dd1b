// What the file list, the recovery list and the other lists share: item
// backgrounds with a light-blue focus frame, the check-box place, colour
// shades, the cache of drives' used-space bars, the drive-list groups,
// column-width tracking, arrow keys inside item groups and type-to-find.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAbstractItemView;
class QPainter;
class QStyleOptionViewItem;
class QVariant;

// Fixed colours: focus frame, compressed and encrypted entries.
inline const QColor ListFocusFrameColor{0x99, 0xD1, 0xFF};
inline const QColor CompressedEntryColor{0x00, 0x00, 0xFF};
inline const QColor EncryptedEntryColor{0x13, 0x92, 0x0D};

// Bits per pixel of the screen, measured once; 0 when unknown.
int GetScreenColorDepth();
QColor GetWindowColorShade1();    // the window colour darkened by 2.5 %
QColor GetWindowColorShade2();    // darkened by 5 %
QColor GetWindowTextColorLight(); // the window-text colour lightened by 30 %

// The draw state of a list item.
struct TItemState {
    bool Selected = false;
    bool Grayed = false;  // the list does not have the focus
    bool Focused = false;
    bool Hot = false;     // under the mouse
};
// The theme state: 5 selected in an unfocused list, 6 selected and hot or
// focused, 3 selected, 2 hot, 0 no background.
int ListItemThemeState(const TItemState& AState);
// Background and focus frame of an item; AHighlightText := the caller
// writes texts in the highlight-text colour (classic look only).
void DrawListItemBackground(QPainter& APainter, const QRect& ARect, bool& AHighlightText,
                            const TItemState& AState, bool AClassicLook = false);

// View codes: 0 icon, 1 details, 2 small icon, 3 list, 4 tile, 5 thumbnail.
QRect GetItemCheckBoxRect(const QRect& AIconRect, const QRect& ABounds, int AViewCode,
                          int ALargeImageWidth, int ASmallImageWidth);

// The neighbour item of the same group, -1 when none; a group id below 0
// means the item has no group.
int PrevItemInGroup(const std::vector<int>& AGroups, int AIndex);
int NextItemInGroup(const std::vector<int>& AGroups, int AIndex);

// Left and Right inside item groups. AViewStyle is the list's own style code
// (0 large icons, 1 details, 2 icons, 3 list, 4 tiles, 5 thumbnails);
// AGroups holds one group id per item. The pure rule: Consumed tells that
// the key is used up, Target the item that takes the focus (-1: none).
struct TGroupArrowMove {
    bool Consumed = false;
    int Target = -1;
};
TGroupArrowMove GroupArrowKeyMove(int AViewStyle, int AKey, Qt::KeyboardModifiers AShift,
                                  const std::vector<int>& AGroups, int AFocused);
// Applies the rule to a view over its model's rows: the old item is
// unselected without Ctrl and Shift, the target focused, selected unless Ctrl
// is held, and scrolled into view. True when the key was consumed.
bool HandleGroupArrowKeys(QAbstractItemView* AView, int AViewStyle, int AKey, Qt::KeyboardModifiers AShift,
                          const std::vector<int>& AGroups);

// Type-to-find.
struct TKeyboardNavigation {
    QString Name;             // letters typed so far, lower case
    qint64 LastActionMs = 0;  // time of the last typed key
};
void InitKeyboardNavigation(TKeyboardNavigation& ANav);
// Starts a new search after Esc.
void ResetKeyboardNavigation(int AKey, TKeyboardNavigation& ANav);
// The item the typed key AKey finds among ACount items (AFocused: the
// focused item, -1 for none), -1 when none; AItemText gives each item's
// text. ANowMs is the time of the key.
int ListViewKeyboardNavigation(QChar AKey, qint64 ANowMs, TKeyboardNavigation& ANav, int ACount,
                               int AFocused, const std::function<QString(int)>& AItemText);

// Column widths: true at the first column whose width differs from the
// stored one (which is then stored); false outside report view.
bool ColumnWidthsChanged(const std::vector<int>& AWidths, std::vector<int>& AStored,
                         bool AReportView);

// The used-space bars of drives, cached per drive and width.
struct TTileInfoDiskSize {
    std::int32_t aDriveNumber = -1;
    QImage Bitmap;  // null: the drive has no bar
};
using TTileInfoDiskSizes = std::vector<TTileInfoDiskSize>;
void ClearTileInfoDiskSizes(TTileInfoDiskSizes& ADiskSizes);
// Index of the drive's bar in the cache, -1 when it has none.
int GetTileInfoDiskSize(TTileInfoDiskSizes& ADiskSizes, std::int32_t ADriveNumber, int AWidth);

// Header of a drive-list group (ids 1..8) with its count: "%s (%d)".
std::string DriveListGroupHeader(int AGroupId, int ACount);

class TImageList;

// One list item as the owner-drawn lists paint it (details, list and icon
// styles; view codes as for GetItemCheckBoxRect).
struct TListItemPaint {
    QRect Bounds, IconRect, LabelRect;
    int ViewCode = 1;
    int ImageIndex = -1;
    const TImageList* LargeImages = nullptr;  // codes 0, 2 and 4
    const TImageList* SmallImages = nullptr;  // the other codes
    bool HasCheckBoxes = false;
    bool Checked = false;
    bool ListEnabled = true;
    QString Caption;
    std::vector<QString> SubItems;  // details view: the texts of columns 1, 2, ...
    std::vector<int> ColumnWidths;  // every column, 0 first
    std::vector<Qt::Alignment> ColumnAlignments;
    bool StateEmpty = false;  // nothing to draw: the list draws the item itself
    TItemState State;
    QColor TextColor = Qt::black;
};
// Paints the item; false when it left the drawing to the list (empty state).
// Texts are drawn as plain text with an ellipsis where they are cut.
bool DrawListViewItem(QPainter& APainter, const TListItemPaint& AItem, bool AGrayText);

// The thumbnail of a found file centred in AIconRect: the picture with a
// faded shadow and, for a deleted file, the deleted
// overlay at its lower-left corner; or a 114 x 114 card with the
// thumbnail's text; or, with neither, the file's icon from AImages.
void DrawFileThumbnailItem(QPainter& APainter, const QRect& AIconRect, const QImage& APicture,
                           const QString& AText, bool ADeleted, int AIconIndex,
                           const TImageList& AImages, bool ADrawShadow);

// One tile of the file and recovery lists: the icon at the left, beside it
// the caption and up to two grey lines, vertically centred as a block of
// lines TileLineHeight high; line 2 is a drive's used-space bar instead of
// text when Bar is given. The item's background is the style's. Texts are
// drawn as plain text, cut with an ellipsis.
inline constexpr int TileLineHeight = 16;
struct TTileItemPaint {
    QPixmap Icon;
    QString Caption, Line2, Line3;
    QImage Bar;
    QFont Font;
    QColor CaptionColor;  // invalid: the palette's text colour
};
// A model's foreground value (a colour or a brush) as a caption colour.
QColor TileCaptionColour(const QVariant& AForeground);
// Where the text lines go inside an item's rectangle.
QRect TileTextRect(const QRect& ABounds);
void DrawFileListItem(QPainter& APainter, const QStyleOptionViewItem& AOption, const TTileItemPaint& AItem);
