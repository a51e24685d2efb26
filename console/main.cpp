// uwb_console: creates the serial port with the devices' line settings and hands it to the main
// window, which chooses the device path, opens and closes the port and drives the devices.

#include <chrono>
#include <memory>

#include <QApplication>

#include <gui/MainWindow.h>
#include <portlink/ISerial.h>
#include <portlink/Serial.h>

int main(int argc, char** argv) {
    using velmora::portlink::ISerial;
    using velmora::portlink::Serial;

    std::shared_ptr<ISerial> port = std::make_shared<Serial>("");
    port->setBaudrate(115200);
    port->setTimeout(std::chrono::milliseconds(1000));

    QApplication app(argc, argv);
    velmora::gui::MainWindow window(port, nullptr);
    window.show();
    int const status = app.exec();
    // Leaving the scope destroys the window, then the application, then this handle to the port.
    return status;
}
