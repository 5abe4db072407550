// Why a connection failed: the link library's reasons (ociLastFailure, where the
// loaded library has it) and the tool's own about the board's answers, with the
// keyword a session file records each by.
#pragma once

#include <orvexlink.h>

#include <cstdint>
#include <string_view>

enum class TLinkFailure : uint8_t {
    Unknown = OCI_FAIL_NONE, // not told: a library without ociLastFailure, a file from before
    Other = OCI_FAIL_OTHER,
    Cancelled = OCI_FAIL_CANCELLED,
    Invalid = OCI_FAIL_INVALID,
    HostNotFound = OCI_FAIL_HOST_NOT_FOUND,
    Unreachable = OCI_FAIL_UNREACHABLE,
    Refused = OCI_FAIL_REFUSED,
    NoAnswer = OCI_FAIL_NO_ANSWER,
    LinkLost = OCI_FAIL_LINK_LOST,
    PortMissing = OCI_FAIL_PORT_MISSING,
    PortBusy = OCI_FAIL_PORT_BUSY,
    PortDenied = OCI_FAIL_PORT_DENIED,
    ModemSilent = OCI_FAIL_MODEM_SILENT,
    ModemError = OCI_FAIL_MODEM_ERROR,
    ModemBusy = OCI_FAIL_MODEM_BUSY,
    ModemNoCarrier = OCI_FAIL_MODEM_NO_CARRIER,
    ModemNoDialtone = OCI_FAIL_MODEM_NO_DIALTONE,
    ModemNoAnswer = OCI_FAIL_MODEM_NO_ANSWER,
    // The tool's own, about the board's answers: it refused the login (a wrong board
    // password); an answer was not one this tool takes; it refused a configuration
    // ('R' or 'U' answered with a refusal); it answered a write but keeps another
    // configuration; its 'N' answer says it is not a board this tool serves.
    Password = 64,
    BoardAnswer = 65,
    WriteRefused = 66,
    NotKept = 67,
    WrongBoard = 68,
};

// The reason the loaded library gives for the call that has just failed: Unknown
// when it cannot tell (it lacks ociLastFailure), Other for a code this tool does not
// know (a newer library's).
TLinkFailure LibraryFailure();

// The session file's keyword of a reason ("host-not-found", ...), empty for Unknown;
// pylox-ctl and its exporter name reasons by it too.
std::string_view FailureKeyword(TLinkFailure failure);
// The reason in a few words, as a catalogue msgid to be translated where it is shown;
// null when there is nothing to tell (Unknown, Other).
const char* FailureMessage(TLinkFailure failure);
// The reason of a keyword; Unknown for an empty or unknown one.
TLinkFailure FailureOfKeyword(std::string_view keyword);
