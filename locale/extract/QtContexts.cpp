// pylox-qt-contexts: takes the tour of every window and Qt dialog of the program
// (DialogTour.h) and writes to standard output, one per line, every context in
// which Qt asked the translator for a text meanwhile. scripts/extract-messages
// takes the texts of these contexts from Qt's translations into the catalogues of
// Qt's texts.
#include "DialogTour.h"
#include "platform/Application.h"
#include "platform/Gettext.h"
#include "startup/AllForms.h"

#include <QApplication>
#include <QSet>
#include <QTextStream>
#include <QTranslator>

namespace {

// Answers nothing; notes the context of every text asked for.
class TRecorder : public QTranslator {
public:
    QString translate(const char* context, const char*, const char*, int) const override {
        if (context != nullptr)
            contexts.insert(QString::fromUtf8(context));
        return {};
    }
    bool isEmpty() const override { return false; }
    mutable QSet<QString> contexts;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SetCatalogueFolders({});
    UseLanguage(QStringLiteral("C"));
    // Installed last, so asked first.
    TRecorder recorder;
    QCoreApplication::installTranslator(&recorder);

    TApplication application;
    CreateAllForms(application);
    TourAllWindows(application, [](QWidget*) {});

    QStringList contexts(recorder.contexts.begin(), recorder.contexts.end());
    contexts.sort();
    QTextStream out(stdout);
    for (const QString& context : contexts)
        out << context << '\n';
    return 0;
}
