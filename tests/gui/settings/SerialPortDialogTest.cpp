// The serial port dialog over fixed HKEY_LOCAL_MACHINE trees: the port lines, the
// preselected line of CommPort, the checked line taken however the dialog closes,
// and the errors of lines without a port number.
#include "WindowFixture.h"
#include "platform/Registry.h"
#include "settings/Opzioniserialewin.h"
#include "settings/Pcconfig.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace pylox::test;

namespace {

// Each test starts from an empty in-memory local-machine tree. The provider lambda reads machine_
// at every call, so tests that replace machine_ change what the next opening of the dialog lists.
class SerialPortDialog : public testing::Test {
protected:
    SerialPortDialog() {
        SetLocalMachineProvider([this] { return machine_; });
    }
    ~SerialPortDialog() override { SetLocalMachineProvider({}); }

    // A port of the device map; with a friendly name, also its device key.
    void Port(const QString& device, const QString& port, const QString& friendlyName = {}) {
        // The device map value's name is the device and its data is the port; a port without a
        // friendly name gets only this entry.
        machine_->Create({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"})
            .SetValue(device.toStdU16String(), TRegValue::String(port.toStdU16String()));
        if (friendlyName.isNull())
            return;
        // The Enum subkey is named by the device's last character, for example "2" for
        // "\\Device\\Serial2".
        TRegKey& key =
            machine_->Create({u"System", u"CurrentControlSet", u"Enum", u"ACPI", u"PNP0501"})
                .AddSubKey(device.right(1).toStdU16String());
        key.SetValue(u"FriendlyName", TRegValue::String(friendlyName.toStdU16String()));
        // PortName repeats the port under Device Parameters, which ties the friendly name to that
        // port.
        key.AddSubKey(u"Device Parameters")
            .SetValue(u"PortName", TRegValue::String(port.toStdU16String()));
    }

    // Opens the dialog; act runs while it shows, with the lines and the checked line
    // as it opened.
    void Run(const std::function<void()>& act) {
        // Resetting before every run means a dialog that never shows leaves -2, which differs from
        // the -1 of "nothing checked".
        shownItems.clear();
        shownIndex = -2;
        WhileShown user(&dialog, [&] {
            shownItems = dialog.CommRG->Items();
            shownIndex = dialog.CommRG->ItemIndex();
            act();
        });
        // config is passed to Execute and changed by it; each run here expects true.
        EXPECT_TRUE(dialog.Execute(config));
        EXPECT_EQ(user.shows, 1);
    }

    std::shared_ptr<TRegKey> machine_ = std::make_shared<TRegKey>();
    TOpzioniSerialeFrm dialog;
    TPcConfig config;
    QStringList shownItems;
    int shownIndex = -2;
};

TEST_F(SerialPortDialog, TheLineOfCommPortIsCheckedAndTheChosenLineTakenHoweverItCloses) {
    Port("\\Device\\Serial0", "COM1", "Communications Port (COM1)");
    Port("\\Device\\Serial2", "COM3", "Communications Port (COM3)");
    const struct {
        const char* how;
        std::function<void(TOpzioniSerialeFrm&)> close;
    } ways[] = {
        {"OK button", [](TOpzioniSerialeFrm& d) { d.BitBtn1->click(); }},
        {"Enter", [](TOpzioniSerialeFrm&) { PressKey(Qt::Key_Return); }},
        {"the window's close button", [](TOpzioniSerialeFrm& d) { d.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        config.CommPort = 3;
        Run([&] {
            Click(dialog.CommRG, 0);
            way.close(dialog);
        });
        // Each line reads "port = friendly name".
        EXPECT_EQ(shownItems, QStringList({"COM1 = Communications Port (COM1)",
                                           "COM3 = Communications Port (COM3)"}));
        EXPECT_EQ(shownIndex, 1);
        EXPECT_EQ(config.CommPort, 1);
    }
}

TEST_F(SerialPortDialog, WithoutALineForCommPortNothingIsCheckedAndCommPortStays) {
    Port("\\Device\\Serial0", "COM1", "Communications Port (COM1)");
    Port("\\Device\\Serial2", "COM3", "Communications Port (COM3)");
    // No line exists for port 5, so nothing is checked, and closing without a choice leaves 5.
    config.CommPort = 5;
    Run([&] { dialog.BitBtn1->click(); });
    EXPECT_EQ(shownIndex, -1);
    EXPECT_EQ(config.CommPort, 5);
    Run([&] { dialog.close(); });
    EXPECT_EQ(config.CommPort, 5);
}

TEST_F(SerialPortDialog, AnEmptyOrMissingDeviceMapShowsNoLinesAndKeepsCommPort) {
    config.CommPort = 4;
    // The device map key does not exist yet; it is then created empty to check the second case.
    Run([&] { dialog.BitBtn1->click(); });
    EXPECT_TRUE(shownItems.isEmpty()) << "no device map";
    EXPECT_EQ(config.CommPort, 4);
    machine_->Create({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"});
    Run([&] { dialog.BitBtn1->click(); });
    EXPECT_TRUE(shownItems.isEmpty()) << "an empty device map";
    EXPECT_EQ(shownIndex, -1);
    EXPECT_EQ(config.CommPort, 4);
}

TEST_F(SerialPortDialog, APortWithoutFriendlyNameCanBeChosen) {
    Port("\\Device\\Serial0", "COM1", "Communications Port (COM1)");
    // A port without a friendly name leaves the text after "=" empty, and its number 7 still comes
    // from the port name.
    Port("/dev/pts/4", "COM7");
    config.CommPort = 1;
    Run([&] {
        Click(dialog.CommRG, 1);
        dialog.BitBtn1->click();
    });
    EXPECT_EQ(shownItems, QStringList({"COM1 = Communications Port (COM1)", "COM7 = "}));
    EXPECT_EQ(config.CommPort, 7);
}

TEST_F(SerialPortDialog, ThePortsAreListedAnewAtEveryOpening) {
    Port("\\Device\\Serial0", "COM1", "Communications Port (COM1)");
    config.CommPort = 1;
    Run([&] { dialog.BitBtn1->click(); });
    EXPECT_EQ(shownItems, QStringList({"COM1 = Communications Port (COM1)"}));

    // A fresh tree: port 1 is no longer listed, so nothing is preselected and CommPort stays 1.
    machine_ = std::make_shared<TRegKey>();
    Port("\\Device\\VCP0", "COM12", "USB Serial Port (COM12)");
    Run([&] { dialog.BitBtn1->click(); });
    EXPECT_EQ(shownItems, QStringList({"COM12 = USB Serial Port (COM12)"}));
    EXPECT_EQ(shownIndex, -1);
    EXPECT_EQ(config.CommPort, 1);
}

TEST_F(SerialPortDialog, ACheckedLineWithoutComSetsCommPortToMinusOne) {
    // A port name without "COM" gives -1 once checked.
    Port("/dev/ttyX", "ttyX");
    config.CommPort = 2;
    Run([&] {
        Click(dialog.CommRG, 0);
        dialog.BitBtn1->click();
    });
    EXPECT_EQ(shownItems, QStringList({"ttyX = "}));
    EXPECT_EQ(config.CommPort, -1);
}

TEST_F(SerialPortDialog, ALineWithoutPortNumberRaisesAnErrorAndLeavesCommPort) {
    // Met while preselecting: the dialog does not show.
    Port("\\Device\\Serial0", "COM");
    config.CommPort = 3;
    {
        bool shown = false;
        WhileShown watch(&dialog, [&] {
            shown = true;
            dialog.close();
        });
        EXPECT_THROW(dialog.Execute(config), std::invalid_argument);
        // Gives any deferred show its chance, so shown == false means the dialog never opened.
        QApplication::processEvents();
        EXPECT_FALSE(shown);
        EXPECT_EQ(config.CommPort, 3);
    }

    // Checked by the user: the error comes when the dialog has closed.
    machine_ = std::make_shared<TRegKey>();
    // COM1 is preselected without error; only the user's check of "COMx" fails, after the dialog
    // has closed.
    Port("\\Device\\Serial0", "COM1");
    Port("\\Device\\Serial1", "COMx");
    config.CommPort = 1;
    WhileShown user(&dialog, [&] {
        Click(dialog.CommRG, 1);
        dialog.BitBtn1->click();
    });
    EXPECT_THROW(dialog.Execute(config), std::invalid_argument);
    EXPECT_EQ(user.shows, 1);
    EXPECT_EQ(config.CommPort, 1);
}

TEST(SerialPortDialogDesign, OneColumnOfPortsAndAnOkButton) {
    ApplyNeutralSkin();
    TOpzioniSerialeFrm dialog;
    EXPECT_EQ(dialog.objectName(), "OpzioniSerialeFrm");
    EXPECT_EQ(dialog.windowTitle(), "Opzioni");
    EXPECT_EQ(dialog.size(), QSize(307, 224));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(dialog.CommRG->title(), "Comm");
    EXPECT_EQ(dialog.CommRG->Columns(), 1);
    EXPECT_TRUE(dialog.CommRG->Items().isEmpty());
    EXPECT_TRUE(dialog.BitBtn1->isDefault());
    EXPECT_EQ(dialog.BitBtn1->text(), "OK");
    // Counting the buttons shows BitBtn1 is the only way to confirm.
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1) << "no cancel button";
    EXPECT_TRUE(dialog.rect().contains(dialog.CommRG->geometry()));
    EXPECT_TRUE(dialog.rect().contains(dialog.BitBtn1->geometry()));
    EXPECT_GT(dialog.BitBtn1->y(), dialog.CommRG->geometry().bottom());
}

} // namespace
