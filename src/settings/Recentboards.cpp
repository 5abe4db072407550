#include "settings/Recentboards.h"

#include "platform/Registry.h"

#include <algorithm>

const char* const kRecentBoardsKey = "\\SOFTWARE\\Orvex\\Config\\Recent Boards";

namespace {

// The value names of one board, numbered from 1.
struct TNames {
    explicit TNames(std::size_t index) {
        const std::string n = std::to_string(index + 1);
        Name = "Name" + n;
        Kind = "Kind" + n;
        Address = "Address" + n;
        Number = "Number" + n;
        ComPort = "Com Port" + n;
        Protocol = "Protocol" + n;
    }
    std::string Name, Kind, Address, Number, ComPort, Protocol;
};

// The board stored under these names; false when it is missing or unusable.
bool ReadBoard(const TRegistry& reg, const TNames& names, TRecentBoard& board) {
    try {
        if (!reg.ValueExists(names.Kind))
            return false;
        const int32_t kind = reg.ReadInteger(names.Kind);
        const int32_t protocol = reg.ReadInteger(names.Protocol);
        if (!FindLinkKind(kind) || (protocol != kLegacyProtocol && protocol != kCurrentProtocol))
            return false;
        board.Name = reg.ReadString(names.Name).substr(0, kMaxBoardNameLength);
        board.Target.Kind = static_cast<TLinkKind>(kind);
        board.Target.Protocol = protocol;
        if (LinkKindOf(board.Target.Kind).Needs.Address) {
            board.Target.Address = reg.ReadString(names.Address);
        } else {
            board.Target.ComPort = reg.ReadInteger(names.ComPort);
            board.Target.PhoneNumber = reg.ReadString(names.Number);
        }
    } catch (const ERegistryException&) {
        return false;
    }
    if (TargetProblem(board.Target) != nullptr)
        return false;
    board.Target = NormalTarget(board.Target);
    return true;
}

} // namespace

std::vector<TRecentBoard> LoadRecentBoards() {
    std::vector<TRecentBoard> boards;
    TRegistry reg(KEY_READ);
    if (!reg.OpenKeyReadOnly(kRecentBoardsKey))
        return boards;
    for (std::size_t i = 0; i < kMaxRecentBoards; ++i) {
        TRecentBoard board;
        if (!ReadBoard(reg, TNames(i), board))
            continue;
        bool listed = false;
        for (const TRecentBoard& earlier : boards)
            listed = listed || SameBoard(earlier.Target, board.Target);
        if (!listed)
            boards.push_back(std::move(board));
    }
    return boards;
}

void SaveRecentBoards(const std::vector<TRecentBoard>& boards) {
    TRegistry reg(KEY_ALL_ACCESS);
    if (!reg.OpenKey(kRecentBoardsKey, true))
        return;
    const std::size_t count = std::min(boards.size(), kMaxRecentBoards);
    try {
        // All boards in one replacement of the store: never half a list.
        reg.BeginUpdate();
        for (std::size_t i = 0; i < count; ++i) {
            const TNames names(i);
            const TConnectionTarget target = NormalTarget(boards[i].Target);
            reg.WriteString(names.Name, boards[i].Name);
            reg.WriteInteger(names.Kind, static_cast<int32_t>(target.Kind));
            reg.WriteString(names.Address, target.Address);
            reg.WriteString(names.Number, target.PhoneNumber);
            reg.WriteInteger(names.ComPort, target.ComPort);
            reg.WriteInteger(names.Protocol, target.Protocol);
        }
        reg.EndUpdate();
    } catch (const ERegistryException&) {
        return;
    }
    // The places the shorter list no longer uses; their kind goes first, so that a
    // board cut short by a failure here is left out when read.
    for (std::size_t i = count; i < kMaxRecentBoards; ++i) {
        const TNames names(i);
        for (const std::string* name : {&names.Kind, &names.Name, &names.Address, &names.Number,
                                        &names.ComPort, &names.Protocol})
            reg.DeleteValue(*name);
    }
}

std::vector<TRecentBoard> WithRecentBoard(std::vector<TRecentBoard> boards,
                                          const TRecentBoard& board) {
    std::erase_if(boards, [&board](const TRecentBoard& listed) {
        return SameBoard(listed.Target, board.Target);
    });
    boards.insert(boards.begin(), {board.Name, NormalTarget(board.Target)});
    if (boards.size() > kMaxRecentBoards)
        boards.resize(kMaxRecentBoards);
    return boards;
}

void AddRecentBoard(const TRecentBoard& board) {
    SaveRecentBoards(WithRecentBoard(LoadRecentBoards(), board));
}
