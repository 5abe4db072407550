// Where a connection goes: the kind of link, its address, the modem's number, the
// serial port and the protocol variant. The tool's switches, its connect dialog and
// pylox-ctl all describe the board this way, and one function turns that into the
// connection-parameter block, so that the same address gives the same block. No Qt.
#pragma once

#include "link/LinkKinds.h"

#include <HostPort.h>
#include <Integer.h>
#include <orvexlink.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// The protocol variants of ociSetProtocol.
constexpr int32_t kLegacyProtocol = 0;
constexpr int32_t kCurrentProtocol = 1;
// The port of a TCP/IP address that names none.
constexpr int32_t kDefaultTcpPort = 3000;

struct TConnectionTarget {
    TLinkKind Kind = TLinkKind::Serial;
    // The network kinds: "host:port", "host" (TCP/IP only: port 3000) or, for an
    // IPv6 literal, "[host]:port". A serial link may carry the broadcast address it
    // stands in for: when that has a colon, its host is written to the block too.
    std::string Address{};
    // The modem's number (8-bit text).
    std::string PhoneNumber{};
    // The serial line of the serial and modem kinds (3 stands for COM3).
    int32_t ComPort = 1;
    int32_t Protocol = kCurrentProtocol;
};

// An address split into its host and the text after the host's colon, read as the
// link library and the emulator read it.
using THostPort = orvexlink::HostPort;
using orvexlink::SplitHostPort;

// A whole decimal integer with an optional sign, as the platform reads one.
using orvexlink::ParseInteger;

// The longest texts the block's fields hold.
constexpr std::size_t kMaxHostLength = 99;
constexpr std::size_t kMaxPhoneNumberLength = 98;

// What a modem's number may hold: digits, the tone keys * and #, + for the
// international prefix, the dial modifiers P (pulse), T (tone), W (wait for the
// dial tone) and , (pause), and the spaces, dashes and brackets people write a
// number with, which the modem passes over. Nothing that would end the dial
// command (a ; or a line end) or start another.
constexpr const char* kDialCharacters = "0123456789*#+,PTWptw -()";
bool IsDialString(const std::string& number);

// What keeps the target from being reached, as a message of the catalogue (to be
// translated when shown), or nullptr when it can be tried: a serial line without a
// port, a modem without a number or with one that is no dial string, a network
// address without a host, without a port (a broadcast must name one) or with one
// outside 1-65535, an IPv6 literal that is not written in brackets or not an IPv6
// address in them, an address with more colons than host:port, a host or number
// too long for the block. The switches are never checked: they keep doing what they always did.
const char* TargetProblem(const TConnectionTarget& target);
// The field a problem lies in, for a dialog to put its focus there.
enum class TTargetField : uint8_t { None, Address, ComPort, PhoneNumber };
struct TTargetProblem {
    const char* Message = nullptr;
    TTargetField Field = TTargetField::None;
};
// TargetProblem with its field.
TTargetProblem TargetProblemAt(const TConnectionTarget& target);
// The target as it is kept: a network address with its port ("[::1]:3000",
// "host:3000"), only the fields the kind uses. For a target TargetProblem accepts.
TConnectionTarget NormalTarget(const TConnectionTarget& target);
// Whether two targets reach the same board (the protocol aside).
bool SameBoard(const TConnectionTarget& a, const TConnectionTarget& b);

// A port that is no integer, as FillLinkParams meets it: what() is the conversion
// message in English, Text() the port as written.
class EBadInteger : public std::invalid_argument {
public:
    explicit EBadInteger(const std::string& text);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Writes the fields of the target's kind into the block; the fields another kind
// uses keep what they held. False when there is nothing to reach: a modem without
// a number (the modem's fields are written, UseModem is not). A TCP/IP port that is
// no integer raises EBadInteger, after the serial fields and the host were written.
bool FillLinkParams(const TConnectionTarget& target, TConnParams& params);
