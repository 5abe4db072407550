// The recent boards in the settings store: newest first, one entry per board, ten
// at most, removable, and a damaged or hand-edited key that stops nothing.
#include "settings/Recentboards.h"
#include "SettingsStore.h"

#include <fstream>

namespace {

using pylox::test::SettingsStoreTest;

TRecentBoard Tcp(const std::string& name, const std::string& address) {
    return {name, {TLinkKind::TcpIp, address, "", 1, kCurrentProtocol}};
}

std::vector<std::string> Names(const std::vector<TRecentBoard>& boards) {
    std::vector<std::string> names;
    for (const TRecentBoard& board : boards)
        names.push_back(board.Name);
    return names;
}

class RecentBoards : public SettingsStoreTest {};

TEST_F(RecentBoards, NewestFirstOnePerBoardTenAtMost) {
    EXPECT_TRUE(LoadRecentBoards().empty());
    for (int i = 1; i <= 12; ++i) {
        // Appended, not prefixed: GCC 12 at -O3 warns falsely of an overlap in "b" + text.
        const std::string n = std::to_string(i);
        AddRecentBoard(Tcp(std::string("b").append(n), std::string("10.0.0.").append(n)));
    }
    std::vector<TRecentBoard> boards = LoadRecentBoards();
    EXPECT_EQ(Names(boards), (std::vector<std::string>{"b12", "b11", "b10", "b9", "b8", "b7", "b6",
                                                       "b5", "b4", "b3"}));
    // Kept with its port, so that "host" and "host:3000" are one board.
    EXPECT_EQ(boards[0].Target.Address, "10.0.0.12:3000");

    // The same board again moves up with its new name and protocol.
    TRecentBoard again = Tcp("renamed", "10.0.0.5:3000");
    again.Target.Protocol = kLegacyProtocol;
    AddRecentBoard(again);
    boards = LoadRecentBoards();
    ASSERT_EQ(boards.size(), 10u);
    EXPECT_EQ(boards[0].Name, "renamed");
    EXPECT_EQ(boards[0].Target.Protocol, kLegacyProtocol);
    EXPECT_EQ(Names(boards), (std::vector<std::string>{"renamed", "b12", "b11", "b10", "b9", "b8",
                                                       "b7", "b6", "b4", "b3"}));

    // Serial and modem boards are told apart by port and number; a network board
    // is not by the serial port.
    const TRecentBoard modem{"m", {TLinkKind::Modem, "", "0212345", 8, kCurrentProtocol}};
    TRecentBoard otherPort = modem;
    otherPort.Target.ComPort = 9;
    TRecentBoard otherTcpPort = boards[0];
    otherTcpPort.Target.ComPort = 9;
    auto list = WithRecentBoard({}, modem);
    list = WithRecentBoard(list, otherPort);
    list = WithRecentBoard(list, modem);
    list = WithRecentBoard(list, boards[0]);
    list = WithRecentBoard(list, otherTcpPort);
    EXPECT_EQ(list.size(), 3u);

    // Removing one keeps the order of the others; the places it freed are gone.
    boards.erase(boards.begin() + 1);
    SaveRecentBoards(boards);
    EXPECT_EQ(Names(LoadRecentBoards()), Names(boards));
    SaveRecentBoards({});
    EXPECT_TRUE(LoadRecentBoards().empty());
}

TEST_F(RecentBoards, ADamagedOrHandEditedKeyLeavesOutOnlyWhatIsUnusable) {
    SaveRecentBoards({Tcp("ok", "10.0.0.1:3000")});
    // A name longer than the connect dialog takes is cut to what it takes.
    const std::string cabina = "cabina " + std::string(80, 'x');
    std::ofstream(file_, std::ios::app)
        << "\n[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config\\Recent Boards]\n"
           // 2: a kind out of range; 3: a protocol out of range; 4: a kind of text.
           "\"Kind2\"=dword:00000009\n\"Protocol2\"=dword:00000001\n"
           "\"Kind3\"=dword:00000003\n\"Protocol3\"=dword:00000007\n\"Address3\"=\"h:1\"\n"
           "\"Kind4\"=\"3\"\n\"Protocol4\"=dword:00000001\n\"Address4\"=\"h:1\"\n"
           // 5: an address the dialog refuses; 6: no protocol; 7: a port of text.
           "\"Kind5\"=dword:00000005\n\"Protocol5\"=dword:00000001\n\"Address5\"=\"h:99999\"\n"
           "\"Kind6\"=dword:00000003\n\"Address6\"=\"h:1\"\n"
           "\"Kind7\"=dword:00000001\n\"Protocol7\"=dword:00000000\n\"Com Port7\"=\"COM3\"\n"
           // 8: the first board again; 9: a garbled line, then a good modem board with
           // a long name.
           "\"Kind8\"=dword:00000003\n\"Protocol8\"=dword:00000001\n"
           "\"Address8\"=\"10.0.0.1:3000\"\n"
           "\"Kind9\"=dword:000\x01\n"
           "\"Kind10\"=dword:00000002\n\"Protocol10\"=dword:00000000\n"
           "\"Com Port10\"=dword:00000008\n\"Number10\"=\"0212345\"\n\"Name10\"=\""
        << cabina << "\"\n";
    const std::vector<TRecentBoard> boards = LoadRecentBoards();
    ASSERT_EQ(Names(boards), (std::vector<std::string>{"ok", cabina.substr(0, 64)}));
    EXPECT_EQ(boards[1].Target.Kind, TLinkKind::Modem);
    EXPECT_EQ(boards[1].Target.ComPort, 8);
    EXPECT_EQ(boards[1].Target.PhoneNumber, "0212345");
    EXPECT_EQ(boards[1].Target.Protocol, kLegacyProtocol);

    // The next connect writes a clean list.
    AddRecentBoard(Tcp("new", "10.0.0.2"));
    EXPECT_EQ(Names(LoadRecentBoards()),
              (std::vector<std::string>{"new", "ok", cabina.substr(0, 64)}));
}

} // namespace
