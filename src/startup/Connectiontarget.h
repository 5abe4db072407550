// The link target as the tool's switches describe it. The target model itself is
// Qt-free (link/Linktarget.h) and shared with pylox-ctl.
#pragma once

#include "link/Linktarget.h"

#include <orvexlink.h>

#include <cstdint>

struct TProcessSettings;

// What the switches ask for: -bftcp/-bfudp, else -tcpip, else -online, else the
// serial port. A broadcast address without a port, or with one that is no
// integer, is a serial link (its host, when there is one, kept in Address). The
// modem's number is not on the command line: the caller asks for it. The protocol
// is the older one for a connect-at-once run without -newprotocol.
TConnectionTarget TargetFromSwitches(const TProcessSettings& settings, int32_t commPort);
