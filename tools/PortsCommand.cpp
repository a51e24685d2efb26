/*
 * Lists the serial devices of this computer, or with --uwbd the devices uwbd serves. Parsing the
 * subcommand merely stores an action; the action picks the source and writes either JSON or a line
 * per device. The local listing comes from portlink, with root directories that two hidden options
 * can change. Finding no local device is not an error: a notice goes to standard error and the
 * output stays empty, or [] as JSON.
 */
#include <memory>

#include <portlink/SerialPortList.h>

#include <tools/Command.h>
#include <tools/Output.h>
#include <tools/UwbdLink.h>

namespace velmora::uwbctl {

namespace {

nlohmann::ordered_json toJson(portlink::SerialPortInfo const& port) {
    nlohmann::ordered_json entry{{"path", port.path}, {"node", port.node}};
    // A port that is not USB has no "usb" key at all, so readers must test for it.
    if (port.isUsb()) {
        entry["usb"] = {{"vendor_id", port.vendor_id},
                        {"product_id", port.product_id},
                        {"manufacturer", port.manufacturer},
                        {"product", port.product},
                        {"serial_number", port.serial_number}};
    }
    return entry;
}

// uwbd's devices, one line each: name, kind, port, state.
void listUwbdDevices(GlobalOptions const& options) {
    UwbdLink link(options);
    auto const devices = link.devices();
    if (options.json) {
        writeJson(devices);
        return;
    }
    for (auto const& device : devices) {
        // A device without a status falls back to an empty object, so its state prints as an empty
        // column instead of throwing.
        auto const status = device.value("status", nlohmann::ordered_json::object());
        writeLine(device.value("name", "") + "  " + device.value("kind", "") + "  " +
                  device.value("port", "") + "  " + status.value("state", ""));
    }
}

}  // namespace

void addPortsCommand(CLI::App& app, GlobalOptions const& options, Action& action) {
    auto* ports = app.add_subcommand("ports", "List the serial devices present");
    ports->footer(
        "Lists /dev/serial/by-id names first, with the node each points to, then the /dev/ttyUSB*\n"
        "and /dev/ttyACM* nodes that no such name points to. USB adapters show vendor:product\n"
        "IDs, manufacturer, product and serial number.\n\n"
        "Examples:\n"
        "  uwbctl ports\n"
        "  uwbctl --json ports\n\n"
        "With --uwbd it lists the devices that uwbd serves instead: name, kind, port, state.");
    // Where the device and sysfs trees are; only tests move them.
    auto roots = std::make_shared<portlink::SerialPortRoots>();
    // The options write into *roots during parsing, after this function has returned; the
    // callback's copy of the pointer keeps it alive. An empty group hides them from the help.
    ports->add_option("--dev-root", roots->dev)->group("");
    ports->add_option("--sys-root", roots->sys)->group("");
    ports->callback([&options, &action, roots] {
        action = [&options, roots] {
            if (options.through_uwbd) {
                listUwbdDevices(options);
                return;
            }
            auto const found = portlink::listSerialPorts(*roots);
            if (found.empty()) {
                // Said on standard error, so that the listing itself stays empty for scripts.
                notice("no serial device found (looked for " + roots->dev + "/serial/by-id, " +
                       roots->dev + "/ttyUSB* and " + roots->dev + "/ttyACM*)");
            }
            if (options.json) {
                // Starts as an array so that an empty listing gives [] and not null.
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (auto const& port : found) {
                    list.push_back(toJson(port));
                }
                writeJson(list);
                return;
            }
            for (auto const& port : found) {
                writeLine(portlink::describeSerialPort(port));
            }
        };
    });
}

}  // namespace velmora::uwbctl
