// The port listing of the serial port dialog over fixed HKEY_LOCAL_MACHINE trees:
// the device map, the friendly-name search of the device tree and the port number
// of a line.
#include "platform/Registry.h"
#include "settings/Ut.h"

#include <QString>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// A device key of the enumeration tree, with its friendly name and port name.
void Device(TRegKey& parent, const QString& name, const QString& friendlyName,
            const QString& portName) {
    // AddSubKey returns the new child so calls can chain. A null friendlyName leaves out the
    // FriendlyName value, modelling a device without one. PortName always goes into a "Device
    // Parameters" child.
    TRegKey& key = parent.AddSubKey(name.toStdU16String());
    if (!friendlyName.isNull())
        key.SetValue(u"FriendlyName", TRegValue::String(friendlyName.toStdU16String()));
    key.AddSubKey(u"Device Parameters")
        .SetValue(u"PortName", TRegValue::String(portName.toStdU16String()));
}

class PortListing : public testing::Test {
protected:
    // Makes this fixture's in-memory tree the local-machine root; the destructor installs an empty
    // provider, so later tests see no machine tree.
    PortListing() {
        SetLocalMachineProvider([this] { return machine_; });
    }
    ~PortListing() override { SetLocalMachineProvider({}); }

    // Create builds any missing keys along the path and returns the last one; repeated calls reach
    // the same key, as the tests that call Map several times rely on.
    TRegKey& Map() { return machine_->Create({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"}); }
    TRegKey& Enum() { return machine_->Create({u"System", u"CurrentControlSet", u"Enum"}); }

    std::shared_ptr<TRegKey> machine_ = std::make_shared<TRegKey>();
};

// One "COMn = name" line ending in CRLF per device map value, in the order the values were added
// (Serial2 before Serial0), not sorted by name or port number.
TEST_F(PortListing, OneLinePerDeviceMapValueInEnumerationOrder) {
    Map().SetValue(u"\\Device\\Serial2", TRegValue::String(u"COM3"));
    Map().SetValue(u"\\Device\\Serial0", TRegValue::String(u"COM1"));
    Map().SetValue(u"\\Device\\VCP0", TRegValue::String(u"COM12"));
    TRegKey& acpi = Enum().AddSubKey(u"ACPI").AddSubKey(u"PNP0501");
    Device(acpi, "1", "Communications Port (COM1)", "COM1");
    Device(acpi, "3", "Communications Port (COM3)", "COM3");
    Device(Enum().AddSubKey(u"FTDIBUS").AddSubKey(u"VID_0403+PID_6001+A1B2C3"), "0000",
           "USB Serial Port (COM12)", "COM12");
    EXPECT_EQ(ListSerialPorts(), "COM3 = Communications Port (COM3)\r\n"
                                 "COM1 = Communications Port (COM1)\r\n"
                                 "COM12 = USB Serial Port (COM12)\r\n");
}

// A device without FriendlyName, a device whose PortName differs only in case, and a port with no
// device all leave nothing after "= ".
TEST_F(PortListing, PortsWithoutAFriendlyNameEndTheirLineAfterTheEqualsSign) {
    Map().SetValue(u"\\Device\\Serial0", TRegValue::String(u"COM1"));
    Map().SetValue(u"\\Device\\Serial1", TRegValue::String(u"COM2"));
    Map().SetValue(u"\\Device\\Serial4", TRegValue::String(u"COM5"));
    Device(Enum().AddSubKey(u"ACPI").AddSubKey(u"PNP0501"), "1", QString(), "COM1");
    Device(Enum().AddSubKey(u"ROOT"), "2", "Port (COM2)", "com2"); // names compare exactly
    EXPECT_EQ(ListSerialPorts(), "COM1 = \r\nCOM2 = \r\nCOM5 = \r\n");
}

// Each missing level of the path, an empty SERIALCOMM key and an empty provider all give an empty
// list rather than an error.
TEST_F(PortListing, AnEmptyOrMissingDeviceMapListsNothing) {
    Device(Enum().AddSubKey(u"ACPI"), "1", "Communications Port (COM1)", "COM1");
    EXPECT_EQ(ListSerialPorts(), "") << "no HARDWARE key";
    machine_->Create({u"HARDWARE", u"DEVICEMAP"});
    EXPECT_EQ(ListSerialPorts(), "") << "no SERIALCOMM key";
    Map();
    EXPECT_EQ(ListSerialPorts(), "") << "an empty SERIALCOMM key";
    SetLocalMachineProvider({});
    EXPECT_EQ(ListSerialPorts(), "") << "no machine tree at all";
}

// A non-text map value throws instead of being skipped, even when a valid value precedes it.
TEST_F(PortListing, ADeviceMapValueThatIsNoTextRaisesAnError) {
    Map().SetValue(u"\\Device\\Serial0", TRegValue::String(u"COM1"));
    Map().SetValue(u"Count", TRegValue::Dword(1));
    EXPECT_THROW(ListSerialPorts(), ERegistryException);
}

// One line per map value; the device added first, under USB, supplies the name.
TEST_F(PortListing, TheFirstDeviceInEnumerationOrderNamesAPortTwoDevicesClaim) {
    Map().SetValue(u"\\Device\\Serial0", TRegValue::String(u"COM4"));
    Device(Enum().AddSubKey(u"USB").AddSubKey(u"VID_067B&PID_2303"), "5&1", "Prolific (COM4)",
           "COM4");
    Device(Enum().AddSubKey(u"ACPI").AddSubKey(u"PNP0501"), "1", "Communications Port (COM4)",
           "COM4");
    EXPECT_EQ(ListSerialPorts(), "COM4 = Prolific (COM4)\r\n");
}

TEST_F(PortListing, TheSearchGoesDepthFirstButNotBelowADeviceOfAnotherPort) {
    TRegKey& root = Enum();
    // Depth first: the deep match in the first subtree wins over a shallow later one.
    TRegKey& deep = root.AddSubKey(u"A").AddSubKey(u"B").AddSubKey(u"C");
    Device(deep, "D", "Deep (COM7)", "COM7");
    Device(root, "E", "Shallow (COM7)", "COM7");
    // The start path is given from the machine root with a trailing backslash.
    EXPECT_EQ(FindPortFriendlyName("\\System\\CurrentControlSet\\Enum\\", "COM7"), "Deep (COM7)");

    // A device key of another port hides what lies below it.
    TRegKey& other = root.AddSubKey(u"F");
    other.AddSubKey(u"Device Parameters").SetValue(u"PortName", TRegValue::String(u"COM1"));
    Device(other, "G", "Hidden (COM8)", "COM8");
    EXPECT_EQ(FindPortFriendlyName("\\System\\CurrentControlSet\\Enum\\", "COM8"), "");
    // ... but the search can start below it.
    EXPECT_EQ(FindPortFriendlyName("\\System\\CurrentControlSet\\Enum\\F\\", "COM8"),
              "Hidden (COM8)");
    // A start key that does not exist gives an empty name rather than an error.
    EXPECT_EQ(FindPortFriendlyName("\\System\\NoSuchKey\\", "COM7"), "");
}

// A non-text PortName met during the search throws, as a non-text map value does.
TEST_F(PortListing, APortNameThatIsNoTextRaisesAnError) {
    Enum()
        .AddSubKey(u"ACPI")
        .AddSubKey(u"Device Parameters")
        .SetValue(u"PortName", TRegValue::Dword(1));
    EXPECT_THROW(FindPortFriendlyName("\\System\\CurrentControlSet\\Enum\\", "COM1"),
                 ERegistryException);
}

// Reads the decimal digits after the first "COM", matched case-sensitively, up to the first space.
// Leading zeros are allowed ("COM0042" gives 42), only the first port counts ("COM7 = COM9" gives
// 7), and a line without "COM" gives -1.
TEST(ParseComPort, TheNumberAfterTheFirstComUpToTheFirstBlank) {
    const struct {
        const char* line;
        int number;
    } cases[] = {
        {"COM12 = USB Serial Port (COM12)", 12},
        {"COM3", 3},
        {"COM1 = ", 1},
        {"COM7 = COM9", 7},
        {"xCOM5 = Port (COM5)", 5},
        {"COM0042 = ", 42},
        {"", -1},
        {"LPT1 = Printer Port", -1},
        {"com3 = lower case", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseComPort(c.line), c.number) << c.line;
}

// Anything between "COM" and the first space that is not a decimal int throws
// std::invalid_argument: an empty field, a letter, a space right after "COM", a tab, a hex form or
// a number beyond int range. The message quotes the text that was rejected.
TEST(ParseComPort, TextAfterComThatIsNoDecimalNumberRaisesAnError) {
    for (const char* line :
         {"COM = Port", "COM", "COMx = Port", "COM1x = Port", "COM 1 = Port", "COM0x1F = Port",
          "COM$1F = Port", "COM99999999999 = Port", "COM3\t= tab"}) {
        EXPECT_THROW(ParseComPort(line), std::invalid_argument) << line;
    }
    try {
        ParseComPort("COMx = Port");
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "'x' is not a valid integer value");
    }
}

} // namespace
