// The connect dialog "Collega a": the block it fills is the one the switches fill
// for the same address, what it refuses before anything is sent, its keys, and
// real connections through it to the board emulator over every kind of link, found
// again in its recent boards.
#include "BoardProcess.h"
#include "CaptionsFit.h"
#include "StartFixture.h"
#include "link/Teventrecorder.h"
#include "link/Tsessionfile.h"
#include "platform/Ansi.h"
#include "platform/SerialPortView.h"
#include "settings/Recentboards.h"
#include "startup/Collegaawin.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

using namespace pylox::test;

namespace {

// What a user puts into the dialog.
struct TFields {
    TLinkKind kind;
    QString address{};
    QString number{};
    int comPort = 0; // 0: leave the port list as it is
    bool legacy = false;
    QString name{};
};

void Fill(TCollegaAFrm& dialog, const TFields& f) {
    Click(dialog.TipoRg, static_cast<int>(f.kind) - 1);
    Click(dialog.ProtocolloRg, f.legacy ? 1 : 0);
    dialog.NomeEB->setText(f.name);
    dialog.IndirizzoEB->setText(f.address);
    dialog.NumeroEB->setText(f.number);
    if (f.comPort > 0)
        dialog.PortaCb->setCurrentIndex(dialog.PortaCb->findData(f.comPort));
}

// Runs the dialog; act runs once it shows. The target when it was closed with
// "&Collega", and then the name it hands back in name, when one is asked for.
std::optional<TConnectionTarget> RunDialog(TCollegaAFrm& dialog, int32_t commPort,
                                           std::function<void()> act, std::string* name = nullptr) {
    When([&dialog] { return dialog.isVisible() && dialog.isActiveWindow(); }, std::move(act));
    TConnectionTarget target;
    std::string named;
    if (!dialog.Execute(target, named, commPort))
        return std::nullopt;
    if (name)
        *name = named;
    return target;
}

// Replaces what the field holds by typing, as a user does.
void Retype(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    Type(text);
}

// Once the question before a removal shows, keeps its text and answers it from the
// keyboard: Space on "Sì" or "No", or Enter on the button it starts on.
enum class TAnswer { Yes, No, Enter };
void AnswerRemoval(TAnswer answer, QString* text = nullptr) {
    When([] { return VisibleMessageBox() != nullptr; },
         [answer, text] {
             QMessageBox* box = VisibleMessageBox();
             if (text)
                 *text = box->text();
             box->activateWindow();
             if (answer != TAnswer::Enter)
                 box->button(answer == TAnswer::Yes ? QMessageBox::Yes : QMessageBox::No)
                     ->setFocus();
             // The key goes to the button that has the focus in the box.
             QWidget* focused = box->focusWidget();
             ASSERT_NE(focused, nullptr);
             const Qt::Key key = answer == TAnswer::Enter ? Qt::Key_Return : Qt::Key_Space;
             QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
             QApplication::sendEvent(focused, &press);
             QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
             QApplication::sendEvent(focused, &release);
         });
}

// Presses the key on the focused control of the dialog, answers the question it
// asks, and gives the dialog the keyboard back, as the window manager does.
void Remove(Qt::Key key, TAnswer answer, QString* text = nullptr) {
    AnswerRemoval(answer, text);
    Stroke(key);
    CollegaAFrm->activateWindow();
    WaitFor([] { return CollegaAFrm->isActiveWindow(); });
}

std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    for (const TRecentBoard& board : LoadRecentBoards())
        names.push_back(board.Name);
    return names;
}

class CollegaA : public AllWindows {
protected:
    void SetUp() override {
        AllWindows::SetUp();
        CollegaAFrm = application->CreateForm<TCollegaAFrm>();
    }

    // A settings store of the test's own: no recent boards of another test.
    ScopedConfigHome home;
};

TEST_F(CollegaA, TheDialogFillsTheBlockTheSwitchesFillForTheSameAddress) {
    const struct {
        std::vector<std::string> switches;
        TFields fields;
        uint8_t kind;
        const char* host;
        int32_t port;
    } cases[] = {
        {{}, {TLinkKind::Serial, "", "", 7}, 1, "", 0},
        {{"-online"}, {TLinkKind::Modem, "", "0212345", 7}, 2, "", 0},
        {{"-tcpip127.0.0.1:3001"}, {TLinkKind::TcpIp, "127.0.0.1:3001"}, 3, "127.0.0.1", 3001},
        {{"-tcpipboard.local"}, {TLinkKind::TcpIp, "board.local"}, 3, "board.local", 3000},
        {{"-tcpip[::1]:3000"}, {TLinkKind::TcpIp, "[::1]:3000"}, 3, "::1", 3000},
        {{"-tcpip[fe80::1%eth0]"}, {TLinkKind::TcpIp, " [fe80::1%eth0] "}, 3, "fe80::1%eth0", 3000},
        {{"-bftcp127.0.0.1:3002"},
         {TLinkKind::TcpBroadcast, "127.0.0.1:3002"},
         4,
         "127.0.0.1",
         3002},
        {{"-bftcp[2001:db8::7]:3002"},
         {TLinkKind::TcpBroadcast, "[2001:db8::7]:3002"},
         4,
         "2001:db8::7",
         3002},
        {{"-bfudp127.255.255.255:3003"},
         {TLinkKind::UdpBroadcast, "127.255.255.255:3003"},
         5,
         "127.255.255.255",
         3003},
        {{"-bfudp[ff02::1]:3003"}, {TLinkKind::UdpBroadcast, "[ff02::1]:3003"}, 5, "ff02::1", 3003},
        // The protocol: the older one is what "-connect" alone asks for.
        {{"-connect", "-tcpip10.0.0.7:3000"},
         {TLinkKind::TcpIp, "10.0.0.7:3000", "", 0, true},
         3,
         "10.0.0.7",
         3000},
        {{"-connect", "-newprotocol", "-tcpip10.0.0.7:3000"},
         {TLinkKind::TcpIp, "10.0.0.7", "", 0, false},
         3,
         "10.0.0.7",
         3000},
    };
    // What earlier connects left in the block: the same for both ways.
    TConnParams earlier;
    std::memset(&earlier, 0x5A, sizeof(earlier));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches.empty() ? std::string("no switch") : c.switches.back());
        TProcessSettings settings;
        ParseCommandLine(c.switches, settings);
        TConnectionTarget fromSwitches = TargetFromSwitches(settings, 7);
        // The start window asks for the modem's number.
        fromSwitches.PhoneNumber = ToAnsi(c.fields.number);
        TConnParams bySwitches = earlier;
        ASSERT_TRUE(FillLinkParams(fromSwitches, bySwitches));

        const std::optional<TConnectionTarget> fromDialog = RunDialog(*CollegaAFrm, 7, [&] {
            // A machine without serial ports: the port of the switches, listed as one.
            CollegaAFrm->PortaCb->addItem(QStringLiteral("COM7 = "), 7);
            Fill(*CollegaAFrm, c.fields);
            CollegaAFrm->CollegaBtn->click();
        });
        ASSERT_TRUE(fromDialog.has_value());
        TConnParams byDialog = earlier;
        ASSERT_TRUE(FillLinkParams(*fromDialog, byDialog));

        EXPECT_EQ(std::memcmp(&bySwitches, &byDialog, sizeof(TConnParams)), 0);
        EXPECT_EQ(fromDialog->Protocol, fromSwitches.Protocol);
        EXPECT_EQ(byDialog.Kind, c.kind);
        if (c.kind >= 3) {
            EXPECT_EQ(Field(byDialog.HostAddress, sizeof(byDialog.HostAddress)), c.host);
            EXPECT_EQ(int{byDialog.Port}, c.port);
        }
    }
}

TEST_F(CollegaA, WhatCannotBeReachedIsToldAndNothingIsSent) {
    const std::string ipv6 = "Indirizzo IPv6 non valido: va scritto tra parentesi quadre,\n"
                             "ad esempio [2001:db8::7]:3000";
    const std::string port = "La porta deve essere un numero da 1 a 65535";
    const std::string noPort = "Manca la porta: si scrive host:porta,\nad esempio 10.0.0.7:3000";
    const std::string colons =
        "L'indirizzo ha troppi due punti: si scrive host:porta,\nad esempio 10.0.0.7:3000";
    const std::string host = "Manca l'indirizzo della scheda";
    const struct {
        TFields fields;
        std::string message;
        const char* focus;
    } cases[] = {
        {{TLinkKind::TcpIp, ""}, host, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "  "}, host, "IndirizzoEB"},
        {{TLinkKind::TcpIp, ":3000"}, host, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "10.0.0.7:0"}, port, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "10.0.0.7:65536"}, port, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "10.0.0.7:30x0"}, port, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "10.0.0.7:"}, noPort, "IndirizzoEB"},
        {{TLinkKind::TcpBroadcast, "127.0.0.1"}, noPort, "IndirizzoEB"},
        {{TLinkKind::UdpBroadcast, "[ff02::1]"}, noPort, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "127.0.0.1:3000:4000"}, colons, "IndirizzoEB"},
        {{TLinkKind::TcpBroadcast, "board.local:3000:"}, colons, "IndirizzoEB"},
        {{TLinkKind::UdpBroadcast, "[::1]:-1"}, port, "IndirizzoEB"},
        {{TLinkKind::UdpBroadcast, "[::1"}, ipv6, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "[::1]3000"}, ipv6, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "[]:3000"}, ipv6, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "[10.0.0.7]:3000"}, ipv6, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "[fe80::1%]:3000"}, ipv6, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "2001:db8::7"}, ipv6, "IndirizzoEB"},
        {{TLinkKind::TcpIp, "fe80:0:0:0:0:0:0:1:3000"}, ipv6, "IndirizzoEB"},
        {{TLinkKind::TcpIp, QString(100, 'h') + ":3000"},
         "L'indirizzo è troppo lungo (al massimo 99 caratteri)",
         "IndirizzoEB"},
        {{TLinkKind::Modem, "", "", 7}, "Manca il numero telefonico", "NumeroEB"},
        {{TLinkKind::Modem, "", QString(99, '7'), 7},
         "Il numero telefonico è troppo lungo (al massimo 98 caratteri)",
         "NumeroEB"},
        // Pasted or stored past the field's own check: nothing that would end the
        // dial command reaches the modem.
        {{TLinkKind::Modem, "", "0212345;H0", 7},
         "Il numero telefonico può avere solo cifre, spazi e + * # , - ( ) P T W",
         "NumeroEB"},
        {{TLinkKind::Modem, "", "0212345\rATZ", 7},
         "Il numero telefonico può avere solo cifre, spazi e + * # , - ( ) P T W",
         "NumeroEB"},
        {{TLinkKind::Modem, "", "0212345"}, "Scegliere una porta seriale", "PortaCb"},
        {{TLinkKind::Serial}, "Scegliere una porta seriale", "PortaCb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.address.toStdString() + c.fields.number.toStdString());
        // A fresh dialog on a machine without serial ports: only the ports asked for.
        TCollegaAFrm dialog;
        MessageBoxes boxes;
        bool stayed = false;
        QString focus;
        const std::optional<TConnectionTarget> target = RunDialog(dialog, 0, [&] {
            if (c.fields.comPort > 0)
                dialog.PortaCb->addItem(QStringLiteral("COM%1 = ").arg(c.fields.comPort),
                                        c.fields.comPort);
            Fill(dialog, c.fields);
            dialog.CollegaBtn->click();
            WaitFor([&] { return !boxes.texts.isEmpty(); });
            stayed = dialog.isVisible();
            focus = dialog.focusWidget() ? dialog.focusWidget()->objectName() : "";
            dialog.AnnullaBtn->click();
        });
        EXPECT_FALSE(target.has_value());
        EXPECT_TRUE(stayed);
        EXPECT_EQ(boxes.texts, QStringList{QString::fromStdString(c.message)});
        EXPECT_EQ(focus, c.focus);
    }
}

TEST_F(CollegaA, KeysPressTheFocusedButtonAndEnterConnectsFromAField) {
    SaveRecentBoards({{"A", {TLinkKind::TcpIp, "10.0.0.1:3000"}},
                      {"B", {TLinkKind::TcpIp, "10.0.0.2:3000"}},
                      {"C", {TLinkKind::TcpIp, "10.0.0.3:3000"}}});
    // Del in the list and Space on "&Rimuovi" remove a board each and keep the dialog
    // open; Enter in the address field presses "&Collega".
    std::vector<std::string> left;
    const std::optional<TConnectionTarget> target = RunDialog(*CollegaAFrm, 1, [&] {
        // A machine without serial ports: the modem's COM7, listed as one.
        CollegaAFrm->PortaCb->addItem(QStringLiteral("COM7 = "), 7);
        CollegaAFrm->RecentiLb->setFocus();
        CollegaAFrm->RecentiLb->setCurrentRow(1);
        Remove(Qt::Key_Delete, TAnswer::Yes);
        CollegaAFrm->RimuoviBtn->setFocus();
        Remove(Qt::Key_Space, TAnswer::Yes);
        left = StoredNames();
        CollegaAFrm->IndirizzoEB->setFocus();
        CollegaAFrm->IndirizzoEB->setText("10.0.0.9:3005");
        Stroke(Qt::Key_Return);
    });
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->Address, "10.0.0.9:3005");
    EXPECT_EQ(left, (std::vector<std::string>{"A"}));

    // Enter in the port list, in the recent boards and on a radio button connects.
    for (QWidget* focus : std::initializer_list<QWidget*>{
             CollegaAFrm->PortaCb, CollegaAFrm->RecentiLb, CollegaAFrm->TipoRg}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        EXPECT_TRUE(RunDialog(*CollegaAFrm, 1, [focus] {
                        // A machine without serial ports: COM1, listed as one.
                        CollegaAFrm->PortaCb->addItem(QStringLiteral("COM1 = "), 1);
                        CollegaAFrm->PortaCb->setCurrentIndex(0);
                        Click(CollegaAFrm->TipoRg, 0);
                        focus->setFocus();
                        Stroke(Qt::Key_Return);
                    }).has_value());
    }

    // Esc and Enter on the focused "Annulla" cancel.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        EXPECT_FALSE(RunDialog(*CollegaAFrm, 1, [key] {
                         CollegaAFrm->AnnullaBtn->setFocus();
                         Stroke(key);
                     }).has_value());
    }
}

TEST_F(CollegaA, ANameStaysWithItsBoardAndTheFieldsFollowTheList) {
    SaveRecentBoards({{"Cantiere Rossi", {TLinkKind::TcpIp, "10.0.0.1:3000"}},
                      {"Magazzino", {TLinkKind::TcpIp, "10.0.0.2:3000", "", 1, kLegacyProtocol}}});
    // Each case picks "Cantiere Rossi" first, then edits the fields.
    const struct {
        const char* what;
        std::function<void()> edit;
        QString name; // in the field and handed back
        int row;      // highlighted
    } cases[] = {
        {"nothing", [] {}, "Cantiere Rossi", 0},
        {"the protocol", [] { Click(CollegaAFrm->ProtocolloRg, 1); }, "Cantiere Rossi", 0},
        {"another listed board's address", [] { Retype(CollegaAFrm->IndirizzoEB, "10.0.0.2"); },
         "Magazzino", 1},
        {"a new address", [] { Retype(CollegaAFrm->IndirizzoEB, "10.0.0.9:3000"); }, "", -1},
        {"a new address and back",
         [] {
             Retype(CollegaAFrm->IndirizzoEB, "10.0.0.9:3000");
             Retype(CollegaAFrm->IndirizzoEB, "10.0.0.1:3000");
         },
         "Cantiere Rossi", 0},
        {"another kind",
         [] {
             // A machine without serial ports: COM1, listed as one.
             CollegaAFrm->PortaCb->addItem(QStringLiteral("COM1 = "), 1);
             CollegaAFrm->PortaCb->setCurrentIndex(0);
             Click(CollegaAFrm->TipoRg, 0);
         },
         "", -1},
        {"a name typed, then a new address",
         [] {
             Retype(CollegaAFrm->NomeEB, "Cantiere Bianchi");
             Retype(CollegaAFrm->IndirizzoEB, "10.0.0.9:3000");
         },
         "Cantiere Bianchi", -1},
        {"another listed board's address, then a new name for it",
         [] {
             Retype(CollegaAFrm->IndirizzoEB, "10.0.0.2:3000");
             Retype(CollegaAFrm->NomeEB, "Magazzino Sud");
         },
         "Magazzino Sud", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString shown;
        int row = -2;
        std::string name;
        const std::optional<TConnectionTarget> target = RunDialog(
            *CollegaAFrm, 1,
            [&] {
                CollegaAFrm->RecentiLb->setCurrentRow(0);
                c.edit();
                shown = CollegaAFrm->NomeEB->text();
                row = CollegaAFrm->RecentiLb->currentRow();
                CollegaAFrm->CollegaBtn->click();
            },
            &name);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(shown, c.name);
        EXPECT_EQ(QString::fromStdString(name), c.name);
        EXPECT_EQ(row, c.row);
    }
}

TEST_F(CollegaA, ARemovalIsAskedForAndTheFieldsThenShowTheBoardHighlighted) {
    SaveRecentBoards({{"Cantiere Rossi", {TLinkKind::TcpIp, "10.0.0.1:3000"}},
                      {"Magazzino", {TLinkKind::TcpIp, "10.0.0.2:3000"}},
                      {"Cabina", {TLinkKind::Modem, "", "0212345", 7}}});
    QString question;
    std::vector<std::vector<std::string>> stored;
    QString name;
    bool cabina = false;
    const std::optional<TConnectionTarget> target = RunDialog(*CollegaAFrm, 1, [&] {
        // A machine without serial ports: the modem's COM7, listed as one.
        CollegaAFrm->PortaCb->addItem(QStringLiteral("COM7 = "), 7);
        CollegaAFrm->RecentiLb->setFocus();
        CollegaAFrm->RecentiLb->setCurrentRow(1);
        // Refused with "No", and with Enter, which the question starts on.
        Remove(Qt::Key_Delete, TAnswer::No, &question);
        stored.push_back(StoredNames());
        CollegaAFrm->RimuoviBtn->setFocus();
        Remove(Qt::Key_Return, TAnswer::Enter);
        stored.push_back(StoredNames());
        // Agreed: the board after it takes the highlight and the fields.
        CollegaAFrm->RecentiLb->setFocus();
        Remove(Qt::Key_Delete, TAnswer::Yes);
        stored.push_back(StoredNames());
        name = CollegaAFrm->NomeEB->text();
        cabina = CollegaAFrm->RecentiLb->currentRow() == 1 &&
                 SameBoard(CollegaAFrm->Target(), {TLinkKind::Modem, "", "0212345", 7});
        Stroke(Qt::Key_Return);
    });
    EXPECT_EQ(question, "Togliere dall'elenco «Magazzino — TCP/IP 10.0.0.2:3000 (protocollo "
                        "nuovo)»?");
    const std::vector<std::string> all{"Cantiere Rossi", "Magazzino", "Cabina"};
    EXPECT_EQ(stored,
              (std::vector<std::vector<std::string>>{all, all, {"Cantiere Rossi", "Cabina"}}));
    EXPECT_EQ(name, "Cabina");
    EXPECT_TRUE(cabina);
    // Enter connects to what the fields show, not to the removed board.
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->Kind, TLinkKind::Modem);

    // With the last board gone the fields are empty: Enter connects nowhere.
    std::optional<MessageBoxes> boxes;
    bool stayed = false;
    EXPECT_FALSE(RunDialog(*CollegaAFrm, 1, [&] {
                     CollegaAFrm->RecentiLb->setFocus();
                     for (int left = 2; left > 0; --left) {
                         Remove(Qt::Key_Delete, TAnswer::Yes);
                     }
                     name = CollegaAFrm->NomeEB->text();
                     boxes.emplace();
                     Click(CollegaAFrm->TipoRg, 2);
                     CollegaAFrm->IndirizzoEB->setFocus();
                     Stroke(Qt::Key_Return);
                     WaitFor([&] { return !boxes->texts.isEmpty(); });
                     stayed = CollegaAFrm->isVisible();
                     CollegaAFrm->AnnullaBtn->click();
                 }).has_value());
    EXPECT_TRUE(LoadRecentBoards().empty());
    EXPECT_EQ(name, "");
    EXPECT_TRUE(stayed);
    EXPECT_EQ(boxes->texts, QStringList{"Manca l'indirizzo della scheda"});
}

TEST_F(CollegaA, TheNameAndTheNumberTakeOnlyWhatCanBeKeptAndDialled) {
    const struct {
        QLineEdit* field;
        QString typed;
        QString kept;
    } cases[] = {
        {CollegaAFrm->NumeroEB, "+39 (02) 123-45,W67#*;x.A", "+39 (02) 123-45,W67#*"},
        {CollegaAFrm->NumeroEB, "P0212T345w", "P0212T345w"},
        {CollegaAFrm->NomeEB, QString(80, 'n'), QString(64, 'n')},
        {CollegaAFrm->NomeEB, "Cantiere Rossi, via Po 3", "Cantiere Rossi, via Po 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QString kept;
        RunDialog(*CollegaAFrm, 1, [&] {
            Click(CollegaAFrm->TipoRg, 1);
            Retype(c.field, c.typed);
            kept = c.field->text();
            CollegaAFrm->AnnullaBtn->click();
        });
        EXPECT_EQ(kept, c.kept);
    }
}

// The board emulator on TCP, UDP and a pseudo-terminal as COM7, and a second one
// behind an emulated modem as COM8; connections go through the start window.
class CollegaAToBoard : public CollegaA {
protected:
    void SetUp() override {
        CollegaA::SetUp();
        board = std::make_unique<BoardProcess>(std::vector<std::string>{
            "--tcp", "0", "--udp", "0", "--pty", "--pty-link", ComLink(7).string()});
        modem = std::make_unique<BoardProcess>(std::vector<std::string>{
            "--modem", "--dial-time", "200", "--pty-link", ComLink(8).string()});
        UseMachineSerialPorts();
        Globals.BoardPassword = "480917";
        ShowLoggedOn();
        StartFrm->PcConfig.CommPort = 7;
    }
    void TearDown() override {
        SetLocalMachineProvider({});
        modem.reset();
        board.reset();
        CollegaA::TearDown();
    }

    // Runs act when the start window's command opens the dialog; true when the
    // monitoring window showed (it is closed then with its Exit button).
    static bool ConnectThroughDialog(std::function<void()> act) {
        bool shown = false;
        WhenVisible("MainFrm", [&shown](QWidget*) {
            shown = true;
            MainFrm->BitBtn1->click();
        });
        When([] { return CollegaAFrm->isVisible() && CollegaAFrm->isActiveWindow(); },
             std::move(act));
        StartFrm->Collegaa1->trigger();
        return shown;
    }

    // Connects with the switches (the number typed into the box the modem asks
    // with); true when the monitoring window showed.
    static bool ConnectThroughSwitches(const QString& number) {
        bool shown = false;
        WhenVisible("MainFrm", [&shown](QWidget*) {
            shown = true;
            MainFrm->BitBtn1->click();
        });
        if (Globals.SwitchOnline)
            WhenVisible("InputBox", [number](QWidget* w) {
                auto* box = static_cast<QInputDialog*>(w);
                box->setTextValue(number);
                box->accept();
            });
        StartFrm->Collegaallascheda1->trigger();
        return shown;
    }

    static int Logins(BoardProcess& on) {
        const std::string stats = on.Control("stats");
        const auto at = stats.find(" 23=");
        return at == std::string::npos ? 0 : std::stoi(stats.substr(at + 4));
    }

    std::unique_ptr<BoardProcess> board, modem;
};

TEST_F(CollegaAToBoard, EveryKindReachesTheBoardAndIsFoundAgainNextTime) {
    const std::string tcp = "127.0.0.1:" + std::to_string(board->TcpPort());
    const std::string udp = "127.255.255.255:" + std::to_string(board->UdpPort());
    const struct {
        const char* name;
        std::function<void()> switches;
        TFields fields;
        BoardProcess* peer;
    } cases[] = {
        {"Banco seriale", [] {}, {TLinkKind::Serial, "", "", 7}, board.get()},
        {"Cabina modem",
         [] { Globals.SwitchOnline = true; },
         {TLinkKind::Modem, "", "0212345", 8},
         modem.get()},
        {"Magazzino TCP",
         [&] {
             Globals.SwitchTcpIp = true;
             Globals.LinkAddress = tcp;
         },
         {TLinkKind::TcpIp, QString::fromStdString(tcp)},
         board.get()},
        {"Magazzino TCP broadcast",
         [&] {
             Globals.SwitchBfTcp = true;
             Globals.LinkAddress = tcp;
         },
         {TLinkKind::TcpBroadcast, QString::fromStdString(tcp)},
         board.get()},
        {"Magazzino UDP",
         [&] {
             Globals.SwitchBfUdp = true;
             Globals.LinkAddress = udp;
         },
         {TLinkKind::UdpBroadcast, QString::fromStdString(udp)},
         board.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Globals.SwitchOnline = Globals.SwitchTcpIp = Globals.SwitchBfTcp = Globals.SwitchBfUdp =
            false;
        Globals.LinkAddress.clear();
        c.switches();
        // The switches take the port of the options window.
        StartFrm->PcConfig.CommPort = c.fields.comPort > 0 ? c.fields.comPort : 7;
        StartFrm->Params = {};
        int logins = Logins(*c.peer);
        ASSERT_TRUE(ConnectThroughSwitches(c.fields.number));
        EXPECT_EQ(Logins(*c.peer), ++logins);
        const TConnParams bySwitches = StartFrm->Params;

        // The dialog ignores the switches.
        StartFrm->Params = {};
        TFields fields = c.fields;
        fields.name = c.name;
        ASSERT_TRUE(ConnectThroughDialog([&] {
            Fill(*CollegaAFrm, fields);
            CollegaAFrm->CollegaBtn->click();
        }));
        EXPECT_EQ(Logins(*c.peer), ++logins);
        EXPECT_EQ(std::memcmp(&bySwitches, &StartFrm->Params, sizeof(TConnParams)), 0);
        EXPECT_TRUE(StartFrm->isVisible());
    }

    // Next time: the boards, newest first; picking one fills the fields, and
    // connecting to it again moves it to the top without a second entry.
    Globals = {};
    Globals.BoardPassword = "480917";
    Globals.LoggedUser = 3;
    QStringList listed;
    QString address, name;
    const int logins = Logins(*board);
    ASSERT_TRUE(ConnectThroughDialog([&] {
        for (int i = 0; i < CollegaAFrm->RecentiLb->count(); ++i)
            listed << CollegaAFrm->RecentiLb->item(i)->text();
        CollegaAFrm->IndirizzoEB->clear();
        CollegaAFrm->RecentiLb->setCurrentRow(2);
        address = CollegaAFrm->IndirizzoEB->text();
        name = CollegaAFrm->NomeEB->text();
        CollegaAFrm->CollegaBtn->click();
    }));
    EXPECT_EQ(Logins(*board), logins + 1);
    ASSERT_EQ(listed.size(), 5);
    EXPECT_EQ(listed[0], "Magazzino UDP — UDP broadcast " + QString::fromStdString(udp) +
                             " (protocollo nuovo)");
    EXPECT_EQ(listed[2],
              "Magazzino TCP — TCP/IP " + QString::fromStdString(tcp) + " (protocollo nuovo)");
    EXPECT_EQ(listed[3], "Cabina modem — Modem 0212345, COM8 (protocollo nuovo)");
    EXPECT_EQ(listed[4], "Banco seriale — Porta seriale COM7 (protocollo nuovo)");
    EXPECT_EQ(address, QString::fromStdString(tcp));
    EXPECT_EQ(name, "Magazzino TCP");
    const std::vector<TRecentBoard> recent = LoadRecentBoards();
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent[0].Name, "Magazzino TCP");
    EXPECT_EQ(recent[1].Name, "Magazzino UDP");

    // Reopened, the fields show the board connected to last; the same address as a
    // TCP broadcast is the listed board of that name, which it keeps, as does the
    // TCP/IP one.
    int highlighted = -1;
    name.clear();
    QString broadcastName;
    ASSERT_TRUE(ConnectThroughDialog([&] {
        highlighted = CollegaAFrm->RecentiLb->currentRow();
        name = CollegaAFrm->NomeEB->text();
        Click(CollegaAFrm->TipoRg, 3);
        broadcastName = CollegaAFrm->NomeEB->text();
        CollegaAFrm->CollegaBtn->click();
    }));
    EXPECT_EQ(Logins(*board), logins + 2);
    EXPECT_EQ(highlighted, 0);
    EXPECT_EQ(name, "Magazzino TCP");
    EXPECT_EQ(broadcastName, "Magazzino TCP broadcast");
    const std::vector<TRecentBoard> after = LoadRecentBoards();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0].Name, "Magazzino TCP broadcast");
    EXPECT_EQ(after[0].Target.Kind, TLinkKind::TcpBroadcast);
    EXPECT_EQ(after[1].Name, "Magazzino TCP");
    EXPECT_EQ(after[1].Target.Kind, TLinkKind::TcpIp);
}

// A board on COM7 whose line has gone (the emulator ended, its link dangles): the
// port is no longer offered, the board picked from the list leaves the port to be
// chosen, and a connection over the options' port says why it failed.
TEST_F(CollegaAToBoard, APortThatHasGoneIsNotOfferedAndItsFailureIsNamed) {
    ASSERT_TRUE(ConnectThroughDialog([] {
        Fill(*CollegaAFrm, {TLinkKind::Serial, "", "", 7, false, "Banco seriale"});
        CollegaAFrm->CollegaBtn->click();
    }));
    board.reset();
    MessageBoxes boxes;
    QStringList ports;
    int chosen = 0;
    EXPECT_FALSE(ConnectThroughDialog([&] {
        for (int i = 0; i < CollegaAFrm->PortaCb->count(); ++i)
            ports << CollegaAFrm->PortaCb->itemText(i);
        CollegaAFrm->RecentiLb->setCurrentRow(0);
        chosen = CollegaAFrm->PortaCb->currentIndex();
        CollegaAFrm->CollegaBtn->click(); // refused by the field check: the dialog stays
        CollegaAFrm->AnnullaBtn->click();
    }));
    EXPECT_EQ(ports.filter(QStringLiteral("COM7")), QStringList());
    EXPECT_TRUE(ports.filter(QStringLiteral("COM8")).size() == 1) << ports.join(", ").toStdString();
    EXPECT_EQ(chosen, -1);
    StartFrm->PcConfig.CommPort = 7;
    EXPECT_FALSE(ConnectThroughSwitches({}));
    EXPECT_EQ(boxes.texts,
              QStringList({"Scegliere una porta seriale", "Impossibile effettuare il collegamento\n"
                                                          "Porta seriale assente o scollegata"}));
}

TEST_F(CollegaA, Ipv6LoopbackReachesTheBoard) {
    const auto board =
        std::make_unique<BoardProcess>(std::vector<std::string>{"--tcp", "0", "--host", "::1"});
    Globals.BoardPassword = "480917";
    ShowLoggedOn();
    const QString address = QStringLiteral("[::1]:%1").arg(board->TcpPort());
    // A failure is told in a message box, which must not stop the test.
    MessageBoxes boxes;
    bool shown = false;
    WhenVisible("MainFrm", [&shown](QWidget*) {
        shown = true;
        MainFrm->BitBtn1->click();
    });
    When([] { return CollegaAFrm->isVisible() && CollegaAFrm->isActiveWindow(); },
         [&] {
             Fill(*CollegaAFrm, {TLinkKind::TcpIp, address, "", 0, false, "Loopback IPv6"});
             CollegaAFrm->CollegaBtn->click();
         });
    StartFrm->Collegaa1->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(boxes.texts, QStringList());
    EXPECT_EQ(Field(StartFrm->Params.HostAddress, sizeof(StartFrm->Params.HostAddress)), "::1");
    const std::vector<TRecentBoard> recent = LoadRecentBoards();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].Target.Address, address.toStdString());
    // The session keeps the name typed in the dialog and the target, the IPv6
    // address in brackets as it was typed.
    int sessions = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(TEventRecorder::DefaultFolder(), error)) {
        TSessionSummary summary;
        if (SummarizeSession(entry.path(), summary) &&
            TargetText(summary.Connection) == address.toStdString()) {
            ++sessions;
            EXPECT_EQ(summary.Site, "Loopback IPv6");
        }
    }
    EXPECT_EQ(sessions, 1);
}

} // namespace

namespace {

class CollegaALanguages : public ShippedLanguageTest {};

TEST_P(CollegaALanguages, NoCaptionIsClipped) {
    TCollegaAFrm dialog;
    TranslateComponent(&dialog);
    dialog.show();
    EXPECT_EQ(ClippedCaptions(&dialog), QStringList());
    if (std::string(GetParam()) != "it") {
        EXPECT_NE(dialog.windowTitle(), "Collega a");
    }
    dialog.hide();
}

TEST_P(CollegaALanguages, AFieldThatCannotBeEditedLooksItAndNoRadioButtonTouchesItsFrame) {
    TCollegaAFrm dialog;
    TranslateComponent(&dialog);
    Click(dialog.TipoRg, 2); // TCP/IP: no serial port, no number
    dialog.show();
    const QImage picture = dialog.grab().toImage();
    const auto inside = [&picture](QWidget* field) {
        return picture.pixelColor(field->geometry().center());
    };
    EXPECT_FALSE(dialog.NumeroEB->isEnabled());
    EXPECT_EQ(inside(dialog.NumeroEB), dialog.palette().color(QPalette::Window));
    EXPECT_EQ(inside(dialog.IndirizzoEB), QColor(Qt::white));

    for (TRadioGroup* group : {dialog.TipoRg, dialog.ProtocolloRg}) {
        SCOPED_TRACE(group->objectName().toStdString());
        // The frame's top line, looked for right of the caption.
        const QImage box = group->grab().toImage();
        const int x = box.width() - 12;
        int line = 0;
        while (line < box.height() &&
               box.pixelColor(x, line) == group->palette().color(QPalette::Window))
            ++line;
        auto* first = group->findChildren<QRadioButton*>().at(0);
        QStyleOptionButton option;
        option.initFrom(first);
        const QRect mark =
            first->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, first);
        EXPECT_GE(first->y() + mark.top() - line, 3) << "frame at " << line;
    }
    dialog.hide();
}

INSTANTIATE_TEST_SUITE_P(Shipped, CollegaALanguages, testing::Values("it", "en", "de"),
                         [](const auto& param) { return std::string(param.param); });

} // namespace
