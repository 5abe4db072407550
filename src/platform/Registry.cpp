/*
 * Implements the settings accessor over two trees. Reads and writes under HKEY_CURRENT_USER go
 * through LoadUserTree and ChangeUserTree. HKEY_LOCAL_MACHINE is a read-only tree from the
 * provider, shared through a process-wide view counted by holder. Opening a key resolves and
 * validates the path, finds or creates the key, and only then replaces the open one. Reads look
 * the open key up again on every call. Writes either apply at once or queue between BeginUpdate
 * and EndUpdate.
 */
#include "platform/Registry.h"

#include "link/Codepage.h"
#include "link/StoreFormat.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Empty until SetLocalMachineProvider is called.
TRegTreeProvider& LocalMachineProvider() {
    static TRegTreeProvider provider;
    return provider;
}

// The HKEY_LOCAL_MACHINE tree the accessors with an open key there share, and how
// many they are.
struct TMachineView {
    // Guards Tree and Holders; Open calls the provider while holding it.
    std::mutex Lock;
    std::shared_ptr<const TRegKey> Tree;
    // Counts accessors whose machine_ is set; raised after a successful Open and lowered in
    // CloseKey.
    int Holders = 0;
};

TMachineView& MachineView() {
    static TMachineView view;
    return view;
}

} // namespace

void SetLocalMachineProvider(TRegTreeProvider provider) {
    LocalMachineProvider() = std::move(provider);
    TMachineView& view = MachineView();
    std::lock_guard guard(view.Lock);
    // Accessors with a key already open keep the tree in their machine_; only later opens see the
    // new provider's tree.
    view.Tree.reset();
}

TRegistry::TRegistry(std::uint32_t access) : access_(access) {}

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(TRegRoot root) {
    CloseKey();
    root_ = root;
}

// Joins the open names with backslashes, e.g. {Software, Ports} gives Software\Ports; empty when
// no key is open.
std::string TRegistry::CurrentPath() const {
    std::string path;
    for (const std::u16string& name : path_) {
        if (!path.empty())
            path += '\\';
        path += AnsiOfUtf16(name);
    }
    return path;
}

TRegPath TRegistry::Target(const std::string& key) const {
    TRegPath parts = PathOf(key);
    // e.g. with Software\A open, B gives Software\A\B while \B gives just B.
    if (open_ && !key.starts_with('\\'))
        parts.insert(parts.begin(), path_.begin(), path_.end());
    return parts;
}

bool TRegistry::Open(const std::string& key, bool canCreate, std::uint32_t access) {
    lastError_.reset();
    // Computed before CloseKey, so a relative key resolves against the key open now; every failing
    // return leaves that key open.
    TRegPath target = Target(key);
    for (const std::u16string& name : target) {
        if (!ValidStoreName(name))
            return false;
    }
    std::shared_ptr<const TRegKey> machine;
    if (root_ == HKEY_LOCAL_MACHINE) {
        // KEY_ALL_ACCESS, the constructor's default, has both bits, so OpenKey fails here unless
        // the accessor's rights lack them; KEY_READ has neither.
        if (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
            return false;
        TMachineView& view = MachineView();
        std::lock_guard guard(view.Lock);
        // Another accessor with a key open there: its tree is the one of this listing.
        if (view.Holders > (machine_ ? 1 : 0) && view.Tree) {
            machine = view.Tree;
        } else {
            const TRegTreeProvider& provider = LocalMachineProvider();
            machine = provider ? provider() : nullptr;
            if (!machine)
                machine = std::make_shared<const TRegKey>();
            view.Tree = machine;
        }
        if (!machine->Find(target))
            return false;
    } else if (!LoadUserTree()->Find(target)) {
        if (!canCreate)
            return false;
        try {
            ChangeUserTree([&](TRegKey& tree) {
                tree.Create(target);
                return true;
            });
        } catch (const ERegistryException& error) {
            lastError_ = std::make_unique<ERegistryException>(error);
            return false;
        }
    }
    // Closing before counting drops any old machine hold first.
    CloseKey();
    open_ = true;
    openAccess_ = access;
    path_ = target;
    if (machine) {
        machine_ = std::move(machine);
        TMachineView& view = MachineView();
        std::lock_guard guard(view.Lock);
        ++view.Holders;
    }
    return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    return Open(key, canCreate, access_);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    return Open(key, false, KEY_READ);
}

bool TRegistry::CreateKey(const std::string& key) {
    lastError_.reset();
    const TRegPath target = Target(key);
    if (root_ == HKEY_LOCAL_MACHINE || target.empty())
        return false;
    for (const std::u16string& name : target) {
        if (!ValidStoreName(name))
            return false;
    }
    try {
        ChangeUserTree([&](TRegKey& tree) {
            // Returning false leaves the file untouched, so an existing key still makes CreateKey
            // return true.
            if (tree.Find(target))
                return false;
            tree.Create(target);
            return true;
        });
    } catch (const ERegistryException& error) {
        lastError_ = std::make_unique<ERegistryException>(error);
        return false;
    }
    return true;
}

void TRegistry::CloseKey() {
    open_ = false;
    openAccess_ = 0;
    path_.clear();
    // Only a machine key holds a count, so closing a user key, or closing twice, leaves Holders
    // alone.
    if (machine_) {
        machine_.reset();
        TMachineView& view = MachineView();
        std::lock_guard guard(view.Lock);
        // The last one closed: the next listing sees the machine as it is then.
        if (--view.Holders == 0)
            view.Tree.reset();
    }
}

// The machine root uses the snapshot from open time; the user root reloads each call and sees
// other writers. The result lives only while tree is kept.
const TRegKey* TRegistry::CurrentKey(std::shared_ptr<const TRegKey>& tree) const {
    if (!open_)
        throw ERegistryException("No registry key is open");
    tree = root_ == HKEY_LOCAL_MACHINE ? machine_ : LoadUserTree();
    return tree->Find(path_);
}

namespace {

const TRegValue* FindValue(const TRegKey* key, const std::string& name) {
    return key ? key->Value(Utf16OfAnsi(name)) : nullptr;
}

[[noreturn]] void InvalidType(const std::string& name) {
    throw ERegistryException("Invalid data type for '" + name + "'");
}

} // namespace

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
    std::shared_ptr<const TRegKey> tree;
    const TRegValue* value = FindValue(CurrentKey(tree), name);
    // Missing and non-integer values both throw, so no default is ever returned.
    const std::optional<std::int32_t> number = value ? IntegerOf(*value) : std::nullopt;
    if (!number)
        InvalidType(name);
    return *number;
}

std::string TRegistry::ReadString(const std::string& name) const {
    std::shared_ptr<const TRegKey> tree;
    const TRegValue* value = FindValue(CurrentKey(tree), name);
    if (!value)
        return {};
    const std::optional<std::u16string> text = TextOf(*value);
    if (!text)
        InvalidType(name);
    return AnsiOfUtf16(*text);
}

std::int32_t TRegistry::ReadBinaryData(const std::string& name, void* buffer,
                                       std::int32_t bufSize) const {
    std::shared_ptr<const TRegKey> tree;
    const TRegValue* value = FindValue(CurrentKey(tree), name);
    if (!value)
        return 0;
    if (value->Type != REG_BINARY)
        InvalidType(name);
    // Checked before copying: a 10-byte value with bufSize 8 throws and leaves buffer untouched.
    if (bufSize < 0 || value->Data.size() > static_cast<std::size_t>(bufSize))
        throw ERegistryException("Failed to get data for '" + name + "'");
    std::memcpy(buffer, value->Data.data(), value->Data.size());
    return static_cast<std::int32_t>(value->Data.size());
}

bool TRegistry::ValueExists(const std::string& name) const {
    std::shared_ptr<const TRegKey> tree;
    return FindValue(CurrentKey(tree), name) != nullptr;
}

std::vector<std::string> TRegistry::GetValueNames() const {
    std::shared_ptr<const TRegKey> tree;
    std::vector<std::string> names;
    if (const TRegKey* key = CurrentKey(tree)) {
        for (const auto& entry : key->Values())
            names.push_back(AnsiOfUtf16(entry.first));
    }
    return names;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
    std::shared_ptr<const TRegKey> tree;
    std::vector<std::string> names;
    if (const TRegKey* key = CurrentKey(tree)) {
        for (const auto& entry : key->SubKeys())
            names.push_back(AnsiOfUtf16(entry.first));
    }
    return names;
}

bool TRegistry::HasSubKeys() const {
    std::shared_ptr<const TRegKey> tree;
    const TRegKey* key = CurrentKey(tree);
    return key && !key->SubKeys().empty();
}

void TRegistry::Write(const std::string& name, TRegValue value) {
    const std::string failure = "Failed to set data for '" + name + "'";
    // The rights the key was opened with must include KEY_SET_VALUE, so a key from OpenKeyReadOnly
    // refuses every write.
    if (!open_ || root_ == HKEY_LOCAL_MACHINE || !(openAccess_ & KEY_SET_VALUE))
        throw ERegistryException(failure);
    std::u16string valueName = Utf16OfAnsi(name);
    if (!ValidStoreName(valueName))
        throw ERegistryException(failure);
    // Captures a copy of the open path and recreates the key, so a queued write lands where it was
    // made even if the key changes before EndUpdate.
    TChange change = [path = path_, valueName, value = std::move(value)](TRegKey& tree) {
        tree.Create(path).SetValue(valueName, value);
    };
    if (updating_) {
        // Queued writes are only checked now; file errors surface from EndUpdate.
        pending_.push_back(std::move(change));
        return;
    }
    try {
        ChangeUserTree([&](TRegKey& tree) {
            change(tree);
            return true;
        });
    } catch (const ERegistryException& error) {
        throw ERegistryException(failure + ": " + error.what(), error);
    }
}

void TRegistry::BeginUpdate() {
    updating_ = true;
}

void TRegistry::EndUpdate() {
    if (!updating_)
        return;
    // Update mode ends and the batch is taken out before storing, so a failed store drops it.
    updating_ = false;
    const std::vector<TChange> changes = std::move(pending_);
    pending_.clear();
    if (changes.empty())
        return;
    try {
        // All queued changes go into one tree copy and one replacement of the file.
        ChangeUserTree([&](TRegKey& tree) {
            for (const TChange& change : changes)
                change(tree);
            return true;
        });
    } catch (const ERegistryException& error) {
        throw ERegistryException(std::string("Failed to store the changes: ") + error.what(),
                                 error);
    }
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    // The cast keeps the bit pattern: -1 is stored as the DWORD 0xFFFFFFFF.
    Write(name, TRegValue::Dword(static_cast<std::uint32_t>(value)));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    Write(name, TRegValue::String(Utf16OfAnsi(value)));
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, std::int32_t size) {
    if (size < 0)
        throw ERegistryException("Failed to set data for '" + name + "'");
    Write(name, TRegValue::Binary(
                    std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(size))));
}

// Not queued by BeginUpdate: a deletion changes the file at once.
bool TRegistry::DeleteValue(const std::string& name) {
    if (!open_ || root_ == HKEY_LOCAL_MACHINE || !(openAccess_ & KEY_SET_VALUE))
        return false;
    bool deleted = false;
    try {
        ChangeUserTree([&](TRegKey& tree) {
            TRegKey* key = tree.Find(path_);
            deleted = key && key->RemoveValue(Utf16OfAnsi(name));
            // A missing value returns false, so the file is not rewritten; store errors become
            // false as well.
            return deleted;
        });
    } catch (const ERegistryException&) {
        return false;
    }
    return deleted;
}
