/*
 * Maps a numbered COM port to a Unix device path. A link named comN in the dosdevices folder under
 * the user's configuration directory takes precedence. Otherwise ports 1 to 32 map to ttyS, 33 to
 * 64 to ttyUSB, and 65 up to kMaxComPort to ttyACM, each counted from zero. For example, COM3
 * gives /dev/ttyS2 and COM33 gives /dev/ttyUSB0. An empty string means no device.
 */
#include "ComPortMap.h"

#include <cstdlib>
#include <filesystem>

namespace orvexlink {

// Returns an empty string when neither XDG_CONFIG_HOME (absolute) nor a non-empty HOME is set;
// ComPortDevice then skips the link lookup and uses the fixed ranges.
std::string DosDevicesFolder() {
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as by every other reader.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        return {};
    return (base / "Orvex" / "dosdevices").string();
}

std::string ComPortDevice(int comPort) {
    if (const std::string folder = DosDevicesFolder(); !folder.empty()) {
        const auto link = std::filesystem::path(folder) / ("com" + std::to_string(comPort));
        std::error_code ec;
        // The error_code overload turns a missing folder or link into false instead of throwing.
        // The link path itself is returned, not its target, so the device opened is whatever the
        // link points to at that moment.
        if (std::filesystem::is_symlink(link, ec))
            return link.string();
    }
    // Port 0, negative ports and any port above kMaxComPort fall through all three ranges and get
    // an empty string.
    if (comPort >= 1 && comPort <= 32)
        return "/dev/ttyS" + std::to_string(comPort - 1);
    if (comPort >= 33 && comPort <= 64)
        return "/dev/ttyUSB" + std::to_string(comPort - 33);
    if (comPort >= 65 && comPort <= kMaxComPort)
        return "/dev/ttyACM" + std::to_string(comPort - 65);
    return {};
}

} // namespace orvexlink
