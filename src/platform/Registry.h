// The registry the program keeps its settings in, with the accessor class the
// settings code is written against. HKEY_CURRENT_USER is the file of RegistryFile.h;
// HKEY_LOCAL_MACHINE is a read-only tree handed over by a provider (the machine's
// serial ports); without one it is empty.
#pragma once

#include "link/StoreKeys.h"
#include "platform/RegistryFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TRegRoot { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

// Access rights, with the values and meaning of the Windows ones.
constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// Builds the HKEY_LOCAL_MACHINE tree. A key opened under it takes the tree another
// accessor still has open (so a listing that keeps its first key open while it
// opens many more builds the tree once); otherwise the provider builds it anew.
using TRegTreeProvider = std::function<std::shared_ptr<const TRegKey>()>;
// An empty provider makes HKEY_LOCAL_MACHINE an empty tree.
void SetLocalMachineProvider(TRegTreeProvider provider);

// The accessor: one open key at a time under one root. Paths are separated by
// backslashes; a leading backslash makes a path absolute under the root, otherwise
// it is taken relative to the open key (or the root when none is open). Names are
// 8-bit Windows-1252 texts.
class TRegistry {
public:
    explicit TRegistry(std::uint32_t access = KEY_ALL_ACCESS);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    TRegRoot RootKey() const { return root_; }
    // Closes the open key.
    void SetRootKey(TRegRoot root);
    std::uint32_t Access() const { return access_; }
    void SetAccess(std::uint32_t access) { access_ = access; }
    // The open key's path below the root, without a leading backslash.
    std::string CurrentPath() const;

    // Opens a key with the accessor's access; canCreate creates it when missing.
    // False when it does not exist, cannot be created or that access is denied
    // (HKEY_LOCAL_MACHINE is read-only).
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    // Creates a key and the keys above it; false when that is not possible. The
    // open key does not change.
    bool CreateKey(const std::string& key);
    void CloseKey();

    // Read errors: no open key, a value of another type, a value too large for the
    // buffer, and for ReadInteger a missing value, raise ERegistryException.
    std::int32_t ReadInteger(const std::string& name) const;
    // A missing value reads as empty; the text ends at its first zero.
    std::string ReadString(const std::string& name) const;
    // Copies a REG_BINARY value into buffer and returns its size; 0 when missing.
    std::int32_t ReadBinaryData(const std::string& name, void* buffer, std::int32_t bufSize) const;
    bool ValueExists(const std::string& name) const;
    std::vector<std::string> GetValueNames() const;
    std::vector<std::string> GetKeyNames() const;
    bool HasSubKeys() const;

    // Write errors (no open key, a read-only key, the file cannot be written) raise
    // ERegistryException; the stored value then stays as it was. Between
    // BeginUpdate and EndUpdate the writes are only checked and collected.
    void WriteInteger(const std::string& name, std::int32_t value);
    void WriteString(const std::string& name, const std::string& value);
    void WriteBinaryData(const std::string& name, const void* buffer, std::int32_t size);
    // False when the value did not exist or could not be deleted.
    bool DeleteValue(const std::string& name);

    // Collects the writes that follow, so that EndUpdate stores them all in one
    // replacement of the file: another process, or a crash, sees all of them or none.
    // Reads in between see the store without them; a destroyed accessor drops them.
    void BeginUpdate();
    // Stores the collected writes; on failure raises ERegistryException and none of
    // them is stored. Without BeginUpdate it does nothing.
    void EndUpdate();

    // The failure that made the last OpenKey, OpenKeyReadOnly or CreateKey return
    // false because the store could not be used; nullptr after one that succeeded or
    // only found the key missing.
    const ERegistryException* LastError() const { return lastError_.get(); }

private:
    bool Open(const std::string& key, bool canCreate, std::uint32_t access);
    TRegPath Target(const std::string& key) const;
    // The open key in a fresh view of the tree (nullptr when it has vanished since
    // it was opened); tree keeps the view alive.
    const TRegKey* CurrentKey(std::shared_ptr<const TRegKey>& tree) const;
    void Write(const std::string& name, TRegValue value);
    using TChange = std::function<void(TRegKey& tree)>;

    TRegRoot root_ = HKEY_CURRENT_USER;
    std::uint32_t access_;
    bool open_ = false;
    std::uint32_t openAccess_ = 0;
    TRegPath path_;
    // The HKEY_LOCAL_MACHINE tree as it was when the key was opened.
    std::shared_ptr<const TRegKey> machine_;
    bool updating_ = false;
    std::vector<TChange> pending_;
    std::unique_ptr<ERegistryException> lastError_;
};
