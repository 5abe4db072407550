/*
 * Lists the serial ports of the registry's device map. It finds each port's friendly name by a
 * depth-first search of the Enum tree, and it takes the COM number back out of a listed line.
 */
#include "settings/Ut.h"

#include "link/Linktarget.h"
#include "platform/Registry.h"

#include <optional>

namespace {

const std::string kDeviceMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const std::string kEnumKey = "\\System\\CurrentControlSet\\Enum\\";

} // namespace

std::string ListSerialPorts() {
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(kDeviceMapKey))
        return {};
    std::string lines;
    for (const std::string& name : reg.GetValueNames()) {
        const std::string port = reg.ReadString(name);
        // Example: a value "COM3" whose device key holds FriendlyName "USB Serial (COM3)" gives
        // "COM3 = USB Serial (COM3)\r\n". Without a match the line ends in " = ".
        lines += port + " = " + FindPortFriendlyName(kEnumKey, port) + "\r\n";
    }
    return lines;
}

std::string FindPortFriendlyName(const std::string& keyPath, const std::string& portName) {
    std::vector<std::string> subkeys;
    {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyReadOnly(keyPath))
            subkeys = reg.GetKeyNames();
    }
    for (const std::string& name : subkeys) {
        const std::string key = keyPath + name + "\\";
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        // A key with Device Parameters is a port's key. A different PortName skips it without
        // looking below it.
        if (reg.OpenKeyReadOnly(key + "Device Parameters")) {
            if (reg.ReadString("PortName") != portName)
                continue;
            reg.CloseKey();
            reg.OpenKeyReadOnly(key);
            return reg.ReadString("FriendlyName");
        }
        // Any other key with subkeys is searched in turn, and the first non-empty friendly name
        // found below it is returned.
        if (reg.OpenKeyReadOnly(key) && reg.HasSubKeys()) {
            reg.CloseKey();
            std::string found = FindPortFriendlyName(key, portName);
            if (!found.empty())
                return found;
        }
    }
    return {};
}

int ParseComPort(const std::string& line) {
    const std::size_t com = line.find("COM");
    if (com == std::string::npos)
        return -1;
    std::string number = line.substr(com + 3);
    // Example: "COM12 = USB Serial (COM12)" keeps "12" and returns 12. "COMx = ..." keeps "x" and
    // throws.
    number = number.substr(0, number.find(' '));
    if (const std::optional<int32_t> value = orvexlink::ParseInteger(number))
        return *value;
    throw EBadInteger(number);
}
