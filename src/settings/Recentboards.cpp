/*
 * Reads and writes the recent boards in the user's store. Loading parses the whole user tree, and
 * saving rewrites the numbered values in one update. Adding reads the stored list afresh, puts the
 * board on top and saves it back, so a change made meanwhile by another instance is kept.
 */
#include "settings/Recentboards.h"

#include "link/StoreSchema.h"
#include "platform/Registry.h"

#include <algorithm>

std::vector<TRecentBoard> LoadRecentBoards() {
    return StoredRecentBoards(*LoadUserTree());
}

void SaveRecentBoards(const std::vector<TRecentBoard>& boards) {
    TRegistry reg(KEY_ALL_ACCESS);
    if (!reg.OpenKey(kRecentBoardsKey, true))
        return;
    // At most kMaxRecentBoards places are written; the rest of a longer list is dropped.
    const std::size_t count = std::min(boards.size(), kMaxRecentBoards);
    try {
        // All boards in one replacement of the store: never half a list.
        reg.BeginUpdate();
        for (std::size_t i = 0; i < count; ++i) {
            // The value names of place i, one set per board.
            const TRecentBoardNames names(i);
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
        // A failed update writes nothing, and the places beyond the list are then left untouched
        // as well.
        return;
    }
    // The places the shorter list no longer uses; their kind goes first, so that a
    // board cut short by a failure here is left out when read.
    for (std::size_t i = count; i < kMaxRecentBoards; ++i) {
        const TRecentBoardNames names(i);
        for (const std::string* name : {&names.Kind, &names.Name, &names.Address, &names.Number,
                                        &names.ComPort, &names.Protocol})
            reg.DeleteValue(*name);
    }
}

std::vector<TRecentBoard> WithRecentBoard(std::vector<TRecentBoard> boards,
                                          const TRecentBoard& board) {
    // Example: in a full list of ten holding the board at its fifth place, the erase leaves nine
    // and the insert makes ten again. A board that is not yet listed makes eleven, and the resize
    // cuts the last one.
    std::erase_if(boards, [&board](const TRecentBoard& listed) {
        return SameBoard(listed.Target, board.Target);
    });
    boards.insert(boards.begin(), {board.Name, NormalTarget(board.Target)});
    if (boards.size() > kMaxRecentBoards)
        boards.resize(kMaxRecentBoards);
    return boards;
}

void AddRecentBoard(const TRecentBoard& board) {
    // Reads the store again rather than reusing a list held by a window.
    SaveRecentBoards(WithRecentBoard(LoadRecentBoards(), board));
}
