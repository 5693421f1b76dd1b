/*
 * Holds the drawing and keyboard rules that the program's lists share. DrawListViewItem builds an
 * item from back to front: background by state, image, check box, caption, then the detail
 * columns; tiles instead let the style paint the background and add their own texts. The keyboard
 * part separates decisions from effects: GroupArrowKeyMove only computes a move, and
 * HandleGroupArrowKeys applies it to a view. Type-to-find and the drive-bar cache keep their state
 * in objects the caller owns and passes in again on each call, so the same object must be used
 * throughout.
 */
#include "ui/common/uListRoutines.h"

#include "core/e_uDrives.h"
#include "core/e_uLanguage.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uImageList.h"
#include "ui/main/uBitmaps.h"
#include "ui/main/uSystemIcons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QGuiApplication>
#include <QBrush>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

int GetScreenColorDepth()
{
    // -1 means not yet measured. A missing screen stores 0, which also counts as measured, so the
    // result stays fixed after the first call.
    static int Depth = -1;
    if (Depth < 0) {
        const QScreen* Screen = QGuiApplication::primaryScreen();
        Depth = Screen ? Screen->depth() : 0;
    }
    return Depth;
}

QColor GetWindowColorShade1() { return DarkenColor(QApplication::palette().color(QPalette::Base), 2.5); }
QColor GetWindowColorShade2() { return DarkenColor(QApplication::palette().color(QPalette::Base), 5); }
QColor GetWindowTextColorLight()
{
    return DarkenColor(QApplication::palette().color(QPalette::Text), -30);
}

int ListItemThemeState(const TItemState& S)
{
    // The order decides between overlapping states: an item selected in an unfocused list stays 5
    // even under the mouse. Focus without selection or hover gives 0, and DrawListItemBackground
    // shows it by a frame alone.
    if (S.Selected && S.Grayed)
        return 5;
    if (S.Selected && (S.Hot || S.Focused))
        return 6;
    if (S.Selected)
        return 3;
    if (S.Hot)
        return 2;
    return 0;
}

void DrawListItemBackground(QPainter& APainter, const QRect& ARect, bool& AHighlightText,
                            const TItemState& AState, bool AClassicLook)
{
    AHighlightText = false;
    try {
        const int State = ListItemThemeState(AState);
        const QPalette Pal = QApplication::palette();
        if (State != 0) {
            QColor Fill;
            if (AClassicLook) {
                // In the classic look a hot item gets the plain base colour, so hovering shows no
                // tint.
                Fill = State == 5 ? Pal.color(QPalette::Button)
                       : State == 2 ? Pal.color(QPalette::Base)
                                    : Pal.color(QPalette::Highlight);
            } else {
                // Themed look: light fills as the system list view paints them.
                switch (State) {
                case 2: Fill = QColor(0xE5, 0xF3, 0xFF); break;
                case 3: Fill = QColor(0xCC, 0xE8, 0xFF); break;
                case 5: Fill = QColor(0xD9, 0xD9, 0xD9); break;
                default: Fill = QColor(0xC4, 0xE0, 0xFF); break;
                }
            }
            APainter.fillRect(ARect, Fill);
        }
        // The themed look frames a focused item only when it has no fill; the classic look also
        // draws its dotted frame over a fill.
        if (AState.Focused && (State == 0 || AClassicLook)) {
            APainter.save();
            APainter.setBrush(Qt::NoBrush);
            APainter.setPen(AClassicLook ? QPen(Pal.color(QPalette::Text), 1, Qt::DotLine)
                                         : QPen(ListFocusFrameColor, 1));
            // drawRect paints one pixel beyond the given width and height, so the rectangle is
            // shrunk by one to keep the frame inside the item.
            APainter.drawRect(ARect.adjusted(0, 0, -1, -1));
            APainter.restore();
        }
        // State 5 is left out because its classic fill is the button colour, not the highlight
        // colour.
        AHighlightText = AClassicLook && (State == 3 || State == 6);
    } catch (...) {
    }
}

QRect GetItemCheckBoxRect(const QRect& AIconRect, const QRect& ABounds, int AViewCode,
                          int ALargeImageWidth, int ASmallImageWidth)
{
    // A thumbnail has its box in the item's corner, independent of the icon.
    if (AViewCode == 5)
        return QRect(ABounds.left() + 2, ABounds.top() + 2, 13, 13);
    int Left = AIconRect.left();
    const int Right = AIconRect.left() + AIconRect.width();
    // The box is 13 wide and starts 15 before the centred image, which leaves the gap of 2. With
    // an icon rectangle at 20, 16 wide, and a 16-pixel small image, the box starts at 20 + 0 - 15
    // = 5 and covers 5 to 17. Large views first give up 15 pixels at the left to make room for it.
    int W = ASmallImageWidth;
    if (AViewCode == 0 || AViewCode == 2 || AViewCode == 4) {
        W = ALargeImageWidth;
        Left += 15;
    }
    // The box ends 2 pixels before the centred image.
    const int BoxLeft = Left + (Right - Left - W) / 2 - 15;
    const int BoxTop = AIconRect.top() + (AIconRect.height() - 13) / 2;
    return QRect(BoxLeft, BoxTop, 13, 13);
}

int PrevItemInGroup(const std::vector<int>& AGroups, int AIndex)
{
    if (AIndex < 0 || AIndex >= static_cast<int>(AGroups.size()))
        return -1;
    const int Group = AGroups[static_cast<std::size_t>(AIndex)];
    // An ungrouped item steps to its direct neighbour, whatever group that one is in; for item 0
    // this yields -1 by itself.
    if (Group < 0)
        return AIndex - 1;
    // Members of a group need not be adjacent: with groups {1, 2, 1}, the item before index 2 is
    // 0.
    for (int i = AIndex - 1; i >= 0; --i)
        if (AGroups[static_cast<std::size_t>(i)] == Group)
            return i;
    return -1;
}

int NextItemInGroup(const std::vector<int>& AGroups, int AIndex)
{
    const int Count = static_cast<int>(AGroups.size());
    if (AIndex < 0 || AIndex >= Count)
        return -1;
    const int Group = AGroups[static_cast<std::size_t>(AIndex)];
    if (Group < 0)
        return AIndex + 1 < Count ? AIndex + 1 : -1;
    for (int i = AIndex + 1; i < Count; ++i)
        if (AGroups[static_cast<std::size_t>(i)] == Group)
            return i;
    return -1;
}

TGroupArrowMove GroupArrowKeyMove(int AViewStyle, int AKey, Qt::KeyboardModifiers AShift,
                                  const std::vector<int>& AGroups, int AFocused)
{
    TGroupArrowMove Move;
    // These cases leave the key to the view's own handling. Ctrl and Shift do not matter here;
    // they only change how HandleGroupArrowKeys selects.
    if ((AShift & Qt::AltModifier) || AViewStyle == 1 || AViewStyle == 3 || AGroups.empty() ||
        (AKey != Qt::Key_Left && AKey != Qt::Key_Right))
        return Move;
    // Set before the target is known: at the end of a group the key is still used up, so the view
    // does not move the focus into another group.
    Move.Consumed = true;
    if (AFocused < 0 || AFocused >= static_cast<int>(AGroups.size()))
        Move.Target = 0;
    else
        Move.Target = AKey == Qt::Key_Left ? PrevItemInGroup(AGroups, AFocused) : NextItemInGroup(AGroups, AFocused);
    return Move;
}

bool HandleGroupArrowKeys(QAbstractItemView* AView, int AViewStyle, int AKey, Qt::KeyboardModifiers AShift,
                          const std::vector<int>& AGroups)
{
    if (!AView || !AView->model() || !AView->selectionModel())
        return false;
    QAbstractItemModel* Model = AView->model();
    QItemSelectionModel* Selection = AView->selectionModel();
    const QModelIndex Current = Selection->currentIndex();
    const int Focused = Current.isValid() ? Current.row() : -1;
    // The model and the group list may differ in length. Only the part both cover is used, so a
    // target is a valid row in each; if either is empty, the key is not consumed.
    const int Count = std::min<int>(Model->rowCount(), static_cast<int>(AGroups.size()));
    const TGroupArrowMove Move =
        GroupArrowKeyMove(AViewStyle, AKey, AShift, std::vector<int>(AGroups.begin(), AGroups.begin() + Count), Focused);
    if (!Move.Consumed || Move.Target < 0 || Move.Target >= Count)
        return Move.Consumed;
    const bool Ctrl = AShift & Qt::ControlModifier;
    const bool Shift = AShift & Qt::ShiftModifier;
    // Has to come before the new selection, which only adds to what is selected.
    if (Focused >= 0 && !Ctrl && !Shift)
        Selection->clearSelection();
    const QModelIndex Target = Model->index(Move.Target, 0);
    // Ctrl moves the focus and leaves the selection alone. Otherwise the row is added, so Shift
    // keeps the rows selected earlier.
    Selection->setCurrentIndex(Target, Ctrl ? QItemSelectionModel::NoUpdate
                                            : QItemSelectionModel::Select | QItemSelectionModel::Rows);
    AView->scrollTo(Target);
    return true;
}

void InitKeyboardNavigation(TKeyboardNavigation& ANav)
{
    ANav.Name.clear();
    ANav.LastActionMs = 0;
}

void ResetKeyboardNavigation(int AKey, TKeyboardNavigation& ANav)
{
    // 27 is the character code of Esc and differs from Qt::Key_Escape, so callers have to pass a
    // character code.
    if (AKey == 27)
        InitKeyboardNavigation(ANav);
}

int ListViewKeyboardNavigation(QChar AKey, qint64 ANowMs, TKeyboardNavigation& ANav, int ACount,
                               int AFocused, const std::function<QString(int)>& AItemText)
{
    try {
        if (ACount <= 0 || !AItemText)
            return -1;
        const QString k = QString(AKey).toLower();
        // A repeated single letter leaves Name as it is, which the search below takes as a request
        // for the next match. Other keys extend Name within a second: "a" at 5000 ms and "b" at
        // 5600 give "ab", but "b" at 6000 starts over. A time of 0 means no key so far, and a
        // clock that ran backwards also starts over.
        if (ANav.Name != k) {
            if (ANav.LastActionMs != 0 && ANav.LastActionMs <= ANowMs && ANowMs - ANav.LastActionMs < 1000)
                ANav.Name += k;
            else
                ANav.Name = k;
        }
        // Updated even when nothing is found, so the one-second limit runs from key to key.
        ANav.LastActionMs = ANowMs;
        auto Find = [&](int AFrom, int ATo) {
            // Both ends are included, and a range with AFrom above ATo finds nothing, so the
            // callers below need no checks at the ends of the list.
            for (int i = AFrom; i <= ATo; ++i)
                if (AItemText(i).left(ANav.Name.size()).toLower() == ANav.Name)
                    return i;
            return -1;
        };
        if (AFocused < 0 || AFocused >= ACount)
            return Find(0, ACount - 1);
        int Found;
        // A single letter typed again moves on to the next item with it.
        if (ANav.Name.size() == 1) {
            // The focused item is tried last, so a sole match keeps the focus. For Alpha, Beta,
            // Axe with Alpha focused, "a" finds 2, and "a" again wraps round to 0.
            Found = Find(AFocused + 1, ACount - 1);
            if (Found < 0)
                Found = Find(0, AFocused);
        } else {
            // Starts at the focused item, since it may still match the longer text; typing on then
            // does not leave it.
            Found = Find(AFocused, ACount - 1);
            if (Found < 0)
                Found = Find(0, AFocused - 1);
        }
        return Found;
    } catch (...) {
        return -1;
    }
}

bool ColumnWidthsChanged(const std::vector<int>& AWidths, std::vector<int>& AStored,
                         bool AReportView)
{
    if (!AReportView || AWidths.empty() || AStored.size() < AWidths.size())
        return false;
    // Stops at the first difference, so several changed columns take several calls: widths {100,
    // 80} against stored {90, 70} return true twice, then false. Extra stored entries are not
    // looked at.
    for (std::size_t i = 0; i < AWidths.size(); ++i)
        if (AWidths[i] != AStored[i]) {
            AStored[i] = AWidths[i];
            return true;
        }
    return false;
}

void ClearTileInfoDiskSizes(TTileInfoDiskSizes& ADiskSizes) { ADiskSizes.clear(); }

int GetTileInfoDiskSize(TTileInfoDiskSizes& ADiskSizes, std::int32_t ADriveNumber, int AWidth)
{
    try {
        int Index = -1;
        for (std::size_t i = 0; i < ADiskSizes.size(); ++i)
            if (ADiskSizes[i].aDriveNumber == ADriveNumber) {
                Index = static_cast<int>(i);
                break;
            }
        if (Index >= 0) {
            const QImage& Bar = ADiskSizes[static_cast<std::size_t>(Index)].Bitmap;
            // Known to have no bar: answered at once until the cache is cleared.
            if (Bar.isNull())
                return -1;
            if (Bar.width() == AWidth)
                return Index;
        } else {
            // The drive is entered with a null image before anything is queried, so each early
            // return below leaves it remembered as having no bar.
            ADiskSizes.push_back({ADriveNumber, QImage()});
            Index = static_cast<int>(ADiskSizes.size()) - 1;
        }
        // Taken only after the push_back above, which can move the entries and would leave an
        // earlier reference dangling.
        TTileInfoDiskSize& Entry = ADiskSizes[static_cast<std::size_t>(Index)];
        // Drops a bar of another width, so a failure below cannot leave the old one in the cache.
        Entry.Bitmap = QImage();
        if (!Drives || Drives->IsWrongNumber(ADriveNumber) || Drives->IsPhysical(ADriveNumber))
            return -1;
        const std::int64_t Total = Drives->GetSize(ADriveNumber, false);
        const std::int64_t Free = Drives->Get(ADriveNumber)->aFreeSize;
        // A drive without free space gets no bar either, nor does one whose free space exceeds its
        // size.
        if (Free <= 0 || Total < Free)
            return -1;
        std::string Percent;
        DrawUsageBar(&Entry.Bitmap, AWidth, Percent, Free, Total);
        return Index;
    } catch (...) {
        return -1;
    }
}

std::string DriveListGroupHeader(int AGroupId, int ACount)
{
    // Holds the table's address rather than the text, so the words are read from the table at each
    // call.
    struct THeader {
        int Id;
        const TLangTable* Table;
        int Index;
    };
    static const THeader Headers[] = {
        {1, &Lang_e_Raid, 1},    {2, &Lang_e_Raid, 0},   {3, &Lang_e_General, 10},
        {4, &Lang_e_Drives, 0},  {5, &Lang_e_Drives, 4}, {6, &Lang_e_Drives, 2},
        {7, &Lang_e_Drives, 1},  {8, &Lang_e_Drives, 3},
    };
    for (const THeader& H : Headers)
        if (H.Id == AGroupId)
            return FormatLangText("%s (%d)", {(*H.Table)[H.Index], std::to_string(ACount)});
    // An id outside the table gives an empty header, without a count.
    return std::string();
}

bool DrawListViewItem(QPainter& APainter, const TListItemPaint& AItem, bool AGrayText)
{
    // Tested before any painting, so the list finds the painter untouched when it draws the item
    // itself.
    if (AItem.StateEmpty)
        return false;
    try {
        APainter.save();
        // Needed because state 0 paints no background; without it the previous contents would show
        // through.
        APainter.fillRect(AItem.Bounds, QApplication::palette().color(QPalette::Base));
        bool Highlight = false;
        DrawListItemBackground(APainter, AItem.Bounds, Highlight, AItem.State);
        const bool Large = AItem.ViewCode == 0 || AItem.ViewCode == 2 || AItem.ViewCode == 4;
        const TImageList* Images = Large ? AItem.LargeImages : AItem.SmallImages;
        if (AItem.ImageIndex >= 0 && Images) {
            QRect Icon = AItem.IconRect;
            // Moves the image right to make room for the check box. The box itself is computed
            // from the unmoved IconRect, since GetItemCheckBoxRect allows for the 15 pixels on its
            // own.
            if (AItem.HasCheckBoxes && Large)
                Icon.moveLeft(Icon.left() + 15);
            Images->Draw(APainter, Icon.left() + (Icon.width() - Images->Width()) / 2,
                         Icon.top() + (Icon.height() - Images->Height()) / 2, AItem.ImageIndex);
        }
        if (AItem.HasCheckBoxes && frGeneral) {
            const QRect Box =
                GetItemCheckBoxRect(AItem.IconRect, AItem.Bounds, AItem.ViewCode,
                                    AItem.LargeImages ? AItem.LargeImages->Width() : 0,
                                    AItem.SmallImages ? AItem.SmallImages->Width() : 0);
            frGeneral->DrawCheckBoxImage(APainter, Box.left(), Box.top(), AItem.Checked,
                                         AItem.ListEnabled);
        }
        const QPalette Pal = QApplication::palette();
        APainter.setPen(Highlight ? Pal.color(QPalette::HighlightedText) : AItem.TextColor);
        const QString Caption = AItem.Caption.trimmed();
        if (!Caption.isEmpty()) {
            const QRect Label = AItem.LabelRect.adjusted(2, 0, -2, 0);
            if (Large) {
                APainter.drawText(Label, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, Caption);
            } else {
                APainter.drawText(Label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                  APainter.fontMetrics().elidedText(Caption, Qt::ElideRight,
                                                                    Label.width()));
            }
        }
        if (AItem.ViewCode == 1 && AItem.ColumnWidths.size() > 1) {
            // Set after the caption is drawn, so only the further columns turn grey.
            if (AGrayText)
                APainter.setPen(Pal.color(QPalette::Disabled, QPalette::Text));
            // Left runs along the column starts plus 6. Widths {100, 80, 60} in an item at 0 put
            // the first sub-item at 106, 66 wide, and the second at 186, 46 wide.
            int Left = AItem.Bounds.left() + 6;
            for (std::size_t k = 0; k + 1 < AItem.ColumnWidths.size(); ++k) {
                // Advanced before the skip below, so an empty or narrow column still takes its
                // space and later ones stay in place.
                Left += AItem.ColumnWidths[k];
                const int Width = AItem.ColumnWidths[k + 1] - 14;
                const QString Text = k < AItem.SubItems.size() ? AItem.SubItems[k].trimmed() : QString();
                // Columns of 14 pixels or less have no room left for text.
                if (Text.isEmpty() || Width <= 0)
                    continue;
                const Qt::Alignment Align = k + 1 < AItem.ColumnAlignments.size()
                                                ? AItem.ColumnAlignments[k + 1]
                                                : Qt::AlignLeft;
                APainter.drawText(QRect(Left, AItem.Bounds.top(), Width, AItem.Bounds.height()),
                                  int(Align | Qt::AlignVCenter | Qt::TextSingleLine),
                                  APainter.fontMetrics().elidedText(Text, Qt::ElideRight, Width));
            }
        }
        APainter.restore();
    } catch (...) {
    }
    return true;
}

void DrawFileThumbnailItem(QPainter& APainter, const QRect& AIconRect, const QImage& APicture,
                           const QString& AText, bool ADeleted, int AIconIndex,
                           const TImageList& AImages, bool ADrawShadow)
{
    try {
        QImage Picture = APicture;
        // The card becomes the picture, so it is centred, shadowed and marked as deleted like a
        // real one. Its text area leaves 6 pixels on each side: 114 - 12 = 102.
        if (Picture.isNull() && !AText.isEmpty()) {
            Picture = QImage(114, 114, QImage::Format_ARGB32);
            Picture.fill(GetWindowColorShade1());
            QPainter Card(&Picture);
            Card.setPen(GetWindowTextColorLight());
            Card.drawText(QRect(6, 6, 102, 102), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, AText);
        }
        // Neither picture nor text: the icon is drawn alone, without shadow or deleted mark.
        if (Picture.isNull()) {
            AImages.Draw(APainter, AIconRect.left() + (AIconRect.width() - AImages.Width()) / 2,
                         AIconRect.top() + (AIconRect.height() - AImages.Height()) / 2, AIconIndex);
            return;
        }
        const int Left = AIconRect.left() + (AIconRect.width() - Picture.width()) / 2;
        const int Top = AIconRect.top() + (AIconRect.height() - Picture.height()) / 2;
        if (ADrawShadow)
            DrawRectShadow(APainter,
                           RectLTRB(Left - 1, Top - 1, Left + Picture.width() + 3,
                                    Top + Picture.height() + 3),
                           QApplication::palette().color(QPalette::Base));
        APainter.drawImage(Left, Top, Picture);
        // The 48-pixel overlay reaches 8 pixels out to the left and ends 2 above the picture's
        // bottom: with Top at 10 and a height of 114 it starts at 74.
        if (ADeleted && SystemIcons && frGeneral)
            frGeneral->ilFiles48.Draw(APainter, Left - 8, Top + Picture.height() - 48 - 2,
                                      SystemIcons->Deleted);
    } catch (...) {
    }
}

QColor TileCaptionColour(const QVariant& AForeground)
{
    // Compares the exact stored type instead of converting, so a text that names a colour does not
    // count. Other values give an invalid colour, for which DrawFileListItem uses the palette's.
    if (AForeground.metaType() == QMetaType::fromType<QColor>())
        return AForeground.value<QColor>();
    if (AForeground.metaType() == QMetaType::fromType<QBrush>())
        return AForeground.value<QBrush>().color();
    return QColor();
}

// The icon is drawn 4 pixels from the left edge, so 56 pixels remain for it and the gap before the
// text.
QRect TileTextRect(const QRect& ABounds) { return ABounds.adjusted(60, 4, -4, -4); }

void DrawFileListItem(QPainter& APainter, const QStyleOptionViewItem& AOption, const TTileItemPaint& AItem)
{
    QStyleOptionViewItem O = AOption;
    // Works on a copy without text and icon, so the style paints only the item's background and
    // state; otherwise its own caption would appear beneath the lines drawn here.
    O.text.clear();
    O.icon = QIcon();
    O.features &= ~QStyleOptionViewItem::HasDecoration;
    const QStyle* Style = O.widget ? O.widget->style() : QApplication::style();
    Style->drawControl(QStyle::CE_ItemViewItem, &O, &APainter, O.widget);
    const QRect R = AOption.rect;
    if (!AItem.Icon.isNull())
        APainter.drawPixmap(R.left() + 4, R.top() + (R.height() - AItem.Icon.height()) / 2, AItem.Icon);
    const QRect Text = TileTextRect(R);
    const bool Selected = AOption.state & QStyle::State_Selected;
    const QPalette& P = AOption.palette;
    APainter.save();
    APainter.setFont(AItem.Font);
    const QFontMetrics M(AItem.Font);
    // A font taller than the standard line raises the height, so lines do not overlap.
    const int LineHeight = std::max(TileLineHeight, M.height());
    const bool HasLine2 = !AItem.Bar.isNull() || !AItem.Line2.isEmpty();
    const bool HasLine3 = !AItem.Line3.isEmpty();
    const int Lines = 1 + int(HasLine2) + int(HasLine3);
    int y = Text.top() + (Text.height() - Lines * LineHeight) / 2;
    // Draws at y and then moves y on, so the calls must follow the order of the lines; the bar,
    // drawn without Put, advances y itself.
    const auto Put = [&](const QString& AText) {
        APainter.drawText(QRect(Text.left(), y, Text.width(), LineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          M.elidedText(AText, Qt::ElideRight, Text.width()));
        y += LineHeight;
    };
    QColor Caption = AItem.CaptionColor.isValid() ? AItem.CaptionColor : P.color(QPalette::Text);
    // Selection overrides the item's own caption colour, to keep the text readable on the
    // highlight.
    if (Selected)
        Caption = P.color(QPalette::HighlightedText);
    APainter.setPen(Caption);
    Put(AItem.Caption.trimmed());
    APainter.setPen(Selected ? P.color(QPalette::HighlightedText) : P.color(QPalette::Disabled, QPalette::Text));
    if (!AItem.Bar.isNull()) {
        APainter.drawImage(Text.left(), y + (LineHeight - AItem.Bar.height()) / 2, AItem.Bar);
        y += LineHeight;
    } else if (HasLine2) {
        Put(AItem.Line2);
    }
    if (HasLine3)
        Put(AItem.Line3);
    APainter.restore();
}
