// A configuration read from the board, changed, saved to a file, loaded into the
// window opened from the monitoring window and confirmed, arrives at the board.
#include "MonitorFixture.h"
#include "link/Teventrecorder.h"
#include "platform/Gettext.h"

#include <fstream>

using namespace pylox::test;

namespace {

class ConfigToBoard : public RealBoard {};

std::string ConfigHex(const TPyloxConfig& config) {
    std::string hex = "config ";
    char pair[3];
    for (std::size_t i = 0; i < kConfigSize; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", config.Bytes()[i]);
        hex += pair;
    }
    return hex;
}

TEST_F(ConfigToBoard, AFileLoadedInTheMonitoringWindowIsWrittenToTheBoard) {
    const std::string file = (dir.path() / "prepared.cfg").string();
    const TConnParams params = Params();

    // First visit: change input 2 to "Tamper", save the file, cancel.
    WhenVisible("MainFrm", [&](QWidget*) {
        WhenVisible("ConfigFrm", [&](QWidget*) {
            Click(config.TipoRg[1], stTamper);
            AnswerFileDialog(config.SaveDialog(), file);
            config.SaveBtn->click();
            config.CancelBtn->click();
        });
        main.BitBtn2->click();
        main.BitBtn1->click();
    });
    main.Connect(params);
    EXPECT_EQ(board->Control("stats").find(" 52="), std::string::npos) << "no 'R' was sent";

    // Second visit: load the file and confirm; the board commits it.
    WhenVisible("MainFrm", [&](QWidget*) {
        WhenVisible("ConfigFrm", [&](QWidget*) {
            AnswerFileDialog(config.OpenDialog(), file);
            config.LoadBtn->click();
            config.CloseBtn->click();
        });
        main.BitBtn2->click();
        main.BitBtn1->click();
    });
    MessageBoxes boxes;
    main.Connect(params);
    EXPECT_TRUE(boxes.texts.isEmpty()) << "a write the board keeps ends silently";

    TPyloxConfig expected;
    DefaultConfig(expected);
    for (auto& input : expected.Inputs)
        input.Level = 1; // a level of 0 is stored as 1
    expected.Inputs[1] = {stTamper, 1, 0x01};
    EXPECT_EQ(board->Control("get config"), ConfigHex(expected));
}

// A board whose input 1 holds type 9, shown as "ATM Vento", while the window
// still shows a wind sensor on input 2 from its previous, cancelled opening: the
// board commits type 5, never 0xFF.
TEST_F(ConfigToBoard, ATypeAboveTheLastReachesTheBoardInRange) {
    TPyloxConfig stored;
    DefaultConfig(stored);
    stored.Inputs[0].Type = 9;
    board.reset();
    std::ofstream(dir.path() / "state") << ConfigHex(stored) << "\n";
    board = std::make_unique<BoardProcess>(
        std::vector<std::string>{"--tcp", "0", "--state", (dir.path() / "state").string()});
    ASSERT_EQ(board->Control("get config"), ConfigHex(stored));

    for (const bool confirm : {false, true}) {
        WhenVisible("MainFrm", [&](QWidget*) {
            WhenVisible("ConfigFrm", [&](QWidget*) {
                if (confirm) {
                    config.CloseBtn->click();
                } else {
                    Click(config.TipoRg[0], stAllarme);
                    Click(config.TipoRg[1], stAtmVento);
                    config.CancelBtn->click();
                }
            });
            main.BitBtn2->click();
            main.BitBtn1->click();
        });
        main.Connect(Params());
    }

    const std::string committed = board->Control("get config");
    ASSERT_EQ(committed.size(), ConfigHex(stored).size()) << committed;
    TPyloxConfig got;
    for (std::size_t i = 0; i < kConfigSize; ++i)
        got.Bytes()[i] =
            static_cast<uint8_t>(std::stoi(committed.substr(7 + 2 * i, 2), nullptr, 16));
    EXPECT_EQ(got.Inputs[0].Type, stAtmVento);
    EXPECT_EQ(got.Inputs[1].Type, stIO);
}

// The session file written last in the recorder's folder.
std::string NewestSession() {
    std::filesystem::path newest;
    auto when = std::filesystem::file_time_type::min();
    for (const auto& entry : std::filesystem::directory_iterator(TEventRecorder::DefaultFolder()))
        if (entry.last_write_time() >= when) {
            when = entry.last_write_time();
            newest = entry.path();
        }
    return ReadFile(newest);
}

// A board that refuses the record, and one that answers both frames but keeps what it
// had: the window tells the reason in the user's language, the session file records the
// refusal (never a write), and the board keeps its input 3.
TEST_F(ConfigToBoard, AWriteTheBoardDoesNotKeepIsToldWithItsReason) {
    SetCatalogueFolders({ShippedLocale()});
    const struct {
        const char* control;
        const char* reason;
        const char* keyword;
    } cases[] = {
        {"store refuse", "La scheda ha rifiutato la configurazione", "write-refused"},
        {"store forget", "La scheda ha risposto ma non tiene la configurazione scritta",
         "not-kept"},
    };
    const std::string before = board->Control("get config");
    for (const char* language : {"it", "en", "de"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(language) + ", " + c.control);
            UseLanguage(language);
            ASSERT_EQ(board->Control(c.control), "ok");
            MessageBoxes boxes;
            WhenVisible("MainFrm", [&](QWidget*) {
                WhenVisible("ConfigFrm", [&](QWidget*) {
                    Click(config.TipoRg[2], stAllarme);
                    config.CloseBtn->click();
                });
                main.BitBtn2->click();
                main.BitBtn1->click();
            });
            main.Connect(Params());
            ASSERT_EQ(boxes.texts.size(), 1);
            const QString message = boxes.texts[0];
            EXPECT_TRUE(message.startsWith(_("Errore nella memorizzazione della configurazione")))
                << message.toStdString();
            EXPECT_TRUE(message.endsWith(_(c.reason))) << message.toStdString();
            if (std::string(language) != "it") {
                EXPECT_NE(_(c.reason), QString(c.reason)) << "the reason is translated";
            }
            const std::string session = NewestSession();
            EXPECT_NE(session.find(std::string(",link,config-refused,") + c.keyword),
                      std::string::npos)
                << session;
            EXPECT_NE(session.find(",config,refused,"), std::string::npos) << session;
            EXPECT_NE(session.find(",config,kept,"), std::string::npos) << session;
            EXPECT_EQ(session.find("config-written"), std::string::npos) << session;
            EXPECT_EQ(board->Control("get config"), before);
        }
    ASSERT_EQ(board->Control("store keep"), "ok");
    UseLanguage("C");
}

} // namespace
