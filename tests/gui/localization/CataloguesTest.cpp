// The shipped catalogues, as the build compiled them: every text of every window
// and every language name has an English and a German translation, and every
// window renders in Italian, English and German.
#include "WindowFixture.h"
#include "config/Configwin.h"
#include "localization/Zelklocalize.h"
#include "monitor/Mainwin.h"
#include "monitor/Registroeventiwin.h"
#include "platform/Application.h"
#include "platform/Gettext.h"
#include "platform/MoFile.h"
#include "startup/AllForms.h"

#include <QFileDialog>
#include <QImage>
#include <gtest/gtest.h>

#include <optional>

namespace {

using pylox::test::ResetWindowGlobals;
using pylox::test::ShippedLocale;

// Builds the path <shipped locale>/<code>/LC_MESSAGES/<domain>.mo and loads it. The tests treat an
// empty result as a missing catalogue.
std::optional<TMoFile> Shipped(const char* code, const char* domain) {
    return TMoFile::Load(ShippedLocale() + "/" + code + "/LC_MESSAGES/" + domain + ".mo");
}

class ShippedCatalogues : public testing::TestWithParam<const char*> {
protected:
    // Every test in the suite reads the installed catalogues, and TearDown returns to "C" so later
    // tests start untranslated.
    void SetUp() override { SetCatalogueFolders({ShippedLocale()}); }
    void TearDown() override { UseLanguage("C"); }
};

} // namespace

TEST(ShippedCatalogues, ItalianEnglishAndGermanAreInstalled) {
    SetCatalogueFolders({ShippedLocale()});
    // The language list must offer all three codes, and each code needs both domains, loadable and
    // in UTF-8.
    const QStringList languages = GetListOfLanguages("default");
    for (const char* code : {"de", "en", "it"}) {
        EXPECT_TRUE(languages.contains(code)) << code;
        for (const char* domain : {"default", "quil"}) {
            const std::optional<TMoFile> file = Shipped(code, domain);
            ASSERT_TRUE(file) << code << " " << domain;
            EXPECT_TRUE(file->IsUtf8()) << code << " " << domain;
        }
    }
}

TEST_P(ShippedCatalogues, TranslateEveryWindowTextAndLanguageName) {
    const std::optional<TMoFile> program = Shipped(GetParam(), "default");
    const std::optional<TMoFile> qt = Shipped(GetParam(), "quil");
    ASSERT_TRUE(program && qt);

    // Each language name in LanguageNames must have its own entry in the program's catalogue.
    for (const TLanguageName& row : LanguageNames)
        EXPECT_TRUE(program->Find(row.name)) << GetParam() << ": " << row.name;

    UseLanguage(GetParam());
    TApplication application;
    CreateAllForms(application);
    TranslateAllForms();
    // A file dialog is made when first opened (each holds a model of its folder, about
    // a megabyte); made here, their texts are checked with their windows'.
    for (const auto& form : application.Forms())
        EXPECT_TRUE(form->findChildren<QFileDialog*>().isEmpty())
            << form->objectName().toStdString();
    // Calling each accessor creates its dialog, so its name filters can be checked in the test's
    // language.
    for (QFileDialog* dialog :
         {ConfigFrm->SaveDialog(), ConfigFrm->OpenDialog(), MainFrm->RapportoDlg(),
          RegistroEventiFrm->EsportaDlg(), RegistroEventiFrm->RapportoDlg()})
        EXPECT_FALSE(dialog->nameFilters().isEmpty());
    for (const auto& form : application.Forms()) {
        const QStringList texts = RecordedTexts(form.get());
        EXPECT_FALSE(texts.isEmpty()) << form->objectName().toStdString();
        // A text passes if either the program's catalogue or the "quil" catalogue has it.
        for (const QString& text : texts)
            EXPECT_TRUE(program->Find(text.toUtf8()) || qt->Find(text.toUtf8()))
                << GetParam() << ": " << form->objectName().toStdString() << ": \""
                << text.toStdString() << "\"";
    }
    ResetWindowGlobals(); // the windows end with this test
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedCatalogues, testing::Values("en", "de"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             // Names each instance after its language code, as in
                             // Languages/ShippedCatalogues.TranslateEveryWindowTextAndLanguageName/de.
                             return std::string(param.param);
                         });

TEST(WindowGallery, EveryWindowRendersInEachLanguage) {
    SetCatalogueFolders({ShippedLocale()});
    for (const char* code : {"it", "en", "de"}) {
        UseLanguage(code);
        TApplication application;
        CreateAllForms(application);
        TranslateAllForms();
        for (const auto& form : application.Forms()) {
            // grab renders the form without showing it on screen. A null or zero-width image means
            // the window failed to draw in that language.
            const QImage image = form->grab().toImage();
            EXPECT_FALSE(image.isNull()) << code << ": " << form->objectName().toStdString();
            EXPECT_GT(image.width(), 0);
        }
    }
    ResetWindowGlobals();
    UseLanguage("C");
}
