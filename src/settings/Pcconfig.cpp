#include "settings/Pcconfig.h"

#include "link/Cript.h"
#include "platform/Ansi.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Gettext.h"
#include "platform/Registry.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

namespace {

const std::string kKey = "\\SOFTWARE\\Orvex\\Config";
constexpr std::int32_t kBlobSize = 20;
constexpr std::size_t kMaxText = kBlobSize - 1;

// Whether the user has been told that the store cannot be opened, since it last
// could: start-up tells it, the save at the end then does not tell it again.
bool openFailureReported = false;

// Opens the settings key, creating it on the first run. When that fails, problem
// tells why the store could not be used.
bool OpenConfigKey(TRegistry& reg, std::optional<ERegistryException>& problem) {
    if (reg.OpenKey(kKey, false)) {
        openFailureReported = false;
        return true;
    }
    if (!reg.CreateKey(kKey) && reg.LastError())
        problem = *reg.LastError();
    if (reg.OpenKey(kKey, false)) {
        openFailureReported = false;
        return true;
    }
    if (!problem)
        problem = ERegistryException("cannot open the key", TStoreFault::System, {}, EIO);
    return false;
}

// "<what> <file> (<why>)", for the user.
QString StoreMessage(const char* what, const ERegistryException& problem) {
    QString why;
    switch (problem.Fault()) {
    case TStoreFault::Locked:
        why = _("il file è bloccato da un'altra istanza del programma");
        break;
    case TStoreFault::NotRegularFile:
        why = _("non è un file regolare");
        break;
    default:
        why = QString::fromLocal8Bit(std::strerror(problem.SystemError()));
        break;
    }
    return _(what).arg(QFile::decodeName(QByteArray::fromStdString(RegistryFilePath())), why);
}

// The failure of a save, as the window that saved shows it.
[[noreturn]] void SaveFailed(const ERegistryException& problem) {
    throw ERegistryException(
        StoreMessage(N_("Impossibile salvare le impostazioni del PC nel file %1 (%2)."), problem)
            .toLocal8Bit()
            .toStdString(),
        problem);
}

std::string ProgramPath() {
    return ToAnsi(TApplication::ExeName());
}

} // namespace

std::string ReadCredential(TRegistry& reg, const std::string& name,
                           const std::string& defaultText) {
    std::uint8_t blob[kBlobSize];
    try {
        if (reg.ReadBinaryData(name, blob, kBlobSize) != kBlobSize)
            return defaultText;
    } catch (const ERegistryException&) {
        return defaultText;
    }
    UnscrambleBuffer(blob, kBlobSize);
    // This store always writes a zero inside the blob; one without is not ours.
    const std::uint8_t* end = std::find(blob, blob + kBlobSize, 0);
    if (end == blob + kBlobSize)
        return defaultText;
    return std::string(reinterpret_cast<const char*>(blob), static_cast<std::size_t>(end - blob));
}

void WriteCredential(TRegistry& reg, const std::string& name, const std::string& text) {
    std::uint8_t blob[kBlobSize] = {};
    // The copy stops at a zero inside the text, as the reader would.
    const std::size_t length = std::min({text.size(), kMaxText, text.find('\0')});
    std::copy_n(text.begin(), length, blob);
    if (length < kMaxText)
        FillRandomBytes(blob + length + 1, static_cast<std::int32_t>(kMaxText - length));
    ScrambleBuffer(blob, kBlobSize);
    try {
        reg.WriteBinaryData(name, blob, kBlobSize);
    } catch (const ERegistryException&) {
        // The stored value stays as it was.
    }
}

void LoadPcConfig(TPcConfig& config) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    TRegistry reg(KEY_ALL_ACCESS);
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (std::optional<ERegistryException> problem; !OpenConfigKey(reg, problem)) {
        // Said before the logon that fails without the stored users.
        if (!openFailureReported)
            ShowErrorBox(StoreMessage(
                N_("Impossibile leggere le impostazioni del PC dal file %1 (%2)."), *problem));
        openFailureReported = true;
        return;
    }
    config.UserNames[0] = ReadCredential(reg, "Ut1", ToAnsi(_("installatore")));
    config.Passwords[0] = ReadCredential(reg, "Ps1", "qzv");
    config.UserNames[1] = ReadCredential(reg, "Ut2", ToAnsi(_("service")));
    config.Passwords[1] = ReadCredential(reg, "Ps2", "83tr05bn");
    config.UserNames[2] = ReadCredential(reg, "Ut3", "orvex");
    config.Passwords[2] = ReadCredential(reg, "Ps3", "fenla:47");
    try {
        config.CommPort = reg.ReadInteger("Comm Port");
    } catch (const ERegistryException&) {
        // The preset port stays.
    }
}

void SavePcConfig(const TPcConfig& config) {
    TRegistry reg(KEY_ALL_ACCESS);
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (std::optional<ERegistryException> problem; !OpenConfigKey(reg, problem)) {
        if (openFailureReported)
            return;
        openFailureReported = true;
        SaveFailed(*problem);
    }
    // One replacement of the file: a crash or another instance never sees a name
    // of this save beside a password of another.
    reg.BeginUpdate();
    reg.WriteInteger("Comm Port", config.CommPort);
    reg.WriteString("PYLOX_Little-Service", ProgramPath());
    WriteCredential(reg, "Ut1", config.UserNames[0]);
    WriteCredential(reg, "Ps1", config.Passwords[0]);
    WriteCredential(reg, "Ut2", config.UserNames[1]);
    WriteCredential(reg, "Ps2", config.Passwords[1]);
    WriteCredential(reg, "Ut3", config.UserNames[2]);
    WriteCredential(reg, "Ps3", config.Passwords[2]);
    try {
        reg.EndUpdate();
    } catch (const ERegistryException& problem) {
        SaveFailed(problem);
    }
}
