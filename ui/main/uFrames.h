// The base of a main-window frame that later work fills: a named, empty
// frame with the re-captioning call the window makes after a language
// change, so that the window's wiring stays as it will be.
#pragma once

#include <QFrame>

class TFramePlaceholder : public QFrame {
public:
    TFramePlaceholder(const char* AName, QWidget* AOwner) : QFrame(AOwner)
    {
        setObjectName(AName);
        setFrameShape(QFrame::NoFrame);
        setAutoFillBackground(true);
    }
    virtual void ChangeLanguage() {}
};

#define VELMORA_FRAME(ClassName, ObjectName)                                      \
    class ClassName : public TFramePlaceholder {                                  \
    public:                                                                       \
        explicit ClassName(QWidget* AOwner) : TFramePlaceholder(ObjectName, AOwner) {} \
    }


#undef VELMORA_FRAME
