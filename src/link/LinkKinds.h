// The kinds of link a board is reached by, in one table: the number the link library
// knows a kind by, its names, what a target of the kind is made of, its caption and
// how it fills the connection block. The switches, "Collega a…", the recent boards,
// the recorder and pylox-ctl ask the table instead of naming kinds, so that a new
// kind is one more entry (and its transport in the library). No Qt.
#pragma once

#include <orvexlink.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TConnectionTarget;

// The kinds, numbered as the link library numbers them in TConnParams::Kind.
enum class TLinkKind : uint8_t {
    Serial = OCI_LINK_SERIAL,
    Modem = OCI_LINK_MODEM,
    TcpIp = OCI_LINK_TCP,
    TcpBroadcast = OCI_LINK_TCP_BROADCAST,
    UdpBroadcast = OCI_LINK_UDP_BROADCAST,
};

// What a target of a kind is made of.
struct TLinkNeeds {
    bool Address;      // a network address, host:port
    bool PortRequired; // the address names its port (else the default TCP/IP port)
    bool ComPort;      // a serial line
    bool PhoneNumber;  // a modem's number: the link dials, and hangs up at its end
};

struct TLinkKindInfo {
    TLinkKind Kind;
    const char* Scheme;      // of pylox-ctl's URIs: tcp://HOST:PORT, serial:COMn
    const char* SessionName; // on the connection line of a session file
    const char* Caption;     // the catalogue's message, in "Collega a…" and its recent boards
    TLinkNeeds Needs;
    // Writes the kind's own fields of the block (the serial line's are written for
    // every kind); false when there is nothing to reach.
    bool (*Fill)(const TConnectionTarget& target, TConnParams& params);
};

// Every kind, in the order of their numbers, which is the order "Collega a…" offers them in.
std::span<const TLinkKindInfo> LinkKinds();
// The entry of a kind (std::out_of_range for a value no entry has).
const TLinkKindInfo& LinkKindOf(TLinkKind kind);
// Where a kind stands in LinkKinds().
std::size_t LinkKindIndex(TLinkKind kind);
// The entry of a block's number, of a URI scheme (lower case); null for none.
const TLinkKindInfo* FindLinkKind(int32_t number);
const TLinkKindInfo* FindLinkKindByScheme(std::string_view scheme);

// Where the block's link goes, field by field, as a session file's connection line
// gives it: host and port, the modem's number and its serial line, or the serial
// line. Empty for a number no kind has.
std::vector<std::string> LinkPlace(const TConnParams& params);
