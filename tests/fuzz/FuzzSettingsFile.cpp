// A settings file of any content through both of its readers: pylox-ctl's, without Qt,
// must find exactly the values the window's store finds (under names the two compare
// alike: ASCII), with the same type and bytes; and the PC users and recent boards it
// derives must never fail on what it found.
#include "link/Settingsfile.h"
#include "platform/Registry.h"

#include <cstdlib>
#include <string>

namespace {

bool Ascii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

bool Ascii(const std::string& bytes) {
    for (unsigned char c : bytes)
        if (c > 0x7F)
            return false;
    return true;
}

// Every value of the window's tree with an ASCII path and name is in the other reader's
// key of that path, alike; counts the values compared.
void Compare(const TRegKey& key, const std::string& path, const TSettingsFile& file,
             std::size_t& compared) {
    for (const auto& [name, value] : key.Values()) {
        if (!Ascii(name) || path.empty())
            continue;
        const TSettingsFile::TKey* other = file.Key(path);
        if (!other)
            std::abort();
        const auto it = other->find(name.toLower().toStdString());
        if (it == other->end() || it->second.Type != value.Type ||
            it->second.Data != value.Data.toStdString())
            std::abort();
        ++compared;
    }
    for (const auto& [name, subkey] : key.SubKeys()) {
        if (Ascii(name))
            Compare(*subkey, path.empty() ? name.toStdString() : path + "\\" + name.toStdString(),
                    file, compared);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TSettingsFile file;
    file.Parse(bytes);
    const TRegKey root = ParseRegistryFile(QByteArray(bytes.data(), qsizetype(size)));
    std::size_t compared = 0;
    Compare(root, "", file, compared);
    // Nothing more under ASCII names than the window's store found.
    std::size_t ascii = 0;
    for (const auto& [path, key] : file.Keys()) {
        if (path.empty() || !Ascii(path))
            continue;
        for (const auto& [name, value] : key)
            ascii += Ascii(name) ? 1 : 0;
    }
    if (ascii != compared)
        std::abort();
    PcUsersOf(file, TTranslator());
    RecentBoardsOf(file);
    return 0;
}
