// The boards connected to last through the connect dialog, most recent first: a
// name the technician gave the board or site, and where it is reached (kind,
// address or serial port and number, protocol). Never a password. Kept under
// HKEY_CURRENT_USER "\SOFTWARE\Orvex\Config\Recent Boards", one set of values per
// board, numbered from 1 (the names and rules of link/StoreSchema.h, which pylox-ctl
// reads too):
//
//     "Name1"="Magazzino"       "Kind1"=dword:00000003    "Address1"="[::1]:3000"
//     "Number1"=""              "Com Port1"=dword:00000001 "Protocol1"=dword:00000001
//
// What StoredRecentBoards leaves out (an entry missing a value, of another type or
// out of range, a second entry for a board) is left out when the list is read;
// nothing in a damaged or hand-edited key stops the others.
#pragma once

#include "link/Pcsettings.h"

#include <vector>

// The list as stored, the unusable entries left out; empty when there is none.
std::vector<TRecentBoard> LoadRecentBoards();
// Replaces the stored list with these boards (the first ten). A store that cannot
// be written leaves the list as it was: it only saves typing.
void SaveRecentBoards(const std::vector<TRecentBoard>& boards);

// The list with the board at its top: an entry for the same board moves up and
// takes the new name and protocol; the eleventh drops out.
std::vector<TRecentBoard> WithRecentBoard(std::vector<TRecentBoard> boards,
                                          const TRecentBoard& board);
// Puts the board at the top of the stored list.
void AddRecentBoard(const TRecentBoard& board);
