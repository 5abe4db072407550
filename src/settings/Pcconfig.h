// The settings that belong to the PC rather than to a board: the serial port and
// the three PC users with their passwords, kept under HKEY_CURRENT_USER
// "\SOFTWARE\Orvex\Config". Names and passwords are stored scrambled.
#pragma once

#include "link/Pcsettings.h"

#include <string>

class TRegistry;

// Seeds rand() with the current time, then fills the record; a credential that is
// missing or unreadable takes its default, a missing or unreadable "Comm Port"
// leaves CommPort as preset. When the key can be neither opened nor created the
// record stays as it was, and the error box names the file and why.
void LoadPcConfig(TPcConfig& config);
// Writes all eight values in one replacement of the store file. When that fails,
// nothing is written and ERegistryException carries the message for the user,
// which names the file. A key that cannot be opened is told once: not again when
// the load or an earlier save already told it.
void SavePcConfig(const TPcConfig& config);

// One credential as a 20-byte scrambled blob: the text (cut to 19 bytes), a zero
// and fresh filler. A value that is missing, of another type, not exactly 20 bytes
// or without a zero in it reads as defaultText; a failed write is ignored.
std::string ReadCredential(TRegistry& reg, const std::string& name, const std::string& defaultText);
void WriteCredential(TRegistry& reg, const std::string& name, const std::string& text);
