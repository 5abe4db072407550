// The table of link kinds: the numbers and names that blocks, URIs and session
// files keep, the block each kind fills, and the field a target of each kind lacks.
#include "link/LinkKinds.h"
#include "link/Linktarget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The table's order is fixed: row i of stored must be entry i of LinkKinds. Every lookup, whether
// by number, by kind, by index or by URI scheme, must land on that same entry, since blocks, URIs
// and session files keep these values.
TEST(LinkKinds, NumbersAndNamesReadBackToTheirKind) {
    // What the library, pylox-ctl's URIs and the session files already hold.
    const struct {
        int32_t number;
        const char* scheme;
        const char* session;
    } stored[] = {
        {OCI_LINK_SERIAL, "serial", "serial"},
        {OCI_LINK_MODEM, "modem", "modem"},
        {OCI_LINK_TCP, "tcp", "tcpip"},
        {OCI_LINK_TCP_BROADCAST, "tcp-broadcast", "tcp-broadcast"},
        {OCI_LINK_UDP_BROADCAST, "udp-broadcast", "udp-broadcast"},
    };
    // Exactly five kinds; a new kind needs a row here with its stored number and its names.
    ASSERT_EQ(LinkKinds().size(), std::size(stored));
    for (std::size_t i = 0; i < std::size(stored); ++i) {
        SCOPED_TRACE(stored[i].scheme);
        const TLinkKindInfo* kind = FindLinkKind(stored[i].number);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind, &LinkKinds()[i]);
        EXPECT_EQ(&LinkKindOf(kind->Kind), kind);
        EXPECT_EQ(LinkKindIndex(kind->Kind), i);
        EXPECT_EQ(FindLinkKindByScheme(stored[i].scheme), kind);
        // TCP is the one kind whose session name (tcpip) differs from its scheme (tcp).
        EXPECT_STREQ(kind->SessionName, stored[i].session);
    }
    for (const int32_t number : {0, 6, 255, -1})
        EXPECT_EQ(FindLinkKind(number), nullptr) << number;
    // Scheme lookup is exact and case-sensitive, and a session name such as tcpip is not accepted
    // as a scheme.
    for (const char* scheme : {"", "tcpip", "TCP", "http"})
        EXPECT_EQ(FindLinkKindByScheme(scheme), nullptr) << scheme;
}

TEST(LinkKinds, EachKindFillsItsOwnFieldsOfTheBlock) {
    const struct {
        TConnectionTarget target;
        bool reachable;
        const char* host;
        int32_t port;
        uint8_t useModem;
        std::vector<std::string> place;
    } cases[] = {
        {{TLinkKind::Serial, "", "", 7}, true, "earlier", 4242, 0, {"COM7"}},
        // A serial line standing in for a broadcast writes the broadcast's host.
        {{TLinkKind::Serial, "10.0.0.7:x", "", 7}, true, "10.0.0.7", 4242, 0, {"COM7"}},
        {{TLinkKind::Modem, "", "0212345", 3}, true, "earlier", 4242, 1, {"0212345", "COM3"}},
        {{TLinkKind::Modem, "", "", 3}, false, "earlier", 4242, 0, {"", "COM3"}},
        {{TLinkKind::TcpIp, "10.0.0.7", "", 3}, true, "10.0.0.7", 3000, 0, {"10.0.0.7", "3000"}},
        {{TLinkKind::TcpBroadcast, "hub:4000"}, true, "hub", 4000, 0, {"hub", "4000"}},
        {{TLinkKind::UdpBroadcast, "[ff02::1]:3001"},
         true,
         "ff02::1",
         3001,
         0,
         {"ff02::1", "3001"}},
        {{TLinkKind::UdpBroadcast, "[ff02::1]"}, true, "ff02::1", 0, 0, {"ff02::1", "0"}},
    };
    // Kind and ComPort are written in every case. A serial or modem target keeps the earlier host
    // and port, except that a serial target with an address takes its host. A modem without a
    // number is unreachable and leaves UseModem at 0. TCP without a port gets 3000, a UDP
    // broadcast without one gets 0, and brackets around an IPv6 host are stripped.
    for (const auto& c : cases) {
        SCOPED_TRACE(LinkKindOf(c.target.Kind).Scheme + (" " + c.target.Address));
        TConnParams params{};
        // The block starts with host "earlier" and port 4242, so each case shows which fields its
        // kind writes and which it leaves as they were.
        std::strcpy(params.HostAddress, "earlier");
        params.Port = 4242;
        EXPECT_EQ(FillLinkParams(c.target, params), c.reachable);
        EXPECT_EQ(params.Kind, static_cast<uint8_t>(c.target.Kind));
        EXPECT_EQ(int32_t{params.ComPort}, c.target.ComPort);
        EXPECT_STREQ(params.HostAddress, c.host);
        EXPECT_EQ(int32_t{params.Port}, c.port);
        EXPECT_EQ(params.UseModem, c.useModem);
        // LinkPlace gives the port name for serial, the number then the port for modem, and the
        // host then the port for the network kinds, with ComPort 7 written as COM7.
        EXPECT_EQ(LinkPlace(params), c.place);
    }
    // An unknown kind number gives an empty list rather than a failure.
    TConnParams unknown{};
    unknown.Kind = 9;
    EXPECT_TRUE(LinkPlace(unknown).empty());
}

TEST(LinkKinds, AProblemLiesInAFieldTheKindNeeds) {
    const struct {
        TConnectionTarget target;
        TTargetField field;
    } cases[] = {
        {{TLinkKind::Serial, "", "", 7}, TTargetField::None},
        {{TLinkKind::Serial, "", "", 0}, TTargetField::ComPort},
        {{TLinkKind::Modem, "", "0212345", 7}, TTargetField::None},
        {{TLinkKind::Modem, "", "", 7}, TTargetField::PhoneNumber},
        {{TLinkKind::Modem, "", "0212345", 0}, TTargetField::ComPort},
        // A network kind goes by no serial line.
        {{TLinkKind::TcpIp, "board", "", 0}, TTargetField::None},
        {{TLinkKind::TcpIp, "", "", 7}, TTargetField::Address},
        {{TLinkKind::TcpBroadcast, "hub", "", 7}, TTargetField::Address},
        {{TLinkKind::UdpBroadcast, "hub:3001", "", 0}, TTargetField::None},
    };
    // TargetProblemAt names the field of the target that is missing or unusable for its kind. A
    // network kind ignores ComPort, and a TCP broadcast to plain "hub" is refused while a UDP
    // broadcast to "hub:3001" passes.
    for (const auto& c : cases) {
        SCOPED_TRACE(LinkKindOf(c.target.Kind).Scheme + (" " + c.target.Address));
        const TTargetProblem problem = TargetProblemAt(c.target);
        EXPECT_EQ(problem.Field, c.field);
        // A message is present exactly when a field is named, and TargetProblem returns that same
        // pointer.
        EXPECT_EQ(problem.Message == nullptr, c.field == TTargetField::None);
        EXPECT_EQ(TargetProblem(c.target), problem.Message);
    }
}

} // namespace
