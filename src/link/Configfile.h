// Configuration files (.cfg) and the rules a configuration must keep, without Qt:
// the configuration window and pylox-ctl read and write the same files alike.
#pragma once

#include "link/Language.h"
#include "link/Tpyloxdata.h"

#include <cstdint>
#include <string>
#include <vector>

// Why a configuration file could not be read.
enum class TConfigFileFault {
    None,
    Missing,        // no such file
    NotRegularFile, // a folder, a FIFO, a device, a socket
    Unreadable,     // the system refused to open or read it (errno kept)
    Damaged,        // another mark, or fewer than 78 bytes
};

struct TConfigFileResult {
    TConfigFileFault Fault = TConfigFileFault::None;
    int SystemError = 0;
    explicit operator bool() const { return Fault == TConfigFileFault::None; }
};

// The file: the mark 1A 01 4C 1A and the 74 record bytes. Replaced atomically (written
// aside, flushed, renamed over), keeping the old file's mode and group; a symbolic
// link is followed to the file it names, which is replaced and the links stay. Only
// a regular file is ever replaced.
bool SaveConfigFile(const std::string& path, const TPyloxConfig& config);
// Only a regular file is read, never with a blocking open. The record is untouched
// unless the file is whole; a longer file is read up to byte 77.
TConfigFileResult ReadConfigFile(const std::string& path, TPyloxConfig& config);
// The file's 78 bytes, for a caller that writes them elsewhere (standard output).
std::string ConfigFileBytes(const TPyloxConfig& config);
// The record from what an open descriptor gives (standard input), read as a file is.
TConfigFileResult ReadConfigFrom(int fd, TPyloxConfig& config);

// The rules of the configuration window, for a record about to be written to a board
// with this firmware: every input's type within 0-5, a level of 1-15 for an alarm,
// tamper or fault input (the window's range; other inputs may keep the board's 0, up
// to 15), at most one rain and one wind sensor, and those two types only from firmware
// 1.0.1.6 on. Each broken rule as a sentence in the translator's language; empty when
// the record keeps them all.
std::vector<std::string> ConfigRuleProblems(const TPyloxConfig& config, uint32_t firmware,
                                            const TTranslator& translator);
