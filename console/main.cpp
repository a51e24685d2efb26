// uwb_console: the desktop console. Each window makes its own serial port with the devices' line
// settings; the program ends when its last window closes. `uwb_console --version` prints the
// version without needing a display.

#include <cstring>
#include <iostream>

#include <QApplication>

#include <gui/ConsoleSettings.h>
#include <gui/MainWindow.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "uwb_console " << VELMORA_VERSION << '\n';
            return 0;
        }
    }

    QApplication app(argc, argv);
    auto* window = new velmora::gui::MainWindow(velmora::gui::makeConsolePort(), nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    int const status = app.exec();
    // Windows closed last are waiting for their deletion; a window still open (the loop ended
    // otherwise) goes here. Each window stops its readers and closes its port as it goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<velmora::gui::MainWindow*> open_windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* open_window = qobject_cast<velmora::gui::MainWindow*>(widget)) {
            open_windows.append(open_window);
        }
    }
    qDeleteAll(open_windows);
    return status;
}
