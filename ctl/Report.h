// How pylox-ctl shows a board: its status and configuration as JSON for scripts and
// as text for a person, and the difference between two configurations.
#pragma once

#include "Session.h"

#include "link/Tpyloxdata.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ctl {

// The status as `status --json` prints it: the signals under the names the event
// recorder writes (input1 ... output2), the identity, the firmware and the raw bytes.
nlohmann::json StatusJson(const TPyloxStatus& status, uint32_t firmware);
// A failed attempt: {"answered": false, "failure": ..., "error": ...}.
nlohmann::json FailureJson(TLinkFailure failure, const std::string& error);
// The status as a table for a person: every lamp under the monitoring window's caption
// for it, the balanced inputs as rows of their boxes.
std::string StatusTable(const TPyloxStatus& status, uint32_t firmware, const std::string& target);

// The configuration without its password (which never reaches a terminal or a log).
nlohmann::json ConfigJson(const TPyloxConfig& config);
// Each difference from one configuration to the other as a line; the password is
// named as changed, never shown.
std::vector<std::string> ConfigDifferences(const TPyloxConfig& from, const TPyloxConfig& to);
// The name of an input type for a person, as the configuration window shows it.
std::string TypeName(uint8_t type);
// The telephone number (the zero-terminated text at byte 0).
std::string Telephone(const TPyloxConfig& config);

// The time now as ISO 8601 with milliseconds and the zone offset.
std::string IsoTime();

} // namespace ctl
