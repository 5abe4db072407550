#include "link/Linkfailure.h"

#include "link/Orvexcominterfacelib.h"

namespace {

struct Named {
    TLinkFailure failure;
    std::string_view keyword;
};

constexpr Named kKeywords[] = {
    {TLinkFailure::Other, "other"},
    {TLinkFailure::Cancelled, "cancelled"},
    {TLinkFailure::Invalid, "invalid-target"},
    {TLinkFailure::HostNotFound, "host-not-found"},
    {TLinkFailure::Unreachable, "unreachable"},
    {TLinkFailure::Refused, "refused"},
    {TLinkFailure::NoAnswer, "no-answer"},
    {TLinkFailure::LinkLost, "link-lost"},
    {TLinkFailure::PortMissing, "port-missing"},
    {TLinkFailure::PortBusy, "port-busy"},
    {TLinkFailure::PortDenied, "port-denied"},
    {TLinkFailure::ModemSilent, "modem-silent"},
    {TLinkFailure::ModemError, "modem-error"},
    {TLinkFailure::ModemBusy, "modem-busy"},
    {TLinkFailure::ModemNoCarrier, "modem-no-carrier"},
    {TLinkFailure::ModemNoDialtone, "modem-no-dialtone"},
    {TLinkFailure::ModemNoAnswer, "modem-no-answer"},
    {TLinkFailure::Password, "password"},
    {TLinkFailure::BoardAnswer, "board-answer"},
};

} // namespace

TLinkFailure LibraryFailure() {
    if (!orvex::ociLastFailure)
        return TLinkFailure::Unknown;
    const int32_t code = orvex::ociLastFailure();
    if (code == OCI_FAIL_NONE)
        return TLinkFailure::Unknown;
    return code > OCI_FAIL_NONE && code <= OCI_FAIL_MODEM_NO_ANSWER
               ? static_cast<TLinkFailure>(code)
               : TLinkFailure::Other;
}

std::string_view FailureKeyword(TLinkFailure failure) {
    for (const Named& named : kKeywords)
        if (named.failure == failure)
            return named.keyword;
    return {};
}

TLinkFailure FailureOfKeyword(std::string_view keyword) {
    for (const Named& named : kKeywords)
        if (!keyword.empty() && named.keyword == keyword)
            return named.failure;
    return TLinkFailure::Unknown;
}
