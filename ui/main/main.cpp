// The program's entry point. For now it starts the application, shows an
// empty main window and leaves the event loop when the window closes.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdlib>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    QMainWindow window;
    window.setWindowTitle("Velmora 3.1");
    window.resize(1000, 700);
    window.show();
    // VELMORA_QUIT_AFTER_MS lets scripted checks start and end the program.
    if (const char* ms = std::getenv("VELMORA_QUIT_AFTER_MS"))
        QTimer::singleShot(std::atoi(ms), &app, &QApplication::quit);
    return app.exec();
}
