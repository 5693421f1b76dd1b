#include "ui/main/uSplash.h"

#include "core/e_uLanguage.h"
#include "ui/common/uProgramPictures.h"

#include <QGuiApplication>
#include <QScreen>

// The picture has an alpha channel: its rounded corners are transparent
// where the window system composes windows (elsewhere they show the
// desktop's default ground, as a plain splash would).
TfSplash::TfSplash()
    : QSplashScreen(ProgramPicture(600, 320, QString::fromStdString(Lang_s_About[1]), true))
{
    setObjectName("fSplash");
    setAttribute(Qt::WA_TranslucentBackground);
    if (QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->geometry().center() - rect().center());
}
