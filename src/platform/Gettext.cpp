#include "platform/Gettext.h"

#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/MoFile.h"

#include "link/Language.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPointer>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

const QString kDefaultDomain = QStringLiteral("default");
// The name under which the items of a radio group or a list box, and a file
// dialog's type filters, are recorded.
const QByteArray kItems = QByteArrayLiteral("items");

// Properties of Qt's own classes that hold strings but are not texts for the user.
struct ClassProperty {
    const char* className;
    const char* property;
};
constexpr ClassProperty kQtNonTextProperties[] = {
    {"QObject", "objectName"},  {"QWidget", "styleSheet"},          {"QWidget", "windowFilePath"},
    {"QLineEdit", "inputMask"}, {"QDateTimeEdit", "displayFormat"}, {"QTextEdit", "html"},
    {"QTextEdit", "plainText"}, {"QTextEdit", "markdown"},          {"QPlainTextEdit", "plainText"},
    {"QProgressBar", "format"}, {"QComboBox", "currentText"},
};

// One translated property of one object, with the text it held untranslated.
struct RecordedProperty {
    QPointer<QObject> object;
    QByteArray property;
    QVariant untranslated;
};

struct ComponentRecord {
    QString language;
    std::vector<RecordedProperty> properties;
};

class TBuiltInTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
    bool isEmpty() const override { return false; }
};

struct State {
    bool languageSet = false;
    QString language;
    // Catalogues of the current language by domain; nothing where a domain has none.
    std::map<QString, std::optional<TMoFile>> catalogues;
    QStringList resourceDomains{kDefaultDomain};
    std::vector<QByteArray> ignoredClasses;
    std::vector<std::pair<QByteArray, QString>> ignoredProperties;
    std::optional<QStringList> folders;
    QString sourceLanguage;
    // Catalogues of the source language by domain, for Qt's texts.
    std::map<QString, std::optional<TMoFile>> sourceCatalogues;
    std::unordered_map<const QObject*, ComponentRecord> records;
    QPointer<TBuiltInTranslator> translator;
};

State& Global() {
    static State state;
    return state;
}

QString DomainOrDefault(const QString& domain) {
    return domain.isEmpty() ? kDefaultDomain : domain;
}

void ShowCharsetProblem(const QString& code, const QString& path) {
    const QString text = QStringLiteral("The translation for the language code ") + code +
                         QStringLiteral(" (in ") + path +
                         QStringLiteral(") does not have charset=utf-8 in its Content-Type. "
                                        "Translations are turned off.");
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "Localization problem: %s\n", text.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Localization problem"), text,
                    QMessageBox::Ok);
    box.exec();
}

// The catalogue folders as the file system names them.
std::vector<std::string> FolderPaths() {
    std::vector<std::string> folders;
    for (const QString& folder : CatalogueFolders())
        folders.push_back(QFile::encodeName(folder).toStdString());
    return folders;
}

// The file of the catalogue of domain for language (link/Language.h says where it is
// looked for); empty when none exists.
QString CataloguePath(const QString& language, const QString& domain) {
    return QFile::decodeName(CatalogueFile(FolderPaths(), QFile::encodeName(language).toStdString(),
                                           domain.toStdString())
                                 .c_str());
}

// The catalogue of domain for the current language.
std::optional<TMoFile> LoadCatalogue(const QString& domain) {
    State& state = Global();
    const QString path = CataloguePath(state.language, domain);
    if (path.isEmpty())
        return std::nullopt;
    std::optional<TMoFile> file = TMoFile::Load(path);
    if (file && !file->IsUtf8()) {
        // Recorded as closed before the box runs its own event loop, in which Qt
        // asks the translator for the box's button text.
        state.catalogues[domain] = std::nullopt;
        ShowCharsetProblem(state.language, path);
        return std::nullopt;
    }
    return file;
}

const TMoFile* Catalogue(const QString& domain) {
    State& state = Global();
    if (!state.languageSet)
        return nullptr;
    auto found = state.catalogues.find(domain);
    if (found == state.catalogues.end()) {
        std::optional<TMoFile> file = LoadCatalogue(domain);
        found = state.catalogues.insert_or_assign(domain, std::move(file)).first;
    }
    return found->second ? &*found->second : nullptr;
}

std::optional<QString> Lookup(const QString& domain, const QByteArray& msgid) {
    if (msgid.isEmpty())
        return std::nullopt;
    if (const TMoFile* file = Catalogue(domain))
        if (const std::optional<QByteArray> translation = file->Find(msgid))
            return QString::fromUtf8(*translation);
    return std::nullopt;
}

// A text of Qt's or of the platform's own, in "default", then in the added domains;
// in each, the entry of the text's context (as msgfmt keys a msgctxt) goes before
// the plain one.
std::optional<QString> LookupBuiltIn(const char* context, const QByteArray& msgid) {
    const QByteArray contextual =
        context == nullptr || *context == '\0' ? QByteArray() : context + ('\x04' + msgid);
    for (const QString& domain : Global().resourceDomains) {
        if (!contextual.isEmpty())
            if (const std::optional<QString> translation = Lookup(domain, contextual))
                return translation;
        if (const std::optional<QString> translation = Lookup(domain, msgid))
            return translation;
    }
    return std::nullopt;
}

// A text of Qt's in the source language's catalogues, when the program speaks
// that language for want of a catalogue of the current one.
std::optional<QString> LookupInSourceLanguage(const char* context, const QByteArray& msgid) {
    State& state = Global();
    if (state.sourceLanguage.isEmpty() || Catalogue(kDefaultDomain) != nullptr)
        return std::nullopt;
    const QByteArray contextual =
        context == nullptr || *context == '\0' ? QByteArray() : context + ('\x04' + msgid);
    for (const QString& domain : state.resourceDomains) {
        auto found = state.sourceCatalogues.find(domain);
        if (found == state.sourceCatalogues.end()) {
            const QString path = CataloguePath(state.sourceLanguage, domain);
            std::optional<TMoFile> file = path.isEmpty() ? std::nullopt : TMoFile::Load(path);
            if (file && !file->IsUtf8())
                file.reset();
            found = state.sourceCatalogues.insert_or_assign(domain, std::move(file)).first;
        }
        if (!found->second)
            continue;
        for (const QByteArray& key : {contextual, msgid})
            if (!key.isEmpty())
                if (const std::optional<QByteArray> translation = found->second->Find(key))
                    return QString::fromUtf8(*translation);
    }
    return std::nullopt;
}

QString TBuiltInTranslator::translate(const char* context, const char* sourceText, const char*,
                                      int) const {
    // Qt's texts are answered for the user-interface thread only; the catalogues
    // are not shared with other threads.
    if (sourceText == nullptr || QThread::currentThread() != thread())
        return {};
    if (std::optional<QString> translation = LookupBuiltIn(context, sourceText))
        return *translation;
    return LookupInSourceLanguage(context, sourceText).value_or(QString());
}

// Installs the translator of Qt's texts, or installs it again after a change of
// language so that Qt's own widgets re-translate their texts.
void InstallTranslator() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread())
        return;
    State& state = Global();
    if (state.translator)
        QCoreApplication::removeTranslator(state.translator);
    else
        state.translator = new TBuiltInTranslator(app);
    QCoreApplication::installTranslator(state.translator);
}

// As GNU gettext does (link/Language.h): the window and pylox-ctl choose alike.
QString EnvironmentLanguage() {
    return QFile::decodeName(GettextLanguage(FolderPaths()).c_str());
}

bool IsIgnoredClass(const QObject* object) {
    for (const QByteArray& name : Global().ignoredClasses)
        if (object->inherits(name.constData()))
            return true;
    return false;
}

bool IsIgnoredProperty(const QObject* object, const char* property) {
    for (const ClassProperty& entry : kQtNonTextProperties)
        if (qstrcmp(entry.property, property) == 0 && object->inherits(entry.className))
            return true;
    for (const auto& [className, name] : Global().ignoredProperties)
        if (name.compare(QLatin1StringView(property), Qt::CaseInsensitive) == 0 &&
            object->inherits(className.constData()))
            return true;
    return false;
}

// Qt sets and re-translates the texts of a button box's standard buttons itself.
bool IsStandardButton(const QObject* object) {
    const auto* box = qobject_cast<const QDialogButtonBox*>(object->parent());
    const auto* button = qobject_cast<const QAbstractButton*>(object);
    return box != nullptr && button != nullptr &&
           box->standardButton(const_cast<QAbstractButton*>(button)) != QDialogButtonBox::NoButton;
}

bool IsEmptyText(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().isEmpty();
    return value.toString().isEmpty();
}

// Dialogs that Qt builds itself: their texts, caption included, are Qt's, which
// Qt sets and re-translates through the translator.
constexpr const char* kQtDialogs[] = {"QFileDialog",   "QMessageBox", "QInputDialog",
                                      "QColorDialog",  "QFontDialog", "QProgressDialog",
                                      "QErrorMessage", "QWizard"};

bool IsQtDialog(const QObject* object) {
    for (const char* name : kQtDialogs)
        if (object->inherits(name))
            return true;
    return false;
}

void RecordTexts(QObject* object, bool isRoot, std::vector<RecordedProperty>& out) {
    if (!isRoot && object->objectName().startsWith(QLatin1StringView("qt_")))
        return;
    if (!isRoot && IsQtDialog(object)) {
        // A file dialog's type filters are the window's texts, not Qt's.
        if (const auto* files = qobject_cast<const QFileDialog*>(object))
            if (!IsIgnoredClass(object) && !files->nameFilters().isEmpty())
                out.push_back({object, kItems, files->nameFilters()});
        return;
    }
    if (!IsIgnoredClass(object) && !IsStandardButton(object)) {
        const QMetaObject* meta = object->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const int type = property.metaType().id();
            if ((type != QMetaType::QString && type != QMetaType::QStringList) ||
                !property.isReadable() || !property.isWritable() ||
                IsIgnoredProperty(object, property.name()))
                continue;
            QVariant value = property.read(object);
            if (!IsEmptyText(value))
                out.push_back({object, property.name(), std::move(value)});
        }
        // A list box's items are no property; they are recorded as its "items".
        if (const auto* list = qobject_cast<const QListWidget*>(object)) {
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items.append(list->item(i)->text());
            if (!items.isEmpty())
                out.push_back({object, kItems, items});
        }
    }
    for (QObject* child : object->children())
        RecordTexts(child, false, out);
}

// A window text in the domain; for "default", Qt's own texts that windows carry
// (a close button's "&Close") are found in the domains of Qt's texts after it.
QString TranslateWindowText(const QString& domain, const QString& text) {
    const QByteArray msgid = text.toUtf8();
    const QStringList domains =
        domain == kDefaultDomain ? Global().resourceDomains : QStringList{domain};
    for (const QString& each : domains)
        if (const std::optional<QString> translation = Lookup(each, msgid))
            return *translation;
    return text;
}

// Sets every recorded property to the translation of its untranslated text. All
// texts are recorded before any is set: setting one (a radio group's items) may
// change or rebuild others (its buttons), whose records then hold the texts they
// had before.
void ApplyTranslations(const std::vector<RecordedProperty>& properties, const QString& domain) {
    for (const RecordedProperty& entry : properties) {
        if (!entry.object)
            continue;
        if (entry.untranslated.metaType().id() != QMetaType::QStringList) {
            entry.object->setProperty(entry.property.constData(),
                                      TranslateWindowText(domain, entry.untranslated.toString()));
            continue;
        }
        QStringList items = entry.untranslated.toStringList();
        for (QString& item : items)
            item = TranslateWindowText(domain, item);
        // A radio group and a list box keep their selection when only the texts of
        // their items change.
        if (auto* group = qobject_cast<TRadioGroup*>(entry.object);
            group && entry.property == kItems)
            group->RenameItems(items);
        else if (auto* list = qobject_cast<QListWidget*>(entry.object);
                 list && entry.property == kItems)
            for (int i = 0; i < list->count() && i < items.size(); ++i)
                list->item(i)->setText(items[i]);
        else if (auto* files = qobject_cast<QFileDialog*>(entry.object);
                 files && entry.property == kItems) {
            const qsizetype selected = files->nameFilters().indexOf(files->selectedNameFilter());
            files->setNameFilters(items);
            if (selected >= 0 && selected < items.size())
                files->selectNameFilter(items[selected]);
        } else
            entry.object->setProperty(entry.property.constData(), items);
    }
}

} // namespace

QString DGettext(const QString& domain, const QString& msgid) {
    return Lookup(DomainOrDefault(domain), msgid.toUtf8()).value_or(msgid);
}

QString BuiltInText(const char* context, const char* text) {
    return LookupBuiltIn(context, text).value_or(QString::fromUtf8(text));
}

QString _(const QString& msgid) {
    return DGettext(kDefaultDomain, msgid);
}

QString _(const char* msgid) {
    return _(QString::fromUtf8(msgid));
}

void UseLanguage(const QString& code) {
    State& state = Global();
    state.language = code.isEmpty() ? EnvironmentLanguage()
                                    : QString::fromStdString(WithoutCodeset(code.toStdString()));
    state.languageSet = true;
    // Texts that Qt's dialogs take from the system rather than from a catalogue, such
    // as the file types of the file dialog, follow the program's language too.
    QLocale::setDefault(QLocale(state.language));
    state.catalogues.clear();
    // Loaded now, so that a damaged catalogue is reported when the language is
    // chosen, not in the middle of drawing a window.
    for (const QString& domain : QStringList(state.resourceDomains))
        Catalogue(domain);
    InstallTranslator();
}

QString GetCurrentLanguage() {
    return Global().language;
}

void AddDomainForResourceString(const QString& domain) {
    State& state = Global();
    if (!state.resourceDomains.contains(domain)) {
        state.resourceDomains.append(domain);
        Catalogue(domain);
    }
    if (!state.translator)
        InstallTranslator();
}

QStringList ResourceStringDomains() {
    return Global().resourceDomains;
}

void TP_GlobalIgnoreClass(const char* className) {
    Global().ignoredClasses.emplace_back(className);
}

void TP_GlobalIgnoreClassProperty(const char* className, const QString& propertyName) {
    Global().ignoredProperties.emplace_back(className, propertyName);
}

void TranslateComponent(QObject* component, const QString& domain) {
    if (component == nullptr)
        return;
    State& state = Global();
    if (state.records.contains(component)) {
        RetranslateComponent(component, domain);
        return;
    }
    ComponentRecord record;
    RecordTexts(component, true, record.properties);
    record.language = state.language;
    ApplyTranslations(record.properties, DomainOrDefault(domain));
    state.records.insert_or_assign(component, std::move(record));
    QObject::connect(component, &QObject::destroyed,
                     [component] { Global().records.erase(component); });
}

void RetranslateComponent(QObject* component, const QString& domain) {
    if (component == nullptr)
        return;
    State& state = Global();
    const auto found = state.records.find(component);
    if (found == state.records.end())
        throw ETranslationError("Component " + component->objectName().toStdString() +
                                " has not been translated");
    if (found->second.language == state.language)
        return;
    found->second.language = state.language;
    ApplyTranslations(found->second.properties, DomainOrDefault(domain));
}

void TranslateAddedChild(QObject* component, QObject* child, const QString& domain) {
    const auto found = Global().records.find(component);
    if (found == Global().records.end() || child == nullptr)
        return;
    std::vector<RecordedProperty> added;
    RecordTexts(child, false, added);
    ApplyTranslations(added, DomainOrDefault(domain));
    std::vector<RecordedProperty>& properties = found->second.properties;
    properties.insert(properties.end(), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
}

QStringList RecordedTexts(const QObject* component) {
    QStringList texts;
    const auto found = Global().records.find(component);
    if (found == Global().records.end())
        return texts;
    for (const RecordedProperty& entry : found->second.properties) {
        if (entry.untranslated.metaType().id() == QMetaType::QStringList)
            texts += entry.untranslated.toStringList();
        else
            texts.append(entry.untranslated.toString());
    }
    return texts;
}

QStringList GetListOfLanguages(const QString& domain) {
    QStringList languages;
    for (const QString& folder : CatalogueFolders()) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString lower = name.toLower();
            if (!languages.contains(lower) &&
                QFileInfo(dir.filePath(name + QStringLiteral("/LC_MESSAGES/") + domain + ".mo"))
                    .isFile())
                languages.append(lower);
        }
    }
    return languages;
}

QStringList CatalogueFolders() {
    const State& state = Global();
    if (state.folders)
        return *state.folders;
    // Next to the executable (the build tree), then the installed data folder found
    // from the executable's folder, so that an installation works wherever its root lies.
    const QString exeFolder = TApplication::ExeFolder();
    return {exeFolder + QStringLiteral("/locale"),
            QDir::cleanPath(exeFolder + QStringLiteral("/../" PYLOX_INSTALL_DATADIR "/locale"))};
}

void SetCatalogueFolders(const QStringList& folders) {
    State& state = Global();
    state.folders = folders;
    state.catalogues.clear();
    state.sourceCatalogues.clear();
}

void SetSourceLanguage(const QString& code) {
    State& state = Global();
    state.sourceLanguage = code;
    state.sourceCatalogues.clear();
}
