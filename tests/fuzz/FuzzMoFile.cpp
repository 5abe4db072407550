// A message catalogue of any content through the ".mo" reader that the window and
// pylox-ctl share, and look-ups in what it accepted.
#include "link/Mocatalogue.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<TMoCatalogue> catalogue = TMoCatalogue::Parse(bytes);
    if (!catalogue)
        return 0;
    // Every translation found lies inside the catalogue's bytes.
    const auto lookUp = [&catalogue](std::string_view msgid) {
        const std::optional<std::string_view> found = catalogue->Find(msgid);
        if (found && (found->empty() || found->find('\0') != std::string_view::npos))
            std::abort();
    };
    if (catalogue->Count() > size)
        std::abort();
    catalogue->Header();
    catalogue->IsUtf8();
    lookUp("Connessione");
    // Every slice of the input is a possible message identifier.
    for (std::size_t at = 0; at < bytes.size(); at += 17)
        lookUp(std::string_view(bytes).substr(at, 16));
    return 0;
}
