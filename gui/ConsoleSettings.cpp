/*
 * Keeps the console's remembered state in QSettings, with load and save functions for the window,
 * the map's anchors, the site path and the socket path. Each call opens its own QSettings on the
 * same organization and application pair, so nothing is cached between calls. A load reads the
 * keys its save counterpart writes, so a key has to be changed in both. Window and anchor numbers
 * are checked when read, because the store can be edited outside the program. The remaining
 * functions give the version texts and a new port.
 */
#include <gui/ConsoleSettings.h>

#include <chrono>

#include <QSettings>
#include <QStringList>

#include <control/ControlSocket.h>
#include <portlink/Serial.h>

namespace velmora::gui {

using portlink::ISerial;

namespace {

// Together with kApplication this decides where QSettings looks: changing either leaves everything
// saved so far unread.
QString const kOrganization = QStringLiteral("velmora");
QString const kApplication = QStringLiteral("uwb_console");

// A stored number as the enumeration, when it is one of `allowed`; else the default.
template <typename Enum>
Enum storedChoice(QSettings& settings, QString const& key, Enum fallback,
                  std::initializer_list<Enum> allowed) {
    // toUInt() clears `ok` for a missing key and for text that is no number, so both end at the
    // fallback.
    bool ok = false;
    uint const value = settings.value(key).toUInt(&ok);
    // Matching against the list, instead of casting the number, keeps a stored number without a
    // listed choice from becoming an enumeration value the callers do not expect.
    for (Enum const choice : allowed) {
        if (ok && value == static_cast<uint>(choice)) {
            return choice;
        }
    }
    return fallback;
}

}  // namespace

WindowMemory loadWindowMemory() {
    QSettings settings(kOrganization, kApplication);
    WindowMemory memory;
    // A default-constructed LineSettings supplies the fallbacks, so the default values are not
    // repeated here.
    portlink::LineSettings const defaults;
    memory.path = settings.value(QStringLiteral("connection/path")).toString();
    bool ok = false;
    uint const baudrate = settings.value(QStringLiteral("connection/baudrate")).toUInt(&ok);
    // Zero parses well but is no usable rate, hence the second test: 57600 is taken, while 0 or
    // "fast" gives the default.
    memory.line.baud = ok && baudrate > 0 ? baudrate : defaults.baud;
    memory.line.parity =
        storedChoice(settings, QStringLiteral("connection/parity"), defaults.parity,
                     {ISerial::PARITY_NONE, ISerial::PARITY_ODD, ISerial::PARITY_EVEN,
                      ISerial::PARITY_MARK, ISerial::PARITY_SPACE});
    memory.line.bytesize = storedChoice(
        settings, QStringLiteral("connection/bytesize"), defaults.bytesize,
        {ISerial::FIVE_BITS, ISerial::SIX_BITS, ISerial::SEVEN_BITS, ISerial::EIGHT_BITS});
    memory.line.stopbits =
        storedChoice(settings, QStringLiteral("connection/stopbits"), defaults.stopbits,
                     {ISerial::STOPBITS_ONE, ISerial::STOPBITS_TWO});
    memory.line.flowcontrol = storedChoice(
        settings, QStringLiteral("connection/flowcontrol"), defaults.flowcontrol,
        {ISerial::FLOWCONTROL_NONE, ISerial::FLOWCONTROL_SOFTWARE, ISerial::FLOWCONTROL_HARDWARE});
    // For missing keys these last reads give false, an invalid size and an empty array, so a first
    // run needs no special case.
    memory.auto_reconnect = settings.value(QStringLiteral("connection/autoReconnect")).toBool();
    memory.size = settings.value(QStringLiteral("window/size")).toSize();
    memory.splitter = settings.value(QStringLiteral("window/splitter")).toByteArray();
    return memory;
}

void saveWindowMemory(WindowMemory const& memory) {
    QSettings settings(kOrganization, kApplication);
    settings.setValue(QStringLiteral("connection/path"), memory.path);
    settings.setValue(QStringLiteral("connection/baudrate"), memory.line.baud);
    // The line choices are stored as the numbers storedChoice() compares with; renumbering an
    // enumerator would change what saved settings mean.
    settings.setValue(QStringLiteral("connection/parity"), static_cast<uint>(memory.line.parity));
    settings.setValue(QStringLiteral("connection/bytesize"),
                      static_cast<uint>(memory.line.bytesize));
    settings.setValue(QStringLiteral("connection/stopbits"),
                      static_cast<uint>(memory.line.stopbits));
    settings.setValue(QStringLiteral("connection/flowcontrol"),
                      static_cast<uint>(memory.line.flowcontrol));
    settings.setValue(QStringLiteral("connection/autoReconnect"), memory.auto_reconnect);
    // An invalid size, like an empty splitter state below, leaves the value stored earlier in
    // place.
    if (memory.size.isValid()) {
        settings.setValue(QStringLiteral("window/size"), memory.size);
    }
    if (!memory.splitter.isEmpty()) {
        settings.setValue(QStringLiteral("window/splitter"), memory.splitter);
    }
    settings.sync();
}

std::vector<MapAnchor> loadMapAnchors() {
    QSettings settings(kOrganization, kApplication);
    std::vector<MapAnchor> anchors;
    // The count is 0 when no array was ever saved, and the result is then an empty list.
    int const count = settings.beginReadArray(QStringLiteral("map/anchors"));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        MapAnchor anchor;
        // One flag for each coordinate, since a shared one would be overwritten by the next
        // toInt(): x "12", y "abc", z "0" gives true, false, true, and the anchor is dropped while
        // the others still load.
        bool ok[3] = {false, false, false};
        anchor.name = settings.value(QStringLiteral("name")).toString();
        anchor.x_mm = settings.value(QStringLiteral("x")).toInt(&ok[0]);
        anchor.y_mm = settings.value(QStringLiteral("y")).toInt(&ok[1]);
        anchor.z_mm = settings.value(QStringLiteral("z")).toInt(&ok[2]);
        if (ok[0] && ok[1] && ok[2]) {
            anchors.push_back(anchor);
        }
    }
    settings.endArray();
    return anchors;
}

void saveMapAnchors(std::vector<MapAnchor> const& anchors) {
    QSettings settings(kOrganization, kApplication);
    // Clears the old array first: saving two anchors over five would otherwise leave the entries
    // of the last three in the store.
    settings.remove(QStringLiteral("map/anchors"));
    // The size is written even for an empty list, so the next load finds 0 anchors.
    settings.beginWriteArray(QStringLiteral("map/anchors"), static_cast<int>(anchors.size()));
    for (int i = 0; i < static_cast<int>(anchors.size()); ++i) {
        settings.setArrayIndex(i);
        auto const& anchor = anchors[static_cast<std::size_t>(i)];
        settings.setValue(QStringLiteral("name"), anchor.name);
        settings.setValue(QStringLiteral("x"), anchor.x_mm);
        settings.setValue(QStringLiteral("y"), anchor.y_mm);
        settings.setValue(QStringLiteral("z"), anchor.z_mm);
    }
    settings.endArray();
}

QString loadSitePath() {
    return QSettings(kOrganization, kApplication).value(QStringLiteral("map/site")).toString();
}

void saveSitePath(QString const& path) {
    // The temporary QSettings is destroyed at the end of the statement, which writes the change
    // out.
    QSettings(kOrganization, kApplication).setValue(QStringLiteral("map/site"), path);
}

QString loadUwbdSocket() {
    // Used only while the key is absent; a path saved as empty comes back empty.
    QString const fallback = QString::fromStdString(control::defaultControlSocket(true));
    return QSettings(kOrganization, kApplication)
        .value(QStringLiteral("uwbd/socket"), fallback)
        .toString();
}

void saveUwbdSocket(QString const& path) {
    QSettings(kOrganization, kApplication).setValue(QStringLiteral("uwbd/socket"), path);
}

QString consoleVersion() {
    // VELMORA_VERSION must expand to a string literal, as QStringLiteral accepts nothing else.
    return QStringLiteral(VELMORA_VERSION);
}

QString aboutText() {
    QStringList lines;
    lines << QObject::tr("UWB console %1").arg(consoleVersion());
    lines << QObject::tr(
                 "Drivers of the RTLS devices, the master beacon and the remote control: %1")
                 .arg(consoleVersion());
    // qVersion() names the Qt library loaded now and QT_VERSION_STR the headers compiled against;
    // the two can differ with a shared Qt.
    lines << QObject::tr("Qt %1 (built with %2)")
                 .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR));
    return lines.join(QLatin1Char('\n'));
}

std::shared_ptr<portlink::ISerial> makeConsolePort() {
    auto port = std::make_shared<portlink::Serial>("");
    // Only the rate and the time-out are set here; data bits, parity and stop bits stay as the
    // Serial constructor leaves them.
    port->setBaudrate(115200);
    port->setTimeout(kConsoleReadTimeout);
    return port;
}

}  // namespace velmora::gui
