// The splash window shown from start until the main window is up.
#pragma once

#include <QSplashScreen>

class TfSplash : public QSplashScreen {
public:
    TfSplash();
};
