#pragma once

// What the console remembers between runs and what it says about itself: the last device path and
// line settings, the window's size, the split between the device panels and the log, the anchors
// of the map, the last site file and uwbd's control socket (kept with QSettings under
// "velmora/uwb_console"), the console's version, and the port a new window starts with.
//
// Failures: settings that are missing or unreadable give the defaults; nothing throws.
// Threads: GUI thread.

#include <chrono>
#include <memory>

#include <QByteArray>
#include <QSize>
#include <QString>

#include <portlink/ISerial.h>
#include <portlink/LineSettings.h>

#include <gui/ConnectionPanel.h>
#include <gui/TopView.h>

namespace velmora::gui {

struct WindowMemory {
    QString path;
    portlink::LineSettings line;
    bool auto_reconnect = false;
    QSize size;           // empty: never saved
    QByteArray splitter;  // QSplitter::saveState() of the panels and the log
};

Q_DECL_EXPORT WindowMemory loadWindowMemory();
Q_DECL_EXPORT void saveWindowMemory(WindowMemory const& memory);

// The anchors of the map, as last typed or read.
Q_DECL_EXPORT std::vector<MapAnchor> loadMapAnchors();
Q_DECL_EXPORT void saveMapAnchors(std::vector<MapAnchor> const& anchors);
// The site file last opened or saved; empty when none.
Q_DECL_EXPORT QString loadSitePath();
Q_DECL_EXPORT void saveSitePath(QString const& path);
// The control socket the console last attached to uwbd through; uwbd's usual one at first.
Q_DECL_EXPORT QString loadUwbdSocket();
Q_DECL_EXPORT void saveUwbdSocket(QString const& path);

// "1.5.3": the version of the console and of the driver libraries it was built with.
Q_DECL_EXPORT QString consoleVersion();
// The text of Help > About: the console's version, Qt's run-time and build versions, the drivers'.
Q_DECL_EXPORT QString aboutText();

// A closed serial port with the devices' line settings (115200 8N1) and a one-second time-out, as
// each window starts with.
Q_DECL_EXPORT std::shared_ptr<portlink::ISerial> makeConsolePort();
// The read time-out of every console port, as the launcher sets it.
inline constexpr std::chrono::milliseconds kConsoleReadTimeout{1000};

}  // namespace velmora::gui
