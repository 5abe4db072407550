// Folders the tool keeps its own files in: the settings store and the session files.
#pragma once

#include <string>

// mkdir -p, every folder it makes private to the user (0700). False, with errno
// set, when a part of the path is no folder (ENOTDIR) or cannot be made.
bool MakePrivateFolders(const std::string& folder);
