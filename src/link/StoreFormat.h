// The settings store's text: HKEY_CURRENT_USER in the regedit export format,
//
//     Windows Registry Editor Version 5.00
//
//     [HKEY_CURRENT_USER\SOFTWARE\Orvex\Config]
//     "Comm Port"=dword:00000003
//     "PYLOX_Little-Service"="/usr/bin/pylox-service"
//     "Ut1"=hex:1a,01,...
//
// The text is written in UTF-8 with LF line ends. Reading also takes a UTF-8 byte
// order mark, CRLF line ends and what Windows' regedit /e writes: UTF-16LE with a
// byte order mark, so that a key exported on Windows can be dropped in as it is.
// Texts keep every Windows-1252 byte: each byte is written as its Unicode character.
// A text holding a line break or a zero is written as hex(1): (UTF-16LE with its
// terminator), a REG_EXPAND_SZ as hex(2):, other types as hex(N):, so that every
// value survives a rewrite unchanged. The one reader and writer of the store's text,
// for the window's store and for pylox-ctl.
#pragma once

#include "link/StoreKeys.h"

#include <cstddef>
#include <string>
#include <string_view>

// The regedit export text of a HKEY_CURRENT_USER tree, and back. Parsing never
// fails: lines that cannot be read are skipped and reported through damaged, so a
// damaged text reads as if the affected values were missing.
std::string FormatStoreText(const TRegKey& root);
TRegKey ParseStoreText(std::string_view text, bool* damaged = nullptr);

// The largest store file either reader takes. The tool's own holds three users and a
// few recent boards, a few kilobytes; a larger one is no settings file of its, and
// reading it whole would cost memory and time out of all proportion.
inline constexpr std::size_t kStoreFileBytes = std::size_t{1} << 20;

// A name the text can hold on one line; the registry itself refuses zeros.
bool ValidStoreName(std::u16string_view name);
