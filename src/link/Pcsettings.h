// The records of the PC's settings (settings/Pcconfig.h, settings/Recentboards.h),
// here in the core so that the store's schema (StoreSchema.h), which the window and
// pylox-ctl read the store by, holds them.
#pragma once

#include "link/Linktarget.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct TPcConfig {
    // Preset by the owner before loading (the start window presets 1).
    std::int32_t CommPort = 0;
    // Windows-1252 texts of users 1, 2 and 3.
    std::array<std::string, 3> UserNames;
    std::array<std::string, 3> Passwords;
};

// One of the boards connected to last.
struct TRecentBoard {
    std::string Name; // 8-bit text
    TConnectionTarget Target;
};

constexpr std::size_t kMaxRecentBoards = 10;
// The longest name of a board or site, in 8-bit characters.
constexpr std::size_t kMaxBoardNameLength = 64;
