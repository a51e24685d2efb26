// uwb_console: the desktop console. Each window makes its own serial port with the devices' line
// settings; the program ends when its last window closes. `uwb_console --version` and `--help`
// answer without needing a display, and a display that cannot be reached ends the program with
// one line that says so instead of the window system's abort.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <QApplication>
#include <QStringList>

#include <gui/ConsoleSettings.h>
#include <gui/MainWindow.h>

namespace {

constexpr char kUsage[] =
    "Usage: uwb_console [--help] [--version] [Qt options]\n"
    "The desktop console of the UWB drivers: open a serial device (or a simulated one), read its\n"
    "configuration, change its settings and watch its positions. Each window is one device;\n"
    "File > New window opens another.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "It needs a desktop session (DISPLAY or WAYLAND_DISPLAY). Without one, use uwbctl.\n";

// Until the window system is up, its messages are held back: a fatal one is the platform plugin
// failing to reach the display, said in one line (with the first reason the plugin gave) and the
// status of a program that could not start. Once it is up, what was held back goes out as usual.
bool starting = true;
QStringList held_back;

void holdBackWhileStarting(QtMsgType type, QMessageLogContext const& context,
                           QString const& message) {
    if (!starting) {
        qt_message_output(type, context, message);
        return;
    }
    if (type != QtFatalMsg) {
        held_back.append(message);
        return;
    }
    QString const reason = held_back.isEmpty() ? message : held_back.first();
    std::fprintf(stderr, "uwb_console: cannot reach a display (%s); run it in a desktop session\n",
                 reason.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "uwb_console " << VELMORA_VERSION << '\n';
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
    }

    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("QT_QPA_PLATFORM") == nullptr) {
        std::fprintf(stderr,
                     "uwb_console: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it in a "
                     "desktop session\n");
        return 1;
    }
    qInstallMessageHandler(holdBackWhileStarting);
    QApplication app(argc, argv);
    starting = false;
    qInstallMessageHandler(nullptr);
    for (QString const& message : held_back) {
        qWarning("%s", message.toLocal8Bit().constData());
    }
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
