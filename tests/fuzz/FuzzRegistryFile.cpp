// A settings file of any content through the settings file parser. What it reads
// is written out again and read back: that text must parse without damage and
// give the same text once more, so no value is lost or altered by a rewrite. A
// text that is valid UTF-8 must read the same when regedit's UTF-16LE spells it.
#include "platform/RegistryFormat.h"

#include <QStringDecoder>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    bool damaged = false;
    const TRegKey root = ParseRegistryFile(input, &damaged);
    const QByteArray text = FormatRegistryFile(root);
    bool damagedAgain = false;
    const TRegKey again = ParseRegistryFile(text, &damagedAgain);
    if (damagedAgain || FormatRegistryFile(again) != text)
        std::abort();

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(input);
    if (utf8.hasError() || input.startsWith("\xEF\xBB\xBF") || input.startsWith("\xFF\xFE"))
        return 0;
    QByteArray wide("\xFF\xFE");
    for (QChar c : decoded) {
        wide.append(static_cast<char>(c.unicode() & 0xFF));
        wide.append(static_cast<char>(c.unicode() >> 8));
    }
    bool damagedWide = false;
    if (FormatRegistryFile(ParseRegistryFile(wide, &damagedWide)) != text || damagedWide != damaged)
        std::abort();
    return 0;
}
