/*
 * Reads and stores the language code in HKEY_CURRENT_USER, creating the language key when it is
 * missing.
 */
#include "settings/StoredLanguage.h"

#include "link/StoreSchema.h"
#include "platform/Registry.h"

std::string ReadLanguage() {
    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (!registry.OpenKey(kLanguageKey, true))
        return {};
    // The code is read from the user tree loaded anew, not through the registry opened above. When
    // no usable code is found, an empty text is stored so the next read finds one.
    const std::optional<std::string> code = StoredLanguageOf(*LoadUserTree());
    if (!code)
        WriteLanguage({});
    return code.value_or(std::string());
}

void WriteLanguage(const std::string& code) {
    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(HKEY_CURRENT_USER);
    try {
        if (registry.OpenKey(kLanguageKey, true))
            registry.WriteString(kLanguageValue, code);
    } catch (const ERegistryException&) {
        // The choice is not stored; the language in use does not change.
    }
    registry.CloseKey();
}
