#include "settings/Pcconfig.h"

#include "link/StoreSchema.h"
#include "platform/Ansi.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Gettext.h"
#include "platform/Registry.h"

#include <QFile>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

// Whether the user has been told that the store cannot be opened, since it last
// could: start-up tells it, the save at the end then does not tell it again.
bool openFailureReported = false;

// Opens the settings key, creating it on the first run. When that fails, problem
// tells why the store could not be used.
bool OpenConfigKey(TRegistry& reg, std::optional<ERegistryException>& problem) {
    if (reg.OpenKey(kConfigKey, false)) {
        openFailureReported = false;
        return true;
    }
    if (!reg.CreateKey(kConfigKey) && reg.LastError())
        problem = *reg.LastError();
    if (reg.OpenKey(kConfigKey, false)) {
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

// One credential as its blob; a failed write is ignored.
void WriteCredential(TRegistry& reg, const std::string& name, const std::string& text) {
    const std::string blob = CredentialBlob(text);
    try {
        reg.WriteBinaryData(name, blob.data(), static_cast<std::int32_t>(blob.size()));
    } catch (const ERegistryException&) {
        // The stored value stays as it was.
    }
}

} // namespace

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
    // The default users answer to the names of the language in use.
    const std::array<std::string, 2> defaultNames = {ToAnsi(_(kDefaultUserNameMsgids[0])),
                                                     ToAnsi(_(kDefaultUserNameMsgids[1]))};
    config = StoredPcConfig(*LoadUserTree(), defaultNames, config);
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
    reg.WriteInteger(kCommPortValue, config.CommPort);
    reg.WriteString(kProgramValue, ProgramPath());
    for (std::size_t i = 0; i < kUserNameValues.size(); ++i) {
        WriteCredential(reg, kUserNameValues[i], config.UserNames[i]);
        WriteCredential(reg, kPasswordValues[i], config.Passwords[i]);
    }
    try {
        reg.EndUpdate();
    } catch (const ERegistryException& problem) {
        SaveFailed(problem);
    }
}
