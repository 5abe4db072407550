/*
 * Builds the About dialog in code at fixed design coordinates and fills it from the version
 * resource of the running program. GetVersionValue finds the string table named by the first
 * translation entry and reads one value from it; UpdateVersionLabels calls it for each label, and
 * ShowVersion fits the version beside its caption. Execute refreshes the labels and shows the
 * firmware version before every modal run.
 */
#include "monitor/Aboutwin.h"

#include "link/Tpyloxdata.h"
#include "platform/Ansi.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Pictures.h"
#include "platform/VersionInfo.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <optional>

TAboutFrm* AboutFrm = nullptr;

namespace {

// All labels share an 11-pixel font and dark grey text; a width of 0 sizes the label to its text,
// any other width fixes it at the given height.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width = 0, int height = 13) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font(QStringList{"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x41, 0x41, 0x41));
    label->setPalette(palette);
    label->move(left, top);
    if (width > 0)
        label->resize(width, height);
    else
        label->adjustSize();
    return label;
}

const int kVersionLeft = 200;
const int kLabel2Width = 118;

} // namespace

std::string GetVersionValue(const std::string& name) {
    // The running file itself: after a package upgrade ExeName names the new file,
    // whose version is not the one running.
    std::optional<TFileVersionInfo> info = TFileVersionInfo::Read("/proc/self/exe");
    if (!info)
        info = TFileVersionInfo::Read(QFile::encodeName(TApplication::ExeName()).toStdString());
    if (!info)
        return {};
    // The first language and code page of the translation table name the strings.
    const std::optional<std::string> translation = info->Query("\\VarFileInfo\\Translation");
    if (!translation || translation->size() < 4)
        return {};
    // Reads two bytes as a little-endian 16-bit word: bytes 09 04 E4 04 give words 0x0409 and
    // 0x04E4, hence the key "040904E4".
    const auto word = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>((*translation)[at]) |
                                     static_cast<unsigned char>((*translation)[at + 1]) << 8);
    };
    // Eight hex digits and the terminator fit well within the buffer.
    char key[24];
    std::snprintf(key, sizeof(key), "%04X%04X", word(0), word(2));
    return info->Query("StringFileInfo\\" + std::string(key) + "\\" + name).value_or("");
}

TAboutFrm::TAboutFrm() {
    LoadImages();
    setObjectName("AboutFrm");
    SetDesign("About", 277, 194, TBorderStyle::Dialog, true, TPosition::OwnerFormCenter);
    Panel1 = Place(new QFrame(this), "Panel1", 8, 8, 265, 153);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Panel1->setLineWidth(2);

    ProgramIcon = Place(new QLabel(Panel1), "ProgramIcon", 8, 8, 65, 57);
    ProgramIcon->setAlignment(Qt::AlignCenter);
    ProductName = MakeLabel(Panel1, "ProductName", "Product Name", 80, 16, 177, 33);
    ProductName->setWordWrap(true);
    ProductName->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Version = MakeLabel(Panel1, "Version", "Version", kVersionLeft, 48, 57);
    Copyright = MakeLabel(Panel1, "Copyright", "Copyright", 72, 88, 185);
    Image3 = Place(new QLabel(Panel1), "Image3", 6, 112, 75, 30);
    Image3->setPixmap(QPixmap(":/images/logo.png"));
    Image3->adjustSize();
    CompanyName = MakeLabel(Panel1, "CompanyName", "Company", 8, 88, 62);
    Label2 = MakeLabel(Panel1, "Label2", "Sw Pylox version:", 80, 48, kLabel2Width);
    FirmwareLb = MakeLabel(Panel1, "FirmwareLb", "", 120, 64, 137);
    OKButton = Place(MakeButton(this, this, TButtonKind::Ok), "OKButton", 103, 164, 75, 25);
    CloseOnEscape();
}

void TAboutFrm::FormCreate() {
    UpdateVersionLabels();
}

void TAboutFrm::UpdateVersionLabels() {
    ProductName->setText(FromAnsi(GetVersionValue("ProductName")));
    ShowVersion(FromAnsi(GetVersionValue("FileVersion")));
    Copyright->setText(FromAnsi(GetVersionValue("LegalCopyright")));
    CompanyName->setText(FromAnsi(GetVersionValue("CompanyName")));
    ProgramIcon->setPixmap(QApplication::windowIcon().pixmap(ProgramIcon->size()));
}

void TAboutFrm::ShowVersion(const QString& version) {
    // The version keeps its design place; a longer one takes the room to its left up
    // to the caption's text, and only past that is it shortened.
    const int right = Panel1->width() - 8;
    // Worked with the panel's design width of 265: right is 257; if the caption ends at 174 and
    // the version needs 60, left is max(174, min(200, 197)) = 197 and it fits; needing 100, left
    // is 174, the width 83 is too small and the text is elided.
    const int captionEnd =
        Label2->x() + Label2->fontMetrics().horizontalAdvance(Label2->text()) + 4;
    // A pixel to spare either side: the advance is rounded, the glyphs are not.
    const int need = Version->fontMetrics().horizontalAdvance(version) + 2;
    const int left = std::max(captionEnd, std::min(kVersionLeft, right - need));
    Version->setGeometry(left, Version->y(), right - left, Version->height());
    // The caption is narrowed to end where the version begins, never wider than its design width.
    Label2->resize(std::min(kLabel2Width, left - Label2->x()), Label2->height());
    Version->setText(need <= Version->width() ? version
                                              : Version->fontMetrics().elidedText(
                                                    version, Qt::ElideRight, Version->width()));
    // The full version shows as a tool tip only when the label holds an elided text.
    Version->setToolTip(Version->text() == version ? QString() : version);
}

int TAboutFrm::Execute(uint32_t firmwareVersion) {
    UpdateVersionLabels();
    // 0 leaves the label blank with a single space instead of a formatted version; the labels are
    // refreshed first so each showing reads the running file again.
    FirmwareLb->setText(firmwareVersion != 0
                            ? QString::fromStdString(FormatVersion(firmwareVersion))
                            : QStringLiteral(" "));
    return ShowModal();
}
