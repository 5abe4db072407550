// Files that hold secrets (a backup's .cfg files hold the board password), written where
// links may have been left: every file is reached from its folder, opened once, never
// through a link, and is private to the user whatever the umask.
#pragma once

#include <optional>
#include <string>

namespace ctl {

class TPrivateFolder {
public:
    TPrivateFolder() = default;
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    // Opens the folder, made with its missing parents (0700) when missing, and makes it
    // 0700. False with the reason in error: it is a symbolic link, belongs to another
    // user, or cannot be made or opened.
    bool Open(const std::string& path, std::string& error);
    // Makes a new folder inside, 0700, of a name of its own starting with prefix, and
    // opens it as folder. False with errno set.
    bool MakeTemporary(const std::string& prefix, TPrivateFolder& folder) const;
    // Removes that folder with the files in it. False with errno set.
    bool RemoveTemporary(const TPrivateFolder& folder) const;

    // The folder's path as given, for messages and for other programs.
    const std::string& Path() const { return path_; }

    // The bytes of the regular file name; nullopt with errno set: ENOENT when there is
    // none, ELOOP for a symbolic link, EINVAL for anything but a regular file.
    std::optional<std::string> Read(const std::string& name) const;
    // Replaces name with a file of the bytes, mode 0600: written to a new file of a name
    // of its own, flushed, renamed over name (a link there is replaced, not followed).
    // False with errno set, and name as it was.
    bool Write(const std::string& name, const std::string& bytes) const;
    // Whether name is a regular file of this folder (a link is none), made 0600 when it
    // is. False with errno set.
    bool MakePrivate(const std::string& name) const;
    // Renames name, whatever it is, to toName in the folder to. False with errno set.
    bool Rename(const std::string& name, const TPrivateFolder& to, const std::string& toName) const;

private:
    int fd_ = -1;
    std::string path_;
    std::string name_; // of a temporary folder, in its parent
};

} // namespace ctl
