// Why a connection failed, in the user's language: for the message after a failed
// attempt and for the event log's failed lines.
#pragma once

#include "link/Linkfailure.h"

#include <QString>

// The reason in a few words; empty when there is nothing to tell (Unknown, Other).
QString FailureText(TLinkFailure failure);

// The message after a failed attempt: "Impossibile effettuare il collegamento",
// translated, and the reason on a line of its own when there is one.
QString ConnectFailedText(TLinkFailure failure);

// The message after a configuration or password write the board did not take or
// keep: "Errore nella memorizzazione della configurazione", translated, and the
// reason on a line of its own.
QString ConfigWriteFailedText(TLinkFailure failure);
