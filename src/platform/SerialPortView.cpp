/*
 * Builds a registry-shaped view of the machine's serial ports from the COM number map and udev.
 * MachineSerialPorts tries each number from ComNumbers and keeps those whose device is a character
 * device. It uses DescribeHardware to give ports on hardware a bus, a device id and a description.
 * SerialPortTree turns the entries into SERIALCOMM values and Enum keys laid out as Windows lays
 * them out. UseMachineSerialPorts hands SetLocalMachineProvider a function that rescans and
 * rebuilds this tree on each call.
 */
#include "platform/SerialPortView.h"

#include <ComPortMap.h>
#include <Integer.h>

#include <QString>

#include <charconv>
#include <filesystem>
#include <libudev.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string Trimmed(std::string text) {
    // Applied to every udev text, so values compare without surrounding whitespace.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

std::string Text(const char* text) {
    // A missing attribute or property (null) reads as empty, which the callers treat as absent.
    return text ? Trimmed(text) : std::string();
}

std::string Attribute(udev_device* device, const char* name) {
    return Text(udev_device_get_sysattr_value(device, name));
}

std::string Property(udev_device* device, const char* name) {
    return Text(udev_device_get_property_value(device, name));
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A key name may hold no backslash (the path separator) and no control character.
std::string KeyName(std::string text) {
    // Characters are replaced, not removed: a\b becomes a_b.
    for (char& c : text)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return text;
}

// udev's model text decoded from its \xNN escapes.
std::string DecodeUdev(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // The two characters after \x must both be consumed by the parse: Foo\x20Bar gives Foo
        // Bar, while \xZZ, or a \x too close to the end, is copied as it stands.
        if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size()) {
            const char* first = text.data() + i + 2;
            if (std::from_chars(first, first + 2, value, 16).ptr == first + 2) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The model name udev keeps for the device, or empty.
std::string UdevModel(udev_device* tty) {
    std::string plain = Property(tty, "ID_MODEL");
    for (char& c : plain)
        if (c == '_')
            c = ' ';
    // The first non-empty wins: decoded ID_MODEL_ENC, then ID_MODEL_FROM_DATABASE, then ID_MODEL
    // with underscores turned back into blanks.
    for (const std::string& model : {Trimmed(DecodeUdev(Property(tty, "ID_MODEL_ENC"))),
                                     Property(tty, "ID_MODEL_FROM_DATABASE"), plain})
        if (!model.empty())
            return model;
    return {};
}

// Bus, device id and description of a tty on hardware (below hardware).
void DescribeHardware(udev_device* tty, udev_device* hardware, TSerialPortEntry& entry) {
    entry.TtyName = Text(udev_device_get_sysname(tty));
    std::string product;
    // The usb_device ancestor is borrowed from tty and freed with it. A port counts as USB only
    // when both ids are present: idVendor abcd and idProduct 12ef give VID_ABCD&PID_12EF.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
        const std::string vendor = Attribute(usb, "idVendor");
        const std::string model = Attribute(usb, "idProduct");
        if (!vendor.empty() && !model.empty()) {
            entry.Bus = "USB";
            entry.DeviceId = "VID_" + Upper(vendor) + "&PID_" + Upper(model);
            product = Attribute(usb, "product");
        }
    }
    if (entry.Bus.empty()) {
        // The serial core's own port and controller devices stand between a UART
        // and the device of its bus.
        udev_device* named = hardware;
        // If no ancestor has a usable subsystem, named stays at hardware.
        for (udev_device* node = hardware; node; node = udev_device_get_parent(node)) {
            const std::string subsystem = Text(udev_device_get_subsystem(node));
            if (!subsystem.empty() && subsystem != "serial-base") {
                named = node;
                break;
            }
        }
        const std::string subsystem = Text(udev_device_get_subsystem(named));
        // Example: a UART under a platform device without an id attribute gives Bus PLATFORM and
        // its sysfs name as DeviceId.
        entry.Bus = subsystem.empty() ? "ROOT" : Upper(subsystem);
        const std::string id = Attribute(named, "id");
        entry.DeviceId = id.empty() ? Text(udev_device_get_sysname(named)) : id;
    }
    // Both become key names under Enum, so they go through KeyName.
    entry.Bus = KeyName(entry.Bus);
    entry.DeviceId = KeyName(entry.DeviceId);
    entry.Description = UdevModel(tty);
    // The fallbacks end with the tty name: first the USB product text, then the tty name.
    if (entry.Description.empty())
        entry.Description = product;
    if (entry.Description.empty())
        entry.Description = entry.TtyName;
}

// Every COM number the map may resolve: the default range and the dosdevices links.
std::set<int> ComNumbers() {
    std::set<int> numbers;
    // The default range is always tried, and dosdevices links add numbers beyond it. The set
    // removes duplicates and yields ascending order, so ports come out sorted by COM number.
    for (int n = 1; n <= orvexlink::kMaxComPort; ++n)
        numbers.insert(n);
    const std::string folder = orvexlink::DosDevicesFolder();
    std::error_code ec;
    if (folder.empty())
        return numbers;
    // Given ec, a missing or unreadable folder ends the loop instead of throwing.
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        if (!name.starts_with("com"))
            continue;
        const std::optional<int32_t> n = orvexlink::ParseInteger(std::string_view(name).substr(3));
        // Only the lowercase, canonical spelling counts: com7 is taken, but com07, com+7, com0 and
        // COM7 are not.
        if (n && *n >= 1 && "com" + std::to_string(*n) == name)
            numbers.insert(*n);
    }
    return numbers;
}

} // namespace

std::vector<TSerialPortEntry> MachineSerialPorts() {
    std::vector<TSerialPortEntry> ports;
    // If udev_new fails, context is null. Ports are still listed then, but only those reached
    // through a link, since no tty can be found.
    const std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), &udev_unref);
    for (const int n : ComNumbers()) {
        TSerialPortEntry entry;
        entry.ComNumber = n;
        entry.Device = orvexlink::ComPortDevice(n);
        struct stat device {};
        // stat follows links, so a dosdevices link counts when its target is a character device.
        if (entry.Device.empty() || ::stat(entry.Device.c_str(), &device) != 0 ||
            !S_ISCHR(device.st_mode))
            continue;
        std::error_code ec;
        const bool named = fs::is_symlink(entry.Device, ec);
        const std::unique_ptr<udev_device, decltype(&udev_device_unref)> tty(
            context ? udev_device_new_from_devnum(context.get(), 'c', device.st_rdev) : nullptr,
            &udev_device_unref);
        // The parent is borrowed from tty. A parent under /sys/devices/virtual/ counts as no
        // hardware.
        udev_device* hardware = tty ? udev_device_get_parent(tty.get()) : nullptr;
        if (hardware && std::string_view(udev_device_get_syspath(hardware))
                            .starts_with("/sys/devices/virtual/"))
            hardware = nullptr;
        if (hardware) {
            // A UART slot of the serial driver in which the kernel found no UART.
            if (Attribute(tty.get(), "type") == "0")
                continue;
            DescribeHardware(tty.get(), hardware, entry);
        } else if (!named) {
            // Without a link, only serial ports on hardware count.
            continue;
        }
        // Bus is set only by DescribeHardware, so ports without hardware keep it empty.
        // SerialPortTree then gives them just a SERIALCOMM value.
        ports.push_back(std::move(entry));
    }
    return ports;
}

std::shared_ptr<const TRegKey> SerialPortTree(const std::vector<TSerialPortEntry>& ports) {
    auto root = std::make_shared<TRegKey>();
    // SERIALCOMM maps each device path to its COMn name. Enum\Bus\DeviceId\instance holds
    // FriendlyName and Device Parameters\PortName.
    TRegKey& map = root->Create({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"});
    TRegKey& enumKey = root->Create({u"System", u"CurrentControlSet", u"Enum"});
    const auto name = [](const std::string& text) {
        return QString::fromStdString(text).toStdU16String();
    };
    for (const TSerialPortEntry& port : ports) {
        const std::u16string com = QStringLiteral("COM%1").arg(port.ComNumber).toStdU16String();
        map.SetValue(name(port.Device), TRegValue::String(com));
        if (port.Bus.empty())
            continue;
        TRegKey& device = enumKey.AddSubKey(name(port.Bus)).AddSubKey(name(port.DeviceId));
        // Example: links to ttyUSB0 as COM3 and COM5 give the instances ttyUSB0 and ttyUSB0&COM5,
        // since ports arrive in ascending COM order.
        std::u16string instance = name(port.TtyName);
        // A second COM number for the same tty (a dosdevices link to it).
        if (device.SubKey(instance))
            instance += u"&" + com;
        TRegKey& key = device.AddSubKey(instance);
        key.SetValue(u"FriendlyName",
                     TRegValue::String(name(port.Description) + u" (" + com + u")"));
        key.AddSubKey(u"Device Parameters").SetValue(u"PortName", TRegValue::String(com));
    }
    return root;
}

void UseMachineSerialPorts() {
    // Each call of the lambda scans the machine again and builds a new tree.
    SetLocalMachineProvider([] { return SerialPortTree(MachineSerialPorts()); });
}
