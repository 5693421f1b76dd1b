// The shared interface resources: the program's image lists (file, folder
// and drive icons in four sizes that always hold the same number of
// pictures, the folder tree's copy, check boxes, arrows, language flags),
// and two start-up touches (the system interface font, the hand cursor).
// One instance, frGeneral, exists from start-up to the end of the program.
#pragma once

#include "ui/common/uImageList.h"

#include <QCursor>

class QAbstractButton;
class QFont;
class QPainter;

enum class TArrow { arLeft, arRight, arUp, arDown };

class TfrGeneral {
public:
    TfrGeneral();

    TImageList ilCheckBoxes{13, 13};  // 0 on+checked, 1 on, 2 off+checked, 3 off
    TImageList ilFiles16{16, 16};
    TImageList ilFiles20{20, 20};
    TImageList ilFiles32{32, 32};
    TImageList ilFiles48{48, 48};
    TImageList ilFolders20{20, 20};
    TImageList ilLanguage{16, 16};
    TImageList ilMenuVertArrows{5, 11};  // 0 left, 1 right
    TImageList ilMenuHorArrows{11, 5};   // 0 up, 1 down

    void DrawCheckBoxImage(QPainter& APainter, int X, int Y, bool AChecked, bool AEnabled) const;
    // Puts the arrow picture on the button as its icon; nothing for nullptr.
    void GetArrow(QAbstractButton* AButton, TArrow AArrow) const;
    // Index of the check-box picture for a state.
    static int CheckBoxImageIndex(bool AChecked, bool AEnabled);
};

// The program-wide instance (nullptr outside start-up and tests).
extern TfrGeneral* frGeneral;

// Switches AFont to the system's interface font unless it already has
// that family (compared without regard to case).
void UseSystemUIFont(QFont& AFont);
// The hand cursor that links and clickable pictures show.
QCursor HandPointCursor();
