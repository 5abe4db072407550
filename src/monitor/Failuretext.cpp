/*
 * Turns a link failure into translated text, and builds the two failure messages by putting that
 * reason, when there is one, on a line after a carriage return.
 */
#include "monitor/Failuretext.h"

#include "platform/Gettext.h"

QString FailureText(TLinkFailure failure) {
    const char* message = FailureMessage(failure);
    return message ? _(message) : QString();
}

namespace {

// An empty reason returns the message alone, with no trailing line break.
QString WithReason(const QString& message, TLinkFailure failure) {
    const QString reason = FailureText(failure);
    return reason.isEmpty() ? message : message + QStringLiteral("\r") + reason;
}

} // namespace

QString ConnectFailedText(TLinkFailure failure) {
    return WithReason(_("Impossibile effettuare il collegamento"), failure);
}

QString ConfigWriteFailedText(TLinkFailure failure) {
    return WithReason(_("Errore nella memorizzazione della configurazione"), failure);
}
