/*
 * Builds gettext catalogues for tests by writing a .po text, running msgfmt on it in a temporary
 * folder, and returning or placing the compiled .mo bytes.
 */
#include "Catalogues.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace pylox::test {

namespace {

// Escapes quotes and backslashes and turns newlines into \n, so a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

} // namespace

QByteArray CompileCatalogue(const Messages& messages, const CatalogueOptions& options) {
    // The header entry has an empty msgid. Without a content type, msgfmt is given no charset.
    std::string po = "msgid \"\"\nmsgstr \"MIME-Version: 1.0\\n\"\n";
    if (!options.contentType.empty())
        po += "\"Content-Type: " + options.contentType + "\\n\"\n";
    po += "\"Content-Transfer-Encoding: 8bit\\n\"\n";
    for (const auto& [msgid, msgstr] : messages)
        po += "\nmsgid " + Quoted(msgid) + "\nmsgstr " + Quoted(msgstr) + "\n";

    // Both the source and the output live in this folder, so the bytes are read before returning.
    const TempDir dir;
    const std::string source = (dir.path() / "messages.po").string();
    const std::string target = (dir.path() / "messages.mo").string();
    QFile file(QString::fromStdString(source));
    if (!file.open(QIODevice::WriteOnly) || file.write(po.data(), qint64(po.size())) < 0)
        throw std::runtime_error("cannot write " + source);
    file.close();

    QProcess msgfmt;
    msgfmt.start(QStringLiteral(MSGFMT_EXECUTABLE),
                 {QString::fromStdString("--endianness=" + options.endianness),
                  QStringLiteral("--output-file=") + QString::fromStdString(target),
                  QString::fromStdString(source)});
    // A timeout of 60 seconds or a nonzero exit throws with msgfmt's error output.
    if (!msgfmt.waitForFinished(60000) || msgfmt.exitCode() != 0)
        throw std::runtime_error("msgfmt failed: " + msgfmt.readAllStandardError().toStdString());
    QFile mo(QString::fromStdString(target));
    if (!mo.open(QIODevice::ReadOnly))
        throw std::runtime_error("msgfmt wrote no " + target);
    return mo.readAll();
}

std::filesystem::path MakeCatalogue(const std::filesystem::path& folder, const std::string& code,
                                    const std::string& domain, const Messages& messages,
                                    const CatalogueOptions& options) {
    const std::filesystem::path dir = folder / code / "LC_MESSAGES";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / (domain + ".mo");
    const QByteArray bytes = CompileCatalogue(messages, options);
    QFile file(QString::fromStdString(path.string()));
    // A short write throws instead of leaving a truncated catalogue.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

} // namespace pylox::test
