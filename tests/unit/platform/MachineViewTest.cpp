// The HKEY_LOCAL_MACHINE view of this machine's serial ports: the COM port map's
// ports whose device exists, with real pseudo-terminals behind dosdevices links.
#include "TestEnvironment.h"
#include "platform/Registry.h"
#include "platform/SerialPortView.h"
#include "settings/Ut.h"

#include <ComPortMap.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A pseudo-terminal pair; the slave is what a dosdevices link names.
class Pty {
public:
    // Opens the master side, then grants and unlocks it so that the slave path can be reached; any
    // failed step throws, so a test that builds a Pty never runs without a terminal behind it.
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // Copied into a string at once, because ptsname returns a static buffer that the next
        // call, such as the second Pty in a test, overwrites.
        slave_ = ::ptsname(master_);
    }
    // The slave is never opened here, so the master descriptor is the only one this class holds
    // and closes.
    ~Pty() { ::close(master_); }
    const std::string& Slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

// Linear search by COM number; the pointer points into the vector passed in and is valid only
// while that vector lives; nullptr when no port has the number.
const TSerialPortEntry* Find(const std::vector<TSerialPortEntry>& ports, int number) {
    for (const TSerialPortEntry& port : ports)
        if (port.ComNumber == number)
            return &port;
    return nullptr;
}

class MachineView : public testing::Test {
protected:
    // Runs after home_ is built, since members are initialised before the body, so the dosdevices
    // folder is made under the test's own config home.
    MachineView() { fs::create_directories(orvexlink::DosDevicesFolder()); }
    // Clears any provider a test installed, so that it cannot outlive the test.
    ~MachineView() override { SetLocalMachineProvider({}); }

    // The target need not exist, which lets a test make a dangling link such as com8;
    // create_symlink throws if the name is already taken.
    static fs::path Link(const std::string& name, const fs::path& target) {
        const fs::path link = fs::path(orvexlink::DosDevicesFolder()) / name;
        fs::create_symlink(target, link);
        return link;
    }

    pylox::test::ScopedConfigHome home_;
};

TEST_F(MachineView, PseudoTerminalsBecomePortsThroughTheirLinksOnly) {
    Pty emulator, other;
    const fs::path com7 = Link("com7", emulator.Slave());
    const fs::path com200 = Link("com200", other.Slave());
    Link("com8", home_.path() / "gone");
    std::ofstream(home_.path() / "plain") << "not a device";
    Link("com9", home_.path() / "plain");
    Link("com07", emulator.Slave()); // not a name of the map
    Link("comx", emulator.Slave());

    // com7 and com200 point at live slaves; com8 dangles and com9 names a regular file, so only 7
    // and 200 of these links may appear.
    const std::vector<TSerialPortEntry> ports = MachineSerialPorts();
    const TSerialPortEntry* port7 = Find(ports, 7);
    ASSERT_NE(port7, nullptr);
    EXPECT_EQ(port7->Device, com7.string());
    EXPECT_EQ(port7->Bus, "") << "a pseudo-terminal is no hardware";
    ASSERT_NE(Find(ports, 200), nullptr) << "links reach beyond COM96";
    EXPECT_EQ(Find(ports, 8), nullptr) << "dangling link";
    EXPECT_EQ(Find(ports, 9), nullptr) << "a link to a regular file";
    // Strictly ascending numbers: sorted, and no number listed twice.
    for (std::size_t i = 1; i < ports.size(); ++i)
        EXPECT_LT(ports[i - 1].ComNumber, ports[i].ComNumber);

    UseMachineSerialPorts();
    const std::string lines = ListSerialPorts();
    // A pseudo-terminal has no description, so its line ends right after the equals sign.
    const std::size_t line7 = lines.find("COM7 = \r\n");
    ASSERT_NE(line7, std::string::npos) << lines;
    EXPECT_GT(lines.find("COM200 = \r\n"), line7) << lines;
    EXPECT_EQ(lines.find("COM8 "), std::string::npos) << lines;

    // The view follows the machine at once: a removed link removes the port.
    fs::remove(com7);
    // Listed again after the removal with no other call, so nothing may be cached between
    // listings.
    EXPECT_EQ(ListSerialPorts().find("COM7 "), std::string::npos);
}

TEST_F(MachineView, WithoutLinksOnlySerialPortsOnHardwareCount) {
    for (const TSerialPortEntry& port : MachineSerialPorts()) {
        SCOPED_TRACE(port.ComNumber);
        EXPECT_EQ(port.Device, orvexlink::ComPortDevice(port.ComNumber));
        EXPECT_TRUE(fs::is_character_file(port.Device));
        EXPECT_FALSE(port.Bus.empty());
        EXPECT_FALSE(port.DeviceId.empty());
        EXPECT_TRUE(fs::exists("/sys/class/tty/" + port.TtyName + "/device"));
        EXPECT_FALSE(port.Description.empty());
    }
    // A UART slot the kernel found no UART in is no port.
    for (int n = 1; n <= 32; ++n) {
        // Slot ttyS(n-1) is COM n; for example COM1 reads ttyS0/type. A missing file leaves uart
        // empty and the slot is not checked.
        const fs::path type = "/sys/class/tty/ttyS" + std::to_string(n - 1) + "/type";
        std::string uart;
        std::ifstream(type) >> uart;
        if (uart == "0") {
            EXPECT_EQ(Find(MachineSerialPorts(), n), nullptr) << n;
        }
    }
}

TEST_F(MachineView, ALinkToAPortOnHardwareShowsThatHardwareUnderItsOwnNumber) {
    const std::vector<TSerialPortEntry> before = MachineSerialPorts();
    // Needs at least one real port to link to.
    if (before.empty())
        GTEST_SKIP() << "this machine has no serial port on hardware";
    const TSerialPortEntry& port = before.front();
    // The link gets a number of its own, while its device is the hardware port's.
    Link("com150", port.Device);

    const std::vector<TSerialPortEntry> after = MachineSerialPorts();
    const TSerialPortEntry* linked = Find(after, 150);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->Bus, port.Bus);
    EXPECT_EQ(linked->DeviceId, port.DeviceId);
    EXPECT_EQ(linked->TtyName, port.TtyName);
    EXPECT_EQ(linked->Description, port.Description);

    UseMachineSerialPorts();
    const std::string n = std::to_string(port.ComNumber);
    const std::string lines = ListSerialPorts();
    // Both numbers share one description, each followed by its own COM number in brackets.
    EXPECT_NE(lines.find("COM" + n + " = " + port.Description + " (COM" + n + ")\r\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("COM150 = " + port.Description + " (COM150)\r\n"), std::string::npos)
        << lines;
}

TEST(SerialPortTree, OneListingLooksAtTheMachineOnce) {
    std::vector<TSerialPortEntry> ports;
    for (int n = 1; n <= 40; ++n)
        ports.push_back({n, "/dev/ttyUSB" + std::to_string(n), "USB", "VID_0403&PID_6001",
                         "ttyUSB" + std::to_string(n), "FT232R USB UART"});
    // Counts how many times the provider builds a tree.
    int built = 0;
    SetLocalMachineProvider([&] {
        ++built;
        return SerialPortTree(ports);
    });
    const std::string lines = ListSerialPorts();
    EXPECT_NE(lines.find("COM40 = FT232R USB UART (COM40)\r\n"), std::string::npos) << lines;
    EXPECT_EQ(built, 1);
    ListSerialPorts();
    // Each listing calls the provider exactly once, so one tree is built per listing and none is
    // kept between listings.
    EXPECT_EQ(built, 2) << "the next listing sees the machine anew";
    SetLocalMachineProvider({});
}

TEST(ConfigFolder, ARelativeXdgConfigHomeIsIgnoredByEveryReader) {
    pylox::test::ScopedConfigHome home; // restores the environment afterwards
    // getenv may return null, which would make the string construction fail, so an empty string
    // stands in for an unset HOME.
    const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    const fs::path folder = home.path() / ".config" / "Orvex";
    EXPECT_EQ(RegistryFilePath(), (folder / "registry.reg").string());
    EXPECT_EQ(orvexlink::DosDevicesFolder(), (folder / "dosdevices").string());
    // Restored by hand because ScopedConfigHome is only said to restore the config environment,
    // not HOME.
    setenv("HOME", previousHome.c_str(), 1);
}

TEST(SerialPortTree, LaysThePortsOutAsTheWindowsRegistryDoes) {
    const std::vector<TSerialPortEntry> ports = {
        {1, "/dev/ttyS0", "PNP", "PNP0501", "ttyS0", "ttyS0"},
        {7, "/home/u/.config/Orvex/dosdevices/com7", "", "", "", ""},
        {33, "/dev/ttyUSB0", "USB", "VID_0403&PID_6001", "ttyUSB0", "FT232R USB UART"},
        {40, "/home/u/.config/Orvex/dosdevices/com40", "USB", "VID_0403&PID_6001", "ttyUSB0",
         "FT232R USB UART"},
    };
    const std::shared_ptr<const TRegKey> tree = SerialPortTree(ports);
    const TRegKey* map = tree->Find({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"});
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Values().size(), 4u);
    // Value names are device paths, in the order of the ports given, so com7's link path comes
    // second.
    EXPECT_EQ(map->Values()[1].first, u"/home/u/.config/Orvex/dosdevices/com7");

    const TRegKey* usb = tree->Find(
        {u"System", u"CurrentControlSet", u"Enum", u"USB", u"VID_0403&PID_6001", u"ttyUSB0"});
    ASSERT_NE(usb, nullptr);
    ASSERT_NE(usb->Value(u"FriendlyName"), nullptr);
    EXPECT_EQ(usb->Value(u"FriendlyName")->Data,
              TRegValue::String(u"FT232R USB UART (COM33)").Data);
    // COM40 shares device id and tty name with COM33, so its key takes an "&COM40" suffix to stay
    // apart.
    EXPECT_NE(tree->Find({u"System", u"CurrentControlSet", u"Enum", u"USB", u"VID_0403&PID_6001",
                          u"ttyUSB0&COM40", u"Device Parameters"}),
              nullptr);
    // Only PNP and USB: the entry with an empty bus adds no key under Enum.
    EXPECT_EQ(tree->Find({u"System", u"CurrentControlSet", u"Enum"})->SubKeys().size(), 2u)
        << "no device key for the pseudo-terminal";

    SetLocalMachineProvider([tree] { return tree; });
    EXPECT_EQ(ListSerialPorts(), "COM1 = ttyS0 (COM1)\r\n"
                                 "COM7 = \r\n"
                                 "COM33 = FT232R USB UART (COM33)\r\n"
                                 "COM40 = FT232R USB UART (COM40)\r\n");
    SetLocalMachineProvider({});

    // An empty port list still gives an existing, empty SERIALCOMM key.
    const std::shared_ptr<const TRegKey> empty = SerialPortTree({});
    EXPECT_NE(empty->Find({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"}), nullptr);
}

} // namespace
