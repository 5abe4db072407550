#include "monitor/Failuretext.h"

#include "platform/Gettext.h"

QString FailureText(TLinkFailure failure) {
    switch (failure) {
    case TLinkFailure::Unknown:
    case TLinkFailure::Other:
        break;
    case TLinkFailure::Cancelled:
        return _("Tentativo annullato");
    case TLinkFailure::Invalid:
        return _("Dati di collegamento non validi");
    case TLinkFailure::HostNotFound:
        return _("Host non trovato: controllare l'indirizzo");
    case TLinkFailure::Unreachable:
        return _("Indirizzo non raggiungibile: controllare la rete");
    case TLinkFailure::Refused:
        return _("Collegamento rifiutato: nessuna scheda in ascolto");
    case TLinkFailure::NoAnswer:
        return _("Nessuna risposta dalla scheda");
    case TLinkFailure::LinkLost:
        return _("Collegamento interrotto");
    case TLinkFailure::PortMissing:
        return _("Porta seriale assente o scollegata");
    case TLinkFailure::PortBusy:
        return _("Porta seriale occupata da un altro programma");
    case TLinkFailure::PortDenied:
        return _("Accesso alla porta seriale non consentito");
    case TLinkFailure::ModemSilent:
        return _("Il modem non risponde");
    case TLinkFailure::ModemError:
        return _("Il modem ha rifiutato il comando (ERROR)");
    case TLinkFailure::ModemBusy:
        return _("Numero occupato (BUSY)");
    case TLinkFailure::ModemNoCarrier:
        return _("Il modem remoto non si è collegato (NO CARRIER)");
    case TLinkFailure::ModemNoDialtone:
        return _("Nessun segnale di linea (NO DIALTONE)");
    case TLinkFailure::ModemNoAnswer:
        return _("Il numero chiamato non risponde (NO ANSWER)");
    case TLinkFailure::Password:
        return _("Password della scheda errata");
    case TLinkFailure::BoardAnswer:
        return _("Risposta della scheda non valida");
    }
    return {};
}

QString ConnectFailedText(TLinkFailure failure) {
    const QString reason = FailureText(failure);
    const QString message = _("Impossibile effettuare il collegamento");
    return reason.isEmpty() ? message : message + QStringLiteral("\r") + reason;
}
