#include "config/Configwin.h"

#include "config/Hintlevelswin.h"
#include "link/Tpylox.h"
#include "platform/Gettext.h"
#include "settings/Ut.h"

#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

TConfigFrm* ConfigFrm = nullptr;

namespace {

constexpr uint8_t kFileMark[4] = {0x1A, 0x01, 0x4C, 0x1A};
constexpr std::size_t kFileSize = 4 + kConfigSize;
constexpr int kNC = 0; // polarity items
constexpr int kNO = 1;

std::string Numbered(const char* stem, int input, const char* suffix) {
    return stem + std::to_string(input + 1) + suffix;
}

QFileDialog* MakeFileDialog(QWidget* parent, const char* name, bool save) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(name);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ReadOnly, false);
    dialog->setNameFilters({"Config file (*.cfg)", "All files (*)"});
    dialog->setDefaultSuffix("cfg");
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving asks before replacing a file; opening takes only an existing file.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    return dialog;
}

// A file descriptor closed on every way out.
struct TFileHandle {
    int fd = -1;
    TFileHandle() = default;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle() {
        if (fd >= 0)
            ::close(fd);
    }
    // Closes now, for the caller that must know whether closing succeeded.
    bool Close() {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }
};

// The file a save replaces: the path itself or, for a symbolic link, the file its
// chain of links ends at (which need not exist yet), so that the links stay.
std::optional<std::filesystem::path> SaveTarget(std::filesystem::path path) {
    constexpr int kMaxLinks = 40; // as the kernel follows them
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec))
            return path;
        const std::filesystem::path link = std::filesystem::read_symlink(path, ec);
        if (ec)
            return std::nullopt;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::nullopt;
}

// Creates a new file of a free name beside the target.
int CreateBeside(const std::string& target, mode_t mode, std::string& created) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ".%08x", static_cast<unsigned>(random()));
        created = target + suffix;
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const uint8_t* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool SaveConfigFile(const QString& path, const TPyloxConfig& config) {
    const std::optional<std::filesystem::path> resolved =
        SaveTarget(QFile::encodeName(path).toStdString());
    if (!resolved)
        return false;
    const std::string target = resolved->string();
    struct stat old {};
    const bool replacing = ::lstat(target.c_str(), &old) == 0;
    // Only a regular file is replaced, never a folder, a FIFO or a device.
    if (replacing && !S_ISREG(old.st_mode))
        return false;
    // Written aside and renamed over the old file only when all 78 bytes are written
    // and flushed, so that a failed save leaves the old file intact. A new file gets
    // the mode the system gives new files there (umask, default ACL); a replaced one
    // keeps its group and mode and is private to its owner until it has them.
    std::string temporary;
    TFileHandle file;
    file.fd = CreateBeside(target, replacing ? 0600 : 0666, temporary);
    if (file.fd < 0)
        return false;
    bool complete = true;
    if (replacing) {
        mode_t mode = old.st_mode & 0777;
        // Where the old group cannot be kept, its permissions are not given to another.
        if (old.st_gid != ::getegid() && ::fchown(file.fd, static_cast<uid_t>(-1), old.st_gid) != 0)
            mode &= ~mode_t{0070};
        complete = ::fchmod(file.fd, mode) == 0;
    }
    uint8_t bytes[kFileSize];
    std::memcpy(bytes, kFileMark, 4);
    std::memcpy(bytes + 4, config.Bytes(), kConfigSize);
    complete = complete && WriteAll(file.fd, bytes, sizeof(bytes)) && ::fsync(file.fd) == 0;
    if (!file.Close() || !complete || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool LoadConfigFile(const QString& path, TPyloxConfig& config) {
    // Only a regular file is opened, and without waiting: opening a FIFO would hold
    // the whole program until something writes to it, and a device is no file.
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    TFileHandle file;
    file.fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Checked again on what was opened: the name may have changed hands meanwhile.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    uint8_t bytes[kFileSize];
    std::size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = ::read(file.fd, bytes + got, sizeof(bytes) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof(bytes) || std::memcmp(bytes, kFileMark, 4) != 0)
        return false;
    std::memcpy(config.Bytes(), bytes + 4, kConfigSize);
    return true;
}

TConfigFrm::TConfigFrm() {
    setObjectName("ConfigFrm");
    SetDesign("Configurazione", 426, 470, TBorderStyle::Dialog, true, TPosition::OwnerFormCenter);
    const QPoint origins[4] = {{8, 8}, {216, 8}, {8, 224}, {216, 224}};
    for (int n = 0; n < 4; ++n) {
        const std::string digit = std::to_string(n + 1);
        GroupBox[n] =
            Place(new QGroupBox(QString::fromStdString("Ingresso digitale " + digit), this),
                  Numbered("GroupBox", n, "").c_str(), origins[n].x(), origins[n].y(), 201, 209);
        QGroupBox* box = GroupBox[n];

        TipoRg[n] = Place(new TRadioGroup(box), Numbered("Tipo", n, "Rg").c_str(), 8, 18, 185, 96);
        TipoRg[n]->setTitle(" Tipo segnalazione ");
        TipoRg[n]->SetColumns(2);
        TipoRg[n]->SetItems({"I/O", "Allarme", "Tamper", "Guasto", "ATM Pioggia", "ATM Vento"});
        TipoRg[n]->SetItemIndex(0);
        TipoRg[n]->OnClick = [this, n] { TipoRgClick(n); };

        PolRg[n] = Place(new TRadioGroup(box), Numbered("Pol", n, "Rg").c_str(), 8, 118, 185, 46);
        PolRg[n]->setTitle(n < 2 ? "Polarita' segnale" : "Polarita'");
        PolRg[n]->SetColumns(2);
        PolRg[n]->SetItems({"NC", "NO"});
        PolRg[n]->setEnabled(false);

        Label[n] = Place(new QLabel("Livello segnalazione:", box), Numbered("Label", n, "").c_str(),
                         4, 174, 118, 24);
        Label[n]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        LivelloSb[n] =
            Place(new TSpinEdit(box), Numbered("Livello", n, "Sb").c_str(), 126, 174, 42, 24);
        LivelloSb[n]->SetBounds(1, 15);
        LivelloSb[n]->SetValue(1);
        LivelloSb[n]->setEnabled(false);
        Label[n]->setBuddy(LivelloSb[n]);
        HintBtn[n] = Place(MakeButton(this, box, TButtonKind::Custom, "..."),
                           Numbered("Hint", n, "Btn").c_str(), 171, 174, 24, 24);
        connect(HintBtn[n], &QPushButton::clicked, this, [this, n] { HintBtnClick(n); });
    }
    CloseBtn = Place(MakeButton(this, this, TButtonKind::Ok), "CloseBtn", 8, 438, 97, 25);
    SaveBtn =
        Place(MakeButton(this, this, TButtonKind::Custom, "&Save"), "SaveBtn", 113, 438, 97, 25);
    LoadBtn =
        Place(MakeButton(this, this, TButtonKind::Custom, "&Load"), "LoadBtn", 216, 438, 97, 25);
    CancelBtn = Place(MakeButton(this, this, TButtonKind::Cancel), "CancelBtn", 321, 438, 97, 25);
    SetCancelButton(CancelBtn);
    connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveBtnClick(); });
    connect(LoadBtn, &QPushButton::clicked, this, [this] { LoadBtnClick(); });

    SaveDialog = MakeFileDialog(this, "SaveDialog", true);
    OpenDialog = MakeFileDialog(this, "OpenDialog", false);
}

bool TConfigFrm::Execute(TPylox* connection, TPyloxConfig& record) {
    Connection = connection;
    Config = &record;
    LoadControls();
    const bool ok = ShowModal() == mrOk;
    if (ok)
        StoreControls();
    Connection = nullptr;
    Config = nullptr;
    return ok;
}

void TConfigFrm::LoadControls() {
    for (int n = 0; n < 4; ++n) {
        // A type above the last one shows as the last; the index shown is what a
        // refused click goes back to, never the raw byte (no item would be selected).
        const int type = std::min<int>(Config->Inputs[n].Type, stAtmVento);
        PrevType[n] = type;
        TipoRg[n]->SetItemIndex(type);
    }
    for (int n = 0; n < 4; ++n) {
        const int level = Config->Inputs[n].Level;
        LivelloSb[n]->SetValue(level < 1 ? 1 : (level > 15 ? 15 : level));
    }
    // Last, so that the record's polarity shows although the type rules reset it.
    for (int n = 0; n < 4; ++n)
        PolRg[n]->SetItemIndex(Config->Inputs[n].IsNC() ? kNC : kNO);
}

void TConfigFrm::StoreControls() {
    for (int n = 0; n < 4; ++n) {
        TInputConfig& input = Config->Inputs[n];
        input.Type = static_cast<uint8_t>(TipoRg[n]->ItemIndex());
        input.Level = static_cast<uint8_t>(LivelloSb[n]->Value());
        input.SetNC(PolRg[n]->ItemIndex() == kNC);
    }
}

void TConfigFrm::TipoRgClick(int n) {
    int t = TipoRg[n]->ItemIndex();
    int rain = 0, wind = 0;
    for (const TRadioGroup* group : TipoRg) {
        rain += group->ItemIndex() == stAtmPioggia;
        wind += group->ItemIndex() == stAtmVento;
    }
    // At most one input may be a rain sensor and one a wind sensor.
    if (rain >= 2 || wind >= 2) {
        TipoRg[n]->SetItemIndex(PrevType[n]);
        return;
    }
    const bool atm = t == stAtmPioggia || t == stAtmVento;
    if (Connection && atm && Connection->GetFirmwareVersion() < kFirmwareWithAtmTypes) {
        TipoRg[n]->SetItemIndex(stIO);
        t = stIO;
    }
    const bool signalling = t >= stAllarme && t <= stGuasto;
    PolRg[n]->setEnabled(signalling);
    PolRg[n]->SetItemIndex(t == stAtmPioggia || t == stAtmVento ? kNO : kNC);
    LivelloSb[n]->setEnabled(signalling);
    PrevType[n] = t;
}

void TConfigFrm::HintBtnClick(int n) {
    const std::optional<TCause> cause = HintLevelsFrm->Execute();
    if (!cause)
        return;
    LivelloSb[n]->SetValue(cause->Level);
    TipoRg[n]->SetItemIndex(cause->Type);
}

void TConfigFrm::SaveBtnClick() {
    StoreControls();
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty())
        return;
    if (!SaveConfigFile(SaveDialog->selectedFiles().front(), *Config))
        ShowErrorBox(_("Errore nella scrittura del file"));
}

void TConfigFrm::LoadBtnClick() {
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty())
        return;
    if (!LoadConfigFile(OpenDialog->selectedFiles().front(), *Config))
        ShowErrorBox(_("Errore nella lettura del file"));
    LoadControls();
}
