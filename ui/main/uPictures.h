// The program's own pictures, drawn at run time: the wizard picture on the
// left of the analysis wizard's welcome page and the deep-scan prompt, the
// RAID wizard's welcome picture and the program's 48-pixel emblem.
#pragma once

#include <QPixmap>

// 150 x 300: a blue band with a disk and a magnifying glass.
QPixmap MasterPicture();
// 48 x 48: the disk with the magnifying glass alone.
QPixmap ProgramIcon48();
// 300 x 200: three member disks joined into one (the RAID wizard's welcome).
QPixmap RaidPicture();
