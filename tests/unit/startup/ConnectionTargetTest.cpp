// The switches' address forms as they reach the connection block: the old ones as
// they always were, and a bracketed IPv6 host with or without its port.
#include "startup/Connectiontarget.h"
#include "settings/ProcessSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

struct TBlock {
    bool filled;
    TConnParams params;
};

// The block the start window fills for these switches, from one left by an
// earlier connect.
TBlock FromSwitches(const std::vector<std::string>& args) {
    TProcessSettings settings;
    ParseCommandLine(args, settings);
    TBlock block{false, {}};
    std::strcpy(block.params.HostAddress, "earlier");
    block.params.Port = 4242;
    block.filled = FillLinkParams(TargetFromSwitches(settings, 3), block.params);
    return block;
}

TEST(ConnectionTarget, AddressSwitchesTakeABracketedIpv6Host) {
    const struct {
        const char* arg;
        uint8_t kind;
        const char* host;
        int32_t port;
    } cases[] = {
        {"-tcpip[::1]:3000", 3, "::1", 3000},
        {"-tcpip[2001:db8::7]", 3, "2001:db8::7", 3000},
        {"-tcpip[fe80::1%eth0]:3100", 3, "fe80::1%eth0", 3100},
        {"-bftcp[::1]:3001", 4, "::1", 3001},
        {"-bfudp[ff02::1]:3002", 5, "ff02::1", 3002},
        // The old forms, unchanged.
        {"-tcpip10.0.0.7:3001", 3, "10.0.0.7", 3001},
        {"-tcpiphost", 3, "host", 3000},
        {"-tcpip", 3, "", 3000},
        {"-bftcp10.0.0.7:+3001", 4, "10.0.0.7", 3001},
        // A broadcast without a usable port is a serial link; a host before a
        // colon is still written.
        {"-bfudp[::1]", 1, "earlier", 4242},
        {"-bfudp127.255.255.255", 1, "earlier", 4242},
        {"-bfudp[::1]:x", 1, "::1", 4242},
        {"-bftcp:", 1, "", 4242},
        // A bracket that closes no literal: split at the first colon, as before.
        {"-bftcp[::1", 1, "[", 4242},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const TBlock block = FromSwitches({c.arg});
        EXPECT_TRUE(block.filled);
        EXPECT_EQ(block.params.Kind, c.kind);
        EXPECT_STREQ(block.params.HostAddress, c.host);
        EXPECT_EQ(int{block.params.Port}, c.port);
        EXPECT_EQ(int{block.params.ComPort}, 3);
    }
}

TEST(ConnectionTarget, ATcpIpPortThatIsNoNumberRaisesTheConversionError) {
    for (const char* arg : {"-tcpip10.0.0.7:30x0", "-tcpip[::1]:x", "-tcpip[::1]3000"}) {
        SCOPED_TRACE(arg);
        EXPECT_THROW(FromSwitches({arg}), std::invalid_argument);
    }
}

TEST(ConnectionTarget, AModemWithoutANumberWritesItsFieldsButIsNotDialled) {
    TConnParams params{};
    TConnectionTarget target;
    target.Kind = TLinkKind::Modem;
    target.ComPort = 8;
    EXPECT_FALSE(FillLinkParams(target, params));
    EXPECT_EQ(params.Kind, 2);
    EXPECT_EQ(params.UseModem, 0);
    EXPECT_EQ(params.DialOption, 119);
    EXPECT_STREQ(params.ModemInit, "AT&D0&K0X3");
    target.PhoneNumber = "0212345";
    EXPECT_TRUE(FillLinkParams(target, params));
    EXPECT_EQ(params.UseModem, 1);
    EXPECT_STREQ(params.PhoneNumber, "0212345");
}

} // namespace
