/*
 * Converts the board's answer frames into records, and records into text. Each parser checks the
 * answer's command byte and length before it copies the data over a record, so a wrong answer
 * leaves the output unchanged. Multi-byte numbers are built byte by byte, least significant first,
 * so they do not depend on the host's byte order.
 */
#include "link/Tpyloxdata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kDefaultTelephone[] = "0432987654";
constexpr char kDefaultPassword[] = "480917";
static_assert(sizeof(kDefaultTelephone) == 11, "ten digits and the terminator");

} // namespace

std::string TPyloxConfig::GetPassword() const {
    const auto* begin = reinterpret_cast<const char*>(Password);
    // strnlen stops at the field's seven bytes, so a board record with no zero still gives at most
    // seven characters.
    return std::string(begin, strnlen(begin, sizeof(Password)));
}

void TPyloxConfig::SetPassword(const std::string& password) {
    // Clearing the field first means a shorter password leaves zeros behind it, and byte 50 stays
    // zero; a longer one is cut to six characters.
    std::memset(Password, 0, sizeof(Password));
    std::memcpy(Password, password.data(), std::min(password.size(), kPasswordChars));
}

TBoardId TPyloxStatus::BoardId() const {
    const uint8_t* b = BoardIdBytes;
    TBoardId id;
    id.Id32 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    id.Id16 = static_cast<uint16_t>(b[4] | b[5] << 8);
    id.Id8 = b[6];
    return id;
}

void DefaultConfig(TPyloxConfig& config) {
    std::memset(&config, 0, sizeof(config));
    // The copy includes the terminating zero, so the number stays zero-terminated.
    std::memcpy(config.Telephone, kDefaultTelephone, sizeof(kDefaultTelephone));
    std::memcpy(config.Password, kDefaultPassword, sizeof(kDefaultPassword));
}

bool ParseVersion(const TZelkBasicMsg& answer, uint32_t& version) {
    if (answer.Command != 0x22 || answer.Length != 4)
        return false;
    const uint8_t* d = answer.Data;
    version = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
              static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
    return true;
}

bool ParseConfig(const TZelkBasicMsg& answer, TPyloxConfig& config) {
    if (answer.Command != 'S' || answer.Length != kConfigWireSize)
        return false;
    TPyloxConfig fresh;
    DefaultConfig(fresh);
    // Only the wire bytes are copied, so Tail keeps the default's zero.
    std::memcpy(fresh.Bytes(), answer.Data, kConfigWireSize);
    config = fresh;
    return true;
}

bool ParseStatus(const TZelkBasicMsg& answer, TPyloxStatus& status) {
    if (answer.Command != '@' || answer.Length != kStatusSize)
        return false;
    std::memcpy(status.Bytes(), answer.Data, kStatusSize);
    return true;
}

std::string FormatBoardId(const TBoardId& id) {
    char digits[15];
    // 2 + 4 + 8 hex digits plus the terminator fill the 15 bytes exactly.
    std::snprintf(digits, sizeof(digits), "%02X%04X%08X", static_cast<unsigned>(id.Id8),
                  static_cast<unsigned>(id.Id16), static_cast<unsigned>(id.Id32));
    std::string text(digits);
    // Each dot goes in at its position of the text grown by the dots before it.
    for (std::size_t position : {2u, 6u, 10u, 14u})
        text.insert(position, 1, '.');
    return text;
}

std::string FormatVersion(uint32_t version) {
    return std::to_string(version >> 24 & 0xFF) + '.' + std::to_string(version >> 16 & 0xFF) + '.' +
           std::to_string(version >> 8 & 0xFF) + '.' + std::to_string(version & 0xFF);
}
