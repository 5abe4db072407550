// The settings store and the serial port dialog as a technician meets them.
// - Start-up and save with a large settings file: the store's reads at start-up
//   (the language, then the PC settings) and one save of the PC settings, each in
//   a fresh process (nothing parsed before), over files of 1, 10 (and, when asked,
//   100) MB. Reported: wall time and peak resident memory of that process.
// - The serial port dialog with 1 and with 40 COM links to pseudo-terminals: the
//   real dialog opened (the ports listed through libudev) and closed at once.
// Usage: pylox-bench-store [MAX_MB] (default 10; 100 adds the 100 MB file)
#include "BenchSupport.h"
#include "TestEnvironment.h"
#include "link/StoreFormat.h"
#include "platform/Application.h"
#include "platform/Registry.h"
#include "platform/SerialPortView.h"
#include "settings/Opzioniserialewin.h"
#include "settings/Pcconfig.h"
#include "settings/StoredLanguage.h"
#include "settings/Ut.h"

#include <ComPortMap.h>

#include <QApplication>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace pylox::bench;

// A store of about megabytes MB: the PC settings, the language, and the kind of
// bulk a long-used store gathers (many keys of recent boards with texts and blobs).
void WriteLargeStore(int megabytes) {
    TRegKey root;
    TRegKey& software = root.Create({u"SOFTWARE", u"Orvex", u"Config"});
    software.AddSubKey(u"Pylox V2").SetValue(u"Language", TRegValue::String(u"de"));
    TRegKey& boards = software.AddSubKey(u"Recent boards");
    std::string blob(64, '\0');
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(i * 37);
    const auto text = [](const QString& text) { return text.toStdU16String(); };
    const auto addBoard = [&](int n) {
        TRegKey& board = boards.AddSubKey(text(QStringLiteral("Board %1").arg(n)));
        board.SetValue(u"Address",
                       TRegValue::String(text(
                           QStringLiteral("10.0.%1.%2:3000").arg(n / 250 % 250).arg(n % 250))));
        board.SetValue(
            u"Note", TRegValue::String(text(QStringLiteral("Impianto %1, ingresso nord").arg(n))));
        board.SetValue(u"Port", TRegValue::Dword(static_cast<std::uint32_t>(n % 96 + 1)));
        board.SetValue(u"Id", TRegValue::Binary(blob));
    };
    // The size of a first batch tells how many boards make the size asked for.
    constexpr int kBatch = 500;
    for (int n = 0; n < kBatch; ++n)
        addBoard(n);
    const double perBoard = double(FormatStoreText(root).size()) / kBatch;
    const int boardsWanted = int(double(megabytes) * 1024 * 1024 / perBoard);
    for (int n = kBatch; n < boardsWanted; ++n)
        addBoard(n);
    TPcConfig config;
    config.CommPort = 3;
    config.UserNames = {"tecnico", "service", "orvex"};
    config.Passwords = {"a1b2", "c3d4", "fenla:47"};
    const std::string path = RegistryFilePath();
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << FormatStoreText(root);
    SavePcConfig(config);
}

long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

struct Sample {
    double Ms = 0;
    double CpuMs = 0;
    long PeakKb = 0;
};

// The wall and CPU time of body, and the peak memory of this process after it.
Sample Measure(const std::function<void()>& body) {
    const auto start = Clock::now();
    const std::clock_t cpu = std::clock();
    body();
    return {Ms(Clock::now() - start), double(std::clock() - cpu) * 1000 / CLOCKS_PER_SEC,
            PeakResidentKb()};
}

// Runs body in a fresh child process (nothing of the store parsed yet) and hands
// back what it measured.
Sample InChild(const std::function<Sample()>& body) {
    int fds[2];
    Check(pipe(fds) == 0, "pipe");
    const pid_t child = fork();
    Check(child >= 0, "fork");
    if (child == 0) {
        close(fds[0]);
        const Sample sample = body();
        const bool ok = write(fds[1], &sample, sizeof sample) == ssize_t(sizeof sample);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    Sample sample;
    const bool got = read(fds[0], &sample, sizeof sample) == ssize_t(sizeof sample);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Check(got && WIFEXITED(status) && WEXITSTATUS(status) == 0, "the measured process failed");
    return sample;
}

// Start-up, as the program does it: the language, then the PC settings.
void StartUp() {
    ReadLanguage();
    TPcConfig config;
    config.CommPort = 1;
    LoadPcConfig(config);
    Check(config.CommPort == 3, "the settings did not load");
}

void Row(const char* what, std::vector<Sample> samples) {
    std::vector<double> wall, cpu;
    long peak = 0;
    for (const Sample& sample : samples) {
        wall.push_back(sample.Ms);
        cpu.push_back(sample.CpuMs);
        peak = std::max(peak, sample.PeakKb);
    }
    std::printf("  %-36s %9.1f ms wall %9.1f ms CPU %9ld kB peak\n", what, Percentile(wall, 0.5),
                Percentile(cpu, 0.5), peak);
}

void StoreFigures(int maxMegabytes) {
    for (int megabytes : {1, 10, 100}) {
        if (megabytes > maxMegabytes)
            break;
        pylox::test::TempDir home;
        UseHome(home.path());
        // Written by a child, so that this process has parsed nothing its children inherit.
        InChild([megabytes] { return Measure([megabytes] { WriteLargeStore(megabytes); }); });
        std::printf("%.1f MB settings file\n",
                    double(fs::file_size(RegistryFilePath())) / (1 << 20));
        TPcConfig config;
        config.CommPort = 3;
        std::vector<Sample> idle, starts, saves, freshSaves;
        for (int round = 0; round < 5; ++round) {
            idle.push_back(InChild([] { return Measure([] {}); }));
            starts.push_back(InChild([] { return Measure(StartUp); }));
            // The save at the end of a run: the file was read at start-up.
            saves.push_back(InChild([config] {
                StartUp();
                return Measure([config] { SavePcConfig(config); });
            }));
            // The same save when another instance changed the file since.
            freshSaves.push_back(
                InChild([config] { return Measure([config] { SavePcConfig(config); }); }));
        }
        Row("process without the store (baseline)", idle);
        Row("start-up (language, PC settings)", starts);
        Row("save after start-up", saves);
        Row("save of a file changed since", freshSaves);
    }
}

// A pseudo-terminal whose slave a dosdevices link names, as for the emulator.
class Pty {
public:
    Pty() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        Check(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0, "pty");
        slave_ = ptsname(master_);
    }
    ~Pty() { close(master_); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& Slave() const { return slave_; }

private:
    int master_;
    std::string slave_;
};

// Median times of the port listing alone and of opening the serial port dialog and
// closing it, with that many COM links.
std::pair<double, double> DialogMs(int links, int rounds) {
    pylox::test::TempDir home;
    UseHome(home.path());
    const fs::path folder = orvexlink::DosDevicesFolder();
    fs::create_directories(folder);
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int n = 0; n < links; ++n) {
        ptys.push_back(std::make_unique<Pty>());
        fs::create_symlink(ptys.back()->Slave(), folder / ("com" + std::to_string(101 + n)));
    }
    TPcConfig config;
    config.CommPort = 101;
    std::vector<double> listings, times;
    for (int round = 0; round < rounds; ++round) {
        const auto listed = Clock::now();
        ListSerialPorts();
        listings.push_back(Ms(Clock::now() - listed));
        // Closed as soon as the modal showing runs.
        QTimer::singleShot(0, OpzioniSerialeFrm, [] { OpzioniSerialeFrm->close(); });
        const auto start = Clock::now();
        OpzioniSerialeFrm->Execute(config);
        times.push_back(Ms(Clock::now() - start));
        Check(OpzioniSerialeFrm->CommRG->Items().size() >= links, "ports missing in the dialog");
    }
    return {Percentile(listings, 0.5), Percentile(times, 0.5)};
}

} // namespace

int main(int argc, char** argv) {
    try {
        const int maxMegabytes = argc > 1 ? std::atoi(argv[1]) : 10;
        std::printf("settings store, each figure the median of 5 fresh processes\n");
        StoreFigures(maxMegabytes);

        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        pylox::test::TempDir qtHome;
        UseHome(qtHome.path());
        QApplication qt(argc, argv);
        TApplication application;
        UseMachineSerialPorts();
        OpzioniSerialeFrm = new TOpzioniSerialeFrm;
        std::printf("serial port dialog, median of 20\n");
        const auto [listOne, openOne] = DialogMs(1, 20);
        const auto [listForty, openForty] = DialogMs(40, 20);
        std::printf("  port listing: 1 COM link %.2f ms, 40 COM links %.2f ms (x%.1f)\n", listOne,
                    listForty, listForty / listOne);
        std::printf(
            "  dialog opened and closed: 1 COM link %.2f ms, 40 COM links %.2f ms (x%.1f)\n",
            openOne, openForty, openForty / openOne);
        delete OpzioniSerialeFrm;
        OpzioniSerialeFrm = nullptr;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pylox-bench-store: %s\n", e.what());
        return 1;
    }
}
