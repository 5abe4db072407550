/*
 * Answers the emulated board's requests and keeps its configuration across restarts, alongside the
 * hex helpers and the demo status steps. Answer counts each request and dispatches on its command
 * byte. A configuration write only stages a copy; a later commit moves it into the committed
 * configuration and, when a state file is named, rewrites that file through Save. The constructor
 * reads the same file back, so a commit survives a restart. Store mode and login refusal, set from
 * outside, change how write, commit and login are answered.
 */
#include "BoardCore.h"

#include "link/Tpyloxmsg.h"

#include <WriteAll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

TZelkBasicMsg Reply(uint8_t command, const uint8_t* data, std::size_t size) {
    // The frame starts zeroed, so unused data bytes are 0; callers pass at most one byte's worth
    // and no more than Data holds, since size is narrowed for Length and copied in full.
    TZelkBasicMsg answer{};
    answer.Command = command;
    answer.Length = static_cast<uint8_t>(size);
    // The default case passes null with size 0, which this check keeps away from memcpy.
    if (size > 0)
        std::memcpy(answer.Data, data, size);
    return answer;
}

TZelkBasicMsg Reply(uint8_t command, uint8_t byte) {
    return Reply(command, &byte, 1);
}

} // namespace

std::string ToHex(const uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: 0xA5 becomes "a5".
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

bool FromHex(const std::string& text, uint8_t* data, std::size_t size) {
    if (text.size() != size * 2)
        return false;
    // Decodes into a scratch buffer and copies only when every pair parses, so a bad string leaves
    // data untouched.
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const char* first = text.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, bytes[i], 16);
        // The end check rejects a pair whose second character is not hex: "ag" stops after 'a',
        // one short of first + 2.
        if (error != std::errc() || end != first + 2)
            return false;
    }
    std::copy(bytes.begin(), bytes.end(), data);
    return true;
}

BoardCore::BoardCore(std::string stateFile) : stateFile_(std::move(stateFile)) {
    DefaultConfig(config_);
    std::memcpy(status_.BoardIdBytes, kBoardDefaultId, sizeof(kBoardDefaultId));
    if (stateFile_.empty())
        return;
    // A missing or damaged state file leaves the defaults; the next commit rewrites it.
    std::ifstream in(stateFile_);
    std::string key, hex;
    // Whitespace-separated key and hex pairs are read until input runs out or fails; unknown keys
    // are skipped and the last valid config pair wins.
    while (in >> key >> hex) {
        TPyloxConfig loaded;
        // loaded replaces the defaults only when the hex is exactly kConfigSize bytes.
        if (key == "config" && FromHex(hex, loaded.Bytes(), kConfigSize))
            config_ = loaded;
    }
}

bool BoardCore::Save() const {
    if (stateFile_.empty())
        return true;
    // Written aside, flushed and renamed, so that a crash leaves the old file or the new
    // one, never half of one.
    const std::string temporary = stateFile_ + ".tmp";
    const std::string text = "config " + ToHex(config_.Bytes(), kConfigSize) + "\n";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Both the full write and the fsync must succeed before the rename is tried.
    const bool written = orvexlink::WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), stateFile_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself lasts only once the folder is on disk too.
    auto folder = std::filesystem::path(stateFile_).parent_path();
    // A bare file name has an empty parent, which stands for the working folder.
    if (folder.empty())
        folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is not reported; the renamed file is already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool BoardCore::LoginAccepted(const TZelkBasicMsg& request) const {
    if (refuseLogin_)
        return false;
    // The password runs to its terminator or to the end of the data in use.
    const auto* data = reinterpret_cast<const char*>(request.Data);
    // strnlen stops at the first zero byte or at Length capped to OCI_MAX_DATA, so a password with
    // no terminator is still bounded.
    const std::string given(data,
                            strnlen(data, std::min<std::size_t>(request.Length, OCI_MAX_DATA)));
    return given == config_.GetPassword();
}

TZelkBasicMsg BoardCore::Answer(const TZelkBasicMsg& request) {
    // Every request is counted before dispatch, including those the default case answers empty.
    ++counts_[request.Command];
    switch (request.Command) {
    case kCmdLogin:
        return Reply(kCmdLogin, LoginAccepted(request) ? 1 : 0);
    case kCmdVersion: {
        // Firmware goes out low byte first: the default 0x01000108 is sent as 08 01 00 01.
        const uint8_t word[4] = {
            static_cast<uint8_t>(firmware_), static_cast<uint8_t>(firmware_ >> 8),
            static_cast<uint8_t>(firmware_ >> 16), static_cast<uint8_t>(firmware_ >> 24)};
        return Reply(kCmdVersion, word, sizeof(word));
    }
    case kCmdNQuery:
        return Reply(kCmdNQuery, nAnswer_);
    case kCmdReadConfig:
        return Reply(kCmdReadConfig, config_.Bytes(), kConfigWireSize);
    case kCmdWriteConfig: {
        // Any other length, or refuse mode, answers 0 and leaves an earlier staged record in
        // place.
        if (request.Length != kConfigWireSize || storeMode_ == StoreMode::Refuse)
            return Reply(kCmdWriteConfig, 0);
        // The tail byte never travels; the staged record keeps the committed one's.
        TPyloxConfig staged = config_;
        std::memcpy(staged.Bytes(), request.Data, kConfigWireSize);
        // A second write before a commit replaces the first.
        staged_ = staged;
        return Reply(kCmdWriteConfig, 1);
    }
    case kCmdCommit: {
        if (!staged_)
            return Reply(kCmdCommit, 0);
        if (storeMode_ == StoreMode::Forget) {
            staged_.reset();
            return Reply(kCmdCommit, 1);
        }
        config_ = *staged_;
        staged_.reset();
        // config_ changes before saving, so a failed Save answers 0 while the board already holds
        // the new record.
        return Reply(kCmdCommit, Save() ? 1 : 0);
    }
    case kCmdStatus:
        return Reply(kCmdStatus, status_.Bytes(), kStatusSize);
    default:
        return Reply(request.Command, nullptr, 0);
    }
}

void DemoStep(unsigned step, TPyloxStatus& status) {
    // The low four input bits hold one walking bit, with the upper four kept: step 5 gives 1 << 1
    // = 0x02.
    status.DigitalInputs = static_cast<uint8_t>((status.DigitalInputs & 0xF0) | (1u << (step % 4)));
    // The outputs' low two bits count once every two steps: step 5 gives 5 / 2 % 4 = 2.
    status.Outputs = static_cast<uint8_t>((status.Outputs & 0xFC) | (step / 2 % 4));
    // Bit 0 of the power flags is set on steps 14 and 15 of every sixteen.
    status.PowerFlags =
        static_cast<uint8_t>((status.PowerFlags & 0xFE) | (step % 16 >= 14 ? 1 : 0));
    for (int n = 0; n < kBalancedCount; ++n) {
        // Each balanced input runs three steps behind the one before it.
        const unsigned phase = (step + static_cast<unsigned>(n) * 3) % 8;
        // Phases 0, 1 and 2 set bits 0, 1 and 2 in turn, and phases 3 to 7 clear all three: at
        // step 0, input 1 has phase 3 and no bit.
        const uint8_t bits = phase < 3 ? static_cast<uint8_t>(1u << phase) : 0;
        status.Balanced[n] = static_cast<uint8_t>((status.Balanced[n] & 0xF8) | bits);
    }
}
