// The tool's settings file (registry.reg, see platform/Registry.h) read without Qt,
// for pylox-ctl: the PC users that guard the window guard the command line too, and
// the window's recent boards name targets there. Read only: pylox-ctl never writes
// the window's settings. The file reads as the window's store reads it
// (link/StoreFormat.h), and what it holds reads back by the window's own rules
// (link/StoreSchema.h). Its texts are Windows-1252, which link/Codepage.h converts.
#pragma once

#include "link/Codepage.h"
#include "link/Pcsettings.h"
#include "link/StoreKeys.h"

#include <cstdint>
#include <string>

// The hidden master logon, outside the PC settings.
extern const std::string MasterUser;
extern const std::string MasterPassword;

// The number the master logon logs on as.
inline constexpr int32_t kMasterLogon = 99;
// The number of the PC user that the name and password log on: 1 to 3 for the
// first matching entry of the settings, kMasterLogon for the master logon, 0 for none.
int32_t CheckLogon(const TPcConfig& config, const std::string& user, const std::string& password);

class TSettingsFile {
public:
    // The file at path; a missing file is an empty store. False when it exists but
    // cannot be read: systemError is then the errno of the call that failed, or 0
    // when path names no regular file.
    bool Load(const std::string& path, int& systemError);

    // The tree the file holds: its damaged lines left out, so that a damaged file
    // reads as if the affected values were missing.
    const TRegKey& Tree() const { return tree_; }

private:
    TRegKey tree_;
};

// $XDG_CONFIG_HOME/Orvex/registry.reg (an absolute XDG_CONFIG_HOME), else
// ~/.config/Orvex/registry.reg: where the window keeps its settings.
std::string SettingsFilePath();
