// Marking a text for the catalogue extraction, apart from the catalogues themselves,
// so that a table of texts needs nothing of the translations.
#pragma once

// Marks a text for the catalogue extraction (scripts/extract-messages) without
// translating it where it is written: it is translated where it is shown.
constexpr const char* N_(const char* msgid) {
    return msgid;
}
