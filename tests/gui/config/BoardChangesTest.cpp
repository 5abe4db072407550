// A configuration file loaded in the window opened from the monitoring window
// brings its own board password and telephone number: before they reach the board
// the user is asked, and "No" writes nothing.
#include "MonitorFixture.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstring>

using namespace pylox::test;

namespace {

class BoardChanges : public RealBoard {
protected:
    TPyloxConfig BoardCopy() {
        TZelkLock lock(main.Connection()->StateLock);
        return main.Connection()->ConfigCopy;
    }

    // Connects, loads the file into the configuration window, confirms it with OK and
    // lets answer handle the question that may follow. Returns the question's text.
    QString LoadAndConfirm(const std::string& file, std::function<void(QMessageBox*)> answer,
                           TPyloxConfig* before = nullptr, TPyloxConfig* after = nullptr) {
        QString question;
        OnShown monitoring(&main, [&] {
            if (before)
                *before = BoardCopy();
            OnShown editing(&config, [&] {
                AnswerFileDialog(config.OpenDialog(), file);
                config.LoadBtn->click();
                When([] { return VisibleMessageBox() != nullptr; },
                     [&] {
                         QMessageBox* box = VisibleMessageBox();
                         question = box->text();
                         answer(box);
                     });
                config.CloseBtn->click();
            });
            main.BitBtn2->click();
            if (after)
                *after = BoardCopy();
            main.BitBtn1->click();
        });
        main.Connect(Params());
        return question;
    }

    // The board's own record with another password and telephone number, as a file.
    std::string OfficeTemplate(const char* password, const char* telephone) {
        TPyloxConfig record{};
        OnShown monitoring(&main, [&] {
            record = BoardCopy();
            main.BitBtn1->click();
        });
        main.Connect(Params());
        record.SetPassword(password);
        std::memset(record.Telephone, 0, sizeof(record.Telephone));
        std::memcpy(record.Telephone, telephone, std::strlen(telephone));
        // Inputs as the window stores them back (a level of 0 would come back as 1).
        for (TInputConfig& input : record.Inputs)
            input = {stIO, 1, 0x00};
        record.Inputs[2] = {stGuasto, 4, 0x01};
        const std::string file = (dir.path() / "office.cfg").string();
        EXPECT_TRUE(SaveConfigFile(QString::fromStdString(file), record));
        return file;
    }
};

TEST_F(BoardChanges, NoOrEnterAtTheQuestionWritesNothing) {
    const std::string file = OfficeTemplate("000000", "0212345678");
    const std::string committed = board->Control("get config");
    TPyloxConfig before{}, after{};
    const QString question = LoadAndConfirm(
        file,
        [](QMessageBox* box) {
            // No is the default: Enter answers it.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(box, &enter);
        },
        &before, &after);
    EXPECT_TRUE(question.contains("La password della scheda verra' cambiata."))
        << question.toStdString();
    EXPECT_TRUE(question.contains("\"0212345678\"")) << question.toStdString();
    EXPECT_EQ(board->Control("get config"), committed);
    EXPECT_EQ(board->Control("stats").find(" 52="), std::string::npos) << "an 'R' was sent";
    EXPECT_EQ(after, before);
}

TEST_F(BoardChanges, YesWritesTheLoadedRecordAndAnUnchangedPasswordIsNotMentioned) {
    const std::string file = OfficeTemplate("480917", "0298765432");
    TPyloxConfig after{};
    const QString question = LoadAndConfirm(
        file, [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }, nullptr, &after);
    EXPECT_FALSE(question.contains("password")) << question.toStdString();
    EXPECT_TRUE(question.contains("da \"0432987654\" a \"0298765432\".")) << question.toStdString();
    TPyloxConfig loaded{};
    ASSERT_TRUE(LoadConfigFile(QString::fromStdString(file), loaded));
    loaded.Tail = 0;
    EXPECT_EQ(after, loaded);
    // The board committed the file's record.
    std::string hex = "config ";
    char pair[3];
    for (std::size_t i = 0; i < kConfigSize; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", loaded.Bytes()[i]);
        hex += pair;
    }
    EXPECT_EQ(board->Control("get config"), hex);
}

} // namespace
