/*
 * Translates a link failure between three forms: the link library's numeric code, the keyword a
 * session file or pylox-ctl stores, and a catalogue msgid for display. One table pairs every
 * reason but Unknown with its keyword and message, and the three lookups scan it linearly. A
 * reason missing from the table therefore gets Unknown's answers: an empty keyword and a null
 * message.
 */
#include "link/Linkfailure.h"

#include "link/Language.h"
#include "link/Orvexcominterfacelib.h"

namespace {

// One row of the table; message is null for Other, whose cause cannot be put in words.
struct Named {
    TLinkFailure failure;
    std::string_view keyword;
    const char* message;
};

// Adding a reason means adding one row here. A keyword already written to session files must keep
// its spelling, because FailureOfKeyword reads an unknown one as Unknown.
constexpr Named kKeywords[] = {
    {TLinkFailure::Other, "other", nullptr},
    {TLinkFailure::Cancelled, "cancelled", N_("Tentativo annullato")},
    {TLinkFailure::Invalid, "invalid-target", N_("Dati di collegamento non validi")},
    {TLinkFailure::HostNotFound, "host-not-found", N_("Host non trovato: controllare l'indirizzo")},
    {TLinkFailure::Unreachable, "unreachable",
     N_("Indirizzo non raggiungibile: controllare la rete")},
    {TLinkFailure::Refused, "refused", N_("Collegamento rifiutato: nessuna scheda in ascolto")},
    {TLinkFailure::NoAnswer, "no-answer", N_("Nessuna risposta dalla scheda")},
    {TLinkFailure::LinkLost, "link-lost", N_("Collegamento interrotto")},
    {TLinkFailure::PortMissing, "port-missing", N_("Porta seriale assente o scollegata")},
    {TLinkFailure::PortBusy, "port-busy", N_("Porta seriale occupata da un altro programma")},
    {TLinkFailure::PortDenied, "port-denied", N_("Accesso alla porta seriale non consentito")},
    {TLinkFailure::ModemSilent, "modem-silent", N_("Il modem non risponde")},
    {TLinkFailure::ModemError, "modem-error", N_("Il modem ha rifiutato il comando (ERROR)")},
    {TLinkFailure::ModemBusy, "modem-busy", N_("Numero occupato (BUSY)")},
    {TLinkFailure::ModemNoCarrier, "modem-no-carrier",
     N_("Il modem remoto non si è collegato (NO CARRIER)")},
    {TLinkFailure::ModemNoDialtone, "modem-no-dialtone",
     N_("Nessun segnale di linea (NO DIALTONE)")},
    {TLinkFailure::ModemNoAnswer, "modem-no-answer",
     N_("Il numero chiamato non risponde (NO ANSWER)")},
    {TLinkFailure::Password, "password", N_("Password della scheda errata")},
    {TLinkFailure::BoardAnswer, "board-answer", N_("Risposta della scheda non valida")},
    {TLinkFailure::WriteRefused, "write-refused", N_("La scheda ha rifiutato la configurazione")},
    {TLinkFailure::NotKept, "not-kept",
     N_("La scheda ha risposto ma non tiene la configurazione scritta")},
    {TLinkFailure::WrongBoard, "wrong-board",
     N_("La scheda non è una Pylox servita da questo programma (verifica 'N')")},
};

} // namespace

TLinkFailure LibraryFailure() {
    // ociLastFailure is null until the link library is loaded, and stays null when the loaded
    // library lacks it.
    if (!orvex::ociLastFailure)
        return TLinkFailure::Unknown;
    const int32_t code = orvex::ociLastFailure();
    if (code == OCI_FAIL_NONE)
        return TLinkFailure::Unknown;
    // The enum's library members carry the library's own numbers, so a code up to ModemNoAnswer is
    // cast directly. Anything outside that range, such as a newer library's code, becomes Other
    // and is never read as one of the tool's own reasons.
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

const char* FailureMessage(TLinkFailure failure) {
    for (const Named& named : kKeywords)
        if (named.failure == failure)
            return named.message;
    return nullptr;
}

TLinkFailure FailureOfKeyword(std::string_view keyword) {
    for (const Named& named : kKeywords)
        if (!keyword.empty() && named.keyword == keyword)
            return named.failure;
    return TLinkFailure::Unknown;
}
