// The status table for a person says what the monitoring window's lamps say, in the
// tool's languages, with its columns lined up.
#include "Report.h"
#include "Text.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace ctl;

// Overwrites both locale variables, then has ChooseLanguage load the catalogues from the build's
// locale folder; the choice outlasts the call, which is why the test ends by choosing English
// again.
void Speak(const char* language, const char* locale) {
    setenv("LC_ALL", locale, 1);
    setenv("LANGUAGE", language, 1);
    ChooseLanguage({(pylox::test::BinDir() / "locale").string()});
}

TEST(StatusTable, EveryLampUnderItsWindowCaptionInEachLanguage) {
    // Inputs 1 and 3, low battery, output 2; alarm on balanced input 1, tamper on 2,
    // cable cut on 3.
    TPyloxStatus status{};
    // Bits 0 and 2 of 0x05 give the two ON input lines, Input 1 and Input 3; 0x01 in PowerFlags
    // lights Low bat and 0x02 in Outputs lights Out 2.
    status.DigitalInputs = 0x05;
    status.PowerFlags = 0x01;
    status.Outputs = 0x02;
    // In each balanced byte, as the expected tables read, 0x02 lights the alarm column, 0x01 the
    // tamper column and 0x04 the cable-cut column.
    status.Balanced[0] = 0x02;
    status.Balanced[1] = 0x01;
    status.Balanced[2] = 0x04;
    const struct {
        const char* language;
        const char* locale;
        const char* table;
    } cases[] = {
        {"it", "it_IT.UTF-8",
         "Scheda     00.000.000.000.000\n"
         "Firmware   1.0.1.8\n"
         "Obiettivo  tcp://127.0.0.1:3000\n"
         "\n"
         "Input 1    ACCESO\n"
         "Input 2    spento\n"
         "Input 3    ACCESO\n"
         "Input 4    spento\n"
         "Low bat    ACCESO\n"
         "Out 1      spento\n"
         "Out 2      ACCESO\n"
         "\n"
         "                       Allarme  Tamper  Taglio cavo\n"
         "Ingresso bilanciato 1  ACCESO   spento  spento\n"
         "Ingresso bilanciato 2  spento   ACCESO  spento\n"
         "Ingresso bilanciato 3  spento   spento  ACCESO\n"
         "Ingresso bilanciato 4  spento   spento  spento\n"},
        {"en", "en_US.UTF-8",
         "Board     00.000.000.000.000\n"
         "Firmware  1.0.1.8\n"
         "Target    tcp://127.0.0.1:3000\n"
         "\n"
         "Input 1   ON\n"
         "Input 2   off\n"
         "Input 3   ON\n"
         "Input 4   off\n"
         "Low bat   ON\n"
         "Out 1     off\n"
         "Out 2     ON\n"
         "\n"
         "                  Alarm  Tamper  Cable cut\n"
         "Balanced input 1  ON     off     off\n"
         "Balanced input 2  off    ON      off\n"
         "Balanced input 3  off    off     ON\n"
         "Balanced input 4  off    off     off\n"},
        {"de", "de_DE.UTF-8",
         "Karte        00.000.000.000.000\n"
         "Firmware     1.0.1.8\n"
         "Ziel         tcp://127.0.0.1:3000\n"
         "\n"
         "Eingang 1    EIN\n"
         "Eingang 2    aus\n"
         "Eingang 3    EIN\n"
         "Eingang 4    aus\n"
         "Batt. schw.  EIN\n"
         "Ausg. 1      aus\n"
         "Ausg. 2      EIN\n"
         "\n"
         "                 Alarm  Sabotage  Kabelbruch\n"
         "Symm. Eingang 1  EIN    aus       aus\n"
         "Symm. Eingang 2  aus    EIN       aus\n"
         "Symm. Eingang 3  aus    aus       EIN\n"
         "Symm. Eingang 4  aus    aus       aus\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Speak(c.language, c.locale);
        // 0x01000108 is printed as firmware 1.0.1.8. Labels are padded to the longest label plus
        // two spaces, so the value column moves with the language: Italian Obiettivo has 9
        // characters and values start at column 11, German Batt. schw. has 11 and they start at
        // 13.
        EXPECT_EQ(StatusTable(status, 0x01000108, "tcp://127.0.0.1:3000"), c.table);
    }
    // The other tests read English.
    Speak("en", "en_US.UTF-8");
}

} // namespace
