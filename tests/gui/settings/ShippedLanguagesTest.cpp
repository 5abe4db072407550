// The options window, the serial port dialog and the password change dialog in every
// shipped language, with their lists filled: no caption is clipped.
#include "CaptionsFit.h"
#include "WindowFixture.h"
#include "localization/Zelklocalize.h"
#include "passwords/Getpasswordwin.h"
#include "platform/Ansi.h"
#include "platform/Gettext.h"
#include "platform/Registry.h"
#include "platform/SerialPortView.h"
#include "settings/Opzioni.h"
#include "settings/Opzioniserialewin.h"
#include "settings/Pcconfig.h"
#include "settings/Ut.h"

#include <gtest/gtest.h>

using namespace pylox::test;

namespace {

// Clears the port provider set inside the test before the base class tears down.
class ShippedLanguage : public ShippedLanguageTest {
protected:
    void TearDown() override {
        SetLocalMachineProvider({});
        ShippedLanguageTest::TearDown();
    }
};

TEST_P(ShippedLanguage, NoCaptionIsClipped) {
    TOpzioniFrm options;
    TOpzioniSerialeFrm serial;
    TGetPasswordFrm passwords;
    // The lists as the windows fill them when they open.
    TLanguageList languages;
    FillLanguageList(languages);
    // Must not be empty, or the clipping check would cover an empty list.
    ASSERT_FALSE(languages.Strings.isEmpty());
    options.LangRg->SetItems(languages.Strings);
    // The entries mix ports with and without friendly names and port numbers of one and two
    // digits, so the list lines vary in width.
    const auto ports = SerialPortTree({
        {1, "/dev/ttyS0", "PNP", "PNP0501", "ttyS0", "ttyS0"},
        {7, "/dev/pts/3", "", "", "", ""},
        {33, "/dev/ttyUSB0", "USB", "VID_0403&PID_6001", "ttyUSB0", "FT232R USB UART"},
        {65, "/dev/ttyACM0", "USB", "VID_2341&PID_0043", "ttyACM0", "Arduino Uno"},
    });
    // The tree is captured by copy, so the provider stays valid after ports goes out of scope.
    SetLocalMachineProvider([ports] { return ports; });
    // The list comes back as ANSI text with CRLF-separated lines; empty pieces are dropped.
    serial.CommRG->SetItems(FromAnsi(ListSerialPorts()).split("\r\n", Qt::SkipEmptyParts));
    for (TForm* window : std::initializer_list<TForm*>{&options, &serial, &passwords}) {
        SCOPED_TRACE(window->objectName().toStdString());
        // Each window is translated after its list has been filled and polished so its style is
        // applied before the captions are measured.
        TranslateComponent(window);
        window->ensurePolished();
        EXPECT_EQ(ClippedCaptions(window).join('\n').toStdString(), "");
    }
}

// Each instance is named by its language code.
INSTANTIATE_TEST_SUITE_P(Languages, ShippedLanguage, testing::Values("it", "en", "de"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

} // namespace
