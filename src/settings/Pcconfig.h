// The settings that belong to the PC rather than to a board: the serial port and
// the three PC users with their passwords, kept under HKEY_CURRENT_USER
// "\SOFTWARE\Orvex\Config" (the names and rules of link/StoreSchema.h). Names and
// passwords are stored scrambled.
#pragma once

#include "link/Pcsettings.h"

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
