// The editor's preset library: see Presets.h.
#include "editor/Presets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>

#include "editor/PresetFile.h"
#include "editor/PresetsController.h"
#include "editor/ZentrovaParams.h"
#include "platform/Resources.h"

// Fills a PresetsController with presets from the bundled system file and the user's file, and
// writes the editable ones back. load reads both files, the editing methods change the
// controller's list, and save rebuilds the whole user document from that list. Settings that match
// no listed preset are held by a single custom preset, which is swapped in and out as the
// selection changes. Three flags guard that swap: one says it exists, one that it is being added
// or removed, one that it may not be added now. takeUid hands out the uids that keep listed
// presets apart.
Q_LOGGING_CATEGORY(lcPresets, "orcada.presets", QtInfoMsg)

namespace {

const QString kUserFileName = QStringLiteral("UserPresets.xml");
const QString kDamagedSuffix = QStringLiteral(".damaged");

QString SupportFolder(const QString& edition) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrelon/") +
           edition;
}

std::shared_ptr<ZentrovaParams> Shared(std::unique_ptr<ZentrovaParams> p) { return std::shared_ptr<ZentrovaParams>(std::move(p)); }

bool HasName(const PresetsController& c, const QString& name) {
    return std::any_of(c.content().begin(), c.content().end(), [&](const auto& p) { return p->name() == name; });
}

}  // namespace

// Registers itself with the controller, so the two point at each other until the destructor undoes
// it. A null controller is accepted.
Presets::Presets(const ProductDefines& product, PresetsController* controller, Build build, QObject* parent)
    : QObject(parent), m_controller(controller), m_product(product), m_build(build) {
    qCDebug(lcPresets) << "Presets init";
    if (m_controller) m_controller->setPresets(this);
}

Presets::~Presets() {
    // Nothing is written here: the user file changes only through save().
    qCDebug(lcPresets) << "Presets destroyed";
    // Cleared only while the controller still points here, so a library registered later is not
    // detached by the end of an older one.
    if (m_controller && m_controller->presets() == this) m_controller->setPresets(nullptr);
}

void Presets::setTextLookup(TextLookup lookup) { m_text = std::move(lookup); }

void Presets::setPluginDidLoad() {
    qCDebug(lcPresets) << "Plug-in is loaded.";
    m_pluginDidLoad = true;
}

// The first listener stays; later calls are ignored.
void Presets::setNoisePresetListener(std::function<void(Presets*)> listener) {
    if (!m_noisePresetListener) m_noisePresetListener = std::move(listener);
}

QString Presets::customName() const {
    const QString key = QStringLiteral("IDS_CUSTOM");
    if (!m_text) return key;
    const QString text = m_text(key);
    return text.isEmpty() ? key : text;
}

// The first product flag that is set picks the folder, and the shared one serves when none is.
// Asking for the path also creates the folder; the path is returned even if that fails, leaving
// the later read or write to report it.
QString Presets::pathForDataFile() const {
    QString edition = QStringLiteral("Zentrova Shared");
    if (m_product.isLUMETRA)
        edition = QStringLiteral("Lumetra");
    else if (m_product.isBRIVANE)
        edition = QStringLiteral("Brivane");
    else if (m_product.isORCADA)
        edition = QStringLiteral("Orcada");
    const QString folder = SupportFolder(edition);
    if (!QFileInfo(folder).isDir()) QDir().mkpath(folder);
    return folder + QLatin1Char('/') + kUserFileName;
}

// Unlike pathForDataFile this creates nothing: load only looks here for a file to carry over.
QString Presets::pathForOldDataFile() const {
    return SupportFolder(QStringLiteral("Zentrova Photoshop Plug-in")) + QLatin1Char('/') + kUserFileName;
}

QString Presets::pathForSystemPresets() const {
    return ResourcePath(m_product.bundleID, QStringLiteral("SystemPresets"), QStringLiteral("xml"));
}

void Presets::refuse(const QString& message) {
    qCWarning(lcPresets).noquote() << "Preset file refused:" << message;
    // PresetTransfer::importFiles compares the length of this list before and after an import, so
    // a refusal must add its message before the import returns.
    m_refusals.append(message);
    Q_EMIT fileRefused(message);
}

// --- Uids ----------------------------------------------------------------------

bool Presets::uidTaken(int uid, const ZentrovaParams* except) const {
    if (!m_controller) return false;
    return std::any_of(m_controller->content().begin(), m_controller->content().end(),
                       [&](const auto& p) { return p.get() != except && p->uid() == uid; });
}

int Presets::takeUid() {
    // Above every editable preset's uid (those are the ones saved), and held by no
    // listed preset at all.
    int uid = std::max(m_index, 1);
    if (m_controller)
        for (const auto& p : m_controller->content())
            if (!p->readOnly() && p->uid() >= uid) uid = p->uid() + 1;
    while (uidTaken(uid, nullptr)) ++uid;
    m_index = uid + 1;
    return uid;
}

int Presets::getPresetUidFromPresetButtonTag(int tag) const { return presetUidForButton(tag, m_presetsMode); }

// Each page holds a block of uids. For ORCADA, page 2 and tag 3 give 300 + 16 + 3 = 319. For the
// others page 4 starts 8 above page 3, so tag 3 gives 303 on page 3 and 311 on page 4; an unlisted
// page returns the tag itself.
int Presets::presetUidForButton(int tag, int page) const {
    const int m = page;
    if (m_product.isORCADA) return 300 + 8 * m + tag;
    switch (m) {
        case 1: return 100 + tag;
        case 2: return 200 + tag;
        case 3: return 300 + tag;
        case 4: return 308 + tag;
        default: return tag;
    }
}

// --- Loading -------------------------------------------------------------------

std::vector<std::shared_ptr<ZentrovaParams>> Presets::loadSystemPresets() {
    std::vector<std::shared_ptr<ZentrovaParams>> list;
    // Cleared before any early return, so a missing or refused file leaves no profile name from an
    // earlier load.
    m_selectedProfileName.reset();
    m_systemPresets = QDomDocument();
    const QString path = pathForSystemPresets();
    if (path.isEmpty()) return list;  // the edition ships none
    QString error;
    auto doc = ReadPresetDocument(path, &error);
    if (!doc) {
        refuse(error);
        return list;
    }
    if (doc->hasSelectedProfile) m_selectedProfileName = doc->selectedProfile;
    for (QDomElement& e : doc->profiles) {
        auto preset = Shared(PresetFromElement(e));
        // A named preset already in the controller is dropped, so a repeated load does not offer
        // it again; nameless ones are kept. The controller is used unchecked here because load has
        // already tested it.
        const bool keep = preset->name().isEmpty() || m_controller->isEmpty() || !HasName(*m_controller, preset->name());
        if (!keep) continue;
        // Works on a copy that is put back whole, with what this product does not support
        // disabled.
        ParametersZV p(preset->params());
        p.DisableUnsupported(m_product.getPresetsType());
        preset->setParams(p);
        preset->markRead();
        list.push_back(std::move(preset));
    }
    m_systemPresets = doc->document;
    qCDebug(lcPresets) << "Selected profile =" << m_selectedProfileName.value_or(QString());
    return list;
}

void Presets::load(const std::optional<QString>& forcedName) {
    if (!m_controller) return;
    // No selection yet is taken to mean nothing was loaded. A later load leaves the list alone and
    // only reads the system file again and sets the selection.
    const bool firstLoad = !m_controller->hasSelection();
    // Off while presets are added, so the selection is set by name below; both exits past this
    // point must turn it back on.
    m_controller->setSelectsInsertedObjects(false);

    auto list = loadSystemPresets();

    const QString userPath = pathForDataFile();
    // The old file is copied only when there is no new one, so it cannot overwrite newer presets.
    // If the copy fails, the import below finds no file and the system presets stand alone.
    if (!QFileInfo::exists(userPath) && QFileInfo::exists(pathForOldDataFile())) {
        if (!QFile::copy(pathForOldDataFile(), userPath))
            qCWarning(lcPresets).noquote() << "Could not copy" << pathForOldDataFile() << "to" << userPath;
    }

    if (firstLoad) {
        m_doNotObserve = true;
        for (auto& p : list) m_controller->addObject(p);
        // Runs after the system presets are in, so a user preset with the same name meets the
        // listed one instead of adding a second. With true, the user file's selected profile
        // replaces the system file's.
        importUserPresets(userPath, true);
        m_doNotObserve = false;
    }

    // A copy, so changes to the controller's list while a selection is being set cannot upset the
    // loops.
    const std::vector<std::shared_ptr<ZentrovaParams>> content = m_controller->content();
    if (m_build == Build::StandAlone && forcedName) {
        bool found = false;
        for (const auto& p : content) {
            ++m_index;
            // There is no break: m_index counts the whole list, and of several presets with this
            // name the last is selected.
            if (p->name() == *forcedName) {
                m_controller->setSelection(p.get());
                qCDebug(lcPresets).noquote() << "Forced Preset '" + *forcedName + "' selected";
                found = true;
            }
        }
        if (found) {
            m_controller->setSelectsInsertedObjects(true);
            return;
        }
    }
    for (const auto& p : content) {
        // takeUid uses m_index only as a lower bound, so counting too far skips numbers but cannot
        // produce a duplicate.
        ++m_index;
        if (m_selectedProfileName && p->name() == *m_selectedProfileName) m_controller->setSelection(p.get());
    }
    m_controller->setSelectsInsertedObjects(true);
}

bool Presets::importUserPresets(const QString& path, bool getSelectedPreset) {
    if (!m_controller || !QFileInfo::exists(path)) return false;
    QString error;
    auto doc = ReadPresetDocument(path, &error);
    if (doc && doc->profiles.empty() && doc->document.documentElement().tagName() != QStringLiteral("profiles")) {
        // Well-formed, but some other XML file: refused rather than taken as an
        // empty preset file.
        error = path + QStringLiteral(": not a preset file");
        doc.reset();
    }
    // Two things depend on this: a damaged user file is copied aside, and a good one is not
    // written again straight after being read.
    const bool isUserFile = QFileInfo(path).absoluteFilePath() == QFileInfo(pathForDataFile()).absoluteFilePath();
    if (!doc) {
        refuse(error);
        if (isUserFile) {
            // Kept aside, so that the next save does not lose what the file held.
            const QString aside = path + kDamagedSuffix;
            // QFile::copy does not overwrite, so an older copy has to go first.
            QFile::remove(aside);
            QFile::copy(path, aside);
        }
        return false;
    }
    if (getSelectedPreset && doc->hasSelectedProfile) m_selectedProfileName = doc->selectedProfile;

    // Remembered rather than simply cleared at the end, because load calls this with the flag
    // already up and needs it to stay up.
    const bool wasBulk = m_doNotObserve;
    m_doNotObserve = true;
    for (QDomElement& e : doc->profiles) {
        auto preset = Shared(PresetFromElement(e));
        if (preset->name().isEmpty()) continue;
        bool named = false;
        // A name already listed adds no entry. An editable preset takes the imported values and
        // keeps its place and uid; a read-only one is left as it is.
        for (const auto& listed : m_controller->content()) {
            if (listed->name() != preset->name()) continue;
            named = true;
            if (!listed->readOnly()) listed->setParams(*preset->params());
        }
        if (named) continue;
        ParametersZV p(preset->params());
        p.DisableUnsupported(m_product.getPresetsType());
        preset->setParams(p);
        preset->markRead();
        // Asked before addObject, so the preset cannot clash with itself and nothing has to be
        // excepted.
        if (uidTaken(preset->uid(), nullptr)) {
            // Saved by a session that handed out the same uid twice: give it a
            // free one, in its element too, so the next save keeps them apart.
            preset->setUid(takeUid());
            // A QDomElement is a handle to a shared node, so the uid set through this copy reaches
            // the preset's own element.
            QDomElement element = preset->element();
            SetPresetIntValue(element, QStringLiteral("uid"), preset->uid());
        }
        m_controller->addObject(preset);
    }
    // Presets from another file exist only in memory until this writes them to the user file.
    if (!isUserFile) save();
    m_doNotObserve = wasBulk;
    return true;
}

// --- Saving --------------------------------------------------------------------

bool Presets::save() {
    if (!m_controller) return false;
    // The document is kept between saves; only its root's children are rebuilt, from the
    // controller's list.
    if (m_userPresets.isNull() || m_userPresets.documentElement().isNull()) m_userPresets = NewPresetDocument();
    QDomElement root = m_userPresets.documentElement();
    // Called before the list is walked, since current() loads the presets when the controller is
    // empty.
    ZentrovaParams* selected = current();
    root.setAttribute(QStringLiteral("selectedprofile"), selected ? selected->name() : QString());
    while (!root.firstChild().isNull()) root.removeChild(root.firstChild());
    for (const auto& p : m_controller->content()) {
        // Read-only presets stay out of the user file, so it holds only what the user can edit.
        if (p->readOnly()) continue;
        const QDomElement e = ElementWithSettings(*p);
        if (e.isNull()) continue;
        // A node belongs to its own document. importNode makes a deep copy owned by m_userPresets,
        // so the preset keeps its element and the next save can clear the root freely.
        root.appendChild(m_userPresets.importNode(e, true));
        qCDebug(lcPresets) << "aPreset" << p->name();
    }
    return writeUserPresets();
}

bool Presets::writeUserPresets() {
    QString error;
    if (WritePresetDocument(m_userPresets, pathForDataFile(), &error)) return true;
    qCWarning(lcPresets).noquote() << "Could not write document out..." << error;
    Q_EMIT writeFailed(error);
    return false;
}

// --- Presets -------------------------------------------------------------------

ZentrovaParams* Presets::current() {
    if (!m_controller) return nullptr;
    // Loading waits until a preset is first asked for. With the next line, a controller that has
    // presets also has a selection; the pointer returned belongs to the controller's list.
    if (m_controller->isEmpty()) load(std::nullopt);
    if (!m_controller->hasSelection()) m_controller->setSelectionIndex(0);
    return m_controller->selection();
}

ZentrovaParams* Presets::defaultParams() {
    if (!m_controller) return nullptr;
    if (m_controller->isEmpty()) load(std::nullopt);
    // The name comes from the last load: the user file's if it gave one, otherwise the system
    // file's.
    if (!m_selectedProfileName) return nullptr;
    for (const auto& p : m_controller->content())
        if (p->name() == *m_selectedProfileName) return p.get();
    return nullptr;
}

void Presets::addPreset(const QString& name, const QString& description) {
    ZentrovaParams* c = current();
    if (!c) return;
    ParametersZV r;
    // At a strength of 150 the copy is made with 50 and then stands at 100; at 100 it is made with
    // 0. The new preset thus starts at 100 whatever the strength was.
    r.CopyWithUberStrength(c->params(), c->params()->iUber - 100);
    r.iUber = 100;
    auto p = std::make_shared<ZentrovaParams>(r);
    p->setName(name);
    p->setDescription(description);
    p->setUid(takeUid());
    p->setElement(c->element());
    p->setPresetVersion(kPresetVersion);
    m_controller->addObject(p);
    // Only after the edited values are in the new preset may the old one be restored, or the edits
    // would be lost.
    RestoreFromXMLFile(*c);
    p->setUpdated();
    save();
}

void Presets::updatePreset(const QString& name, const QString& description) {
    ZentrovaParams* c = current();
    if (!c) return;
    // Changes the selected preset in place, so it keeps its uid, and save then writes it with its
    // present settings.
    c->setName(name);
    c->setDescription(description);
    c->setUpdated();
    save();
}

void Presets::loadMatchingToParams(const ParametersZV& params) {
    load(std::nullopt);
    if (!m_controller) return;
    // Counts positions from 1: a match on the third preset leaves 3, and no match among four
    // leaves 5, from where takeUid starts searching.
    m_index = 1;
    ParametersZV t;
    // The same call addPreset makes before storing, so the wanted and the stored values are
    // compared in the same form.
    t.CopyWithUberStrength(&params, params.iUber - 100);
    for (const auto& p : m_controller->content()) {
        const ParametersZV candidate(p->params());
        if (candidate.IsEqual(&t)) {
            m_controller->setSelection(p.get());
            return;
        }
        ++m_index;
    }
    // Set before the preset is added and selected, because addCustomPreset returns at once while
    // it is up.
    m_hasCustomPreset = true;
    auto k = Shared(ZentrovaParams::likeCustom(params));
    k->setUber(params.iUber);
    // Read-only, so save leaves it out, unlike the editable one made by addCustomPreset.
    k->setReadOnly(true);
    k->setName(customName());
    k->setUid(takeUid());
    replaceCustomPreset(k);
    m_controller->addObject(k);
    m_controller->setSelection(k.get());
    qCDebug(lcPresets) << "Custom preset is added.";
}

// --- The custom preset ---------------------------------------------------------

void Presets::replaceCustomPreset(std::shared_ptr<ZentrovaParams> preset) {
    // Keeps at most one custom preset in the controller: the former one is removed, and the caller
    // adds the new one afterwards. Passing the preset already held removes nothing.
    if (m_customPreset && m_customPreset != preset) m_controller->removeObject(m_customPreset.get());
    m_customPreset = std::move(preset);
}

void Presets::addCustomPreset() {
    if (!m_pluginDidLoad || m_customPresetIsAddingOrRemoving || m_cantAddCustomPreset || m_hasCustomPreset) return;
    // Raised before current(), which may load and select presets, so that a nested call to this
    // method or to removeCustomPreset turns back.
    m_customPresetIsAddingOrRemoving = true;
    ZentrovaParams* c = current();
    // A read-only preset cannot keep edits, so they move to an editable custom preset and the
    // original is restored. An editable selection needs no custom one.
    if (c && c->readOnly()) {
        m_hasCustomPreset = true;
        auto k = Shared(ZentrovaParams::likeCustom(*c->params()));
        // The strength must be read before the next line resets it: with 130 on the selected
        // preset, the custom one gets 130 and the selected one goes back to 100.
        k->setUber(c->uber());
        c->setUber(100);
        k->setAutoExposure(c->autoExposure());
        k->setReadOnly(false);
        k->setName(customName());
        k->setUid(takeUid());
        k->setElement(c->element());
        replaceCustomPreset(k);
        m_controller->addObject(k);
        RestoreFromXMLFile(*c);
        qCDebug(lcPresets) << "Custom preset is added.";
    } else if (c) {
        c->setAutoExposure(c->autoExposure());
    }
    m_customPresetIsAddingOrRemoving = false;
}

// The answer says whether `observer` was attached, not whether something was removed;
// selectPresetInController uses it to decide whether a replacement gets selected.
bool Presets::removeCustomPreset(QObject* observer) {
    if (!m_pluginDidLoad || m_customPresetIsAddingOrRemoving || !m_hasCustomPreset) return false;
    m_customPresetIsAddingOrRemoving = true;
    bool answer = false;
    if (observer && m_customPreset && m_customPreset->isObserved()) {
        // Disconnected before the removal, so the observer hears nothing from a preset on its way
        // out.
        QObject::disconnect(m_customPreset.get(), &ZentrovaParams::updatePreviewChanged, observer, nullptr);
        m_customPreset->setIsObserved(false);
        answer = true;
    }
    m_hasCustomPreset = false;
    // m_customPreset still shares ownership here, so the preset lives until the controller has let
    // go of it.
    if (m_customPreset) m_controller->removeObject(m_customPreset.get());
    m_customPreset.reset();
    qCDebug(lcPresets) << "Custom preset is removed.";
    m_customPresetIsAddingOrRemoving = false;
    return answer;
}

void Presets::stopObservingCustomPreset(QObject* observer) {
    // Detaches the observer but leaves the preset listed. A later removeCustomPreset then answers
    // false, because nothing is observed any more.
    if (!m_hasCustomPreset || !observer || !m_customPreset || !m_customPreset->isObserved()) return;
    QObject::disconnect(m_customPreset.get(), &ZentrovaParams::updatePreviewChanged, observer, nullptr);
    m_customPreset->setIsObserved(false);
}

void Presets::selectPresetInController(const ZentrovaParams& preset, QObject* observer) {
    if (!m_controller) return;
    // The old custom preset goes first, so the search by name below does not find it.
    const bool wasObserved = removeCustomPreset(observer);
    bool found = false;
    for (const auto& p : m_controller->content()) {
        if (p->name() != preset.name()) continue;
        m_controller->setSelection(p.get());
        found = true;
    }
    // removeCustomPreset declines before the plug-in has loaded or during another swap; a custom
    // preset still present then is kept and no second one is made.
    if (!found && !m_hasCustomPreset) {
        m_customPresetIsAddingOrRemoving = true;
        ZentrovaParams* c = current();
        auto k = Shared(ZentrovaParams::likeCustom(*preset.params()));
        k->setReadOnly(true);
        k->setName(customName());
        k->setUid(takeUid());
        if (c) k->setElement(c->element());
        replaceCustomPreset(k);
        m_controller->addObject(k);
        qCDebug(lcPresets) << "Custom preset is added.";
        m_hasCustomPreset = true;
        // Selected only if the one it replaces was being observed; otherwise the selection stays
        // where it was.
        if (wasObserved) m_controller->setSelection(k.get());
        m_customPresetIsAddingOrRemoving = false;
    }
}

// --- The presets menu ----------------------------------------------------------

std::vector<Presets::MenuEntry> Presets::menuNeedsUpdate() {
    std::vector<MenuEntry> menu;
    if (!m_controller) return menu;
    m_doNotObserve = true;
    // Remembered and set again at the end, so building the menu does not move the selection.
    const ZentrovaParams* selected = m_controller->selection();
    const auto arranged = m_controller->arrangedObjects();
    bool userSeparator = false;
    bool versionSeparator = false;
    for (size_t i = 0; i < arranged.size(); ++i) {
        const ZentrovaParams& p = *arranged[i];
        // Each separator appears at most once, before the first preset that calls for it. Two
        // read-only presets followed by two editable ones of the same version give tags 0, 1, -1,
        // 2, 3, where -1 is the separator.
        if (!userSeparator && (!p.readOnly() || p.custom())) {
            menu.push_back({true, {}, -1, false});
            userSeparator = true;
        }
        if (!versionSeparator && !p.readOnly() && p.isDifferentVersion()) {
            menu.push_back({true, {}, -1, false});
            versionSeparator = true;
        }
        // The tag is the index in arrangedObjects, and selectPreset looks it up there again, so a
        // menu is valid only while that order stands.
        menu.push_back({false, p.name(), static_cast<int>(i), &p == selected});
    }
    m_doNotObserve = false;
    if (selected)
        m_controller->setSelection(selected);
    else
        m_controller->setSelectionIndex(0);
    return menu;
}

QString Presets::selectPreset(int tag) {
    // While the flag is up addCustomPreset returns at once, so restoring and selecting a preset
    // here cannot create a custom one. The earlier value is put back at the end in case a caller
    // had already set it.
    const bool couldAdd = m_cantAddCustomPreset;
    m_cantAddCustomPreset = true;
    QString name;
    if (m_controller) {
        const auto arranged = m_controller->arrangedObjects();
        // A tag outside the list, such as a separator's -1, selects nothing and gives an empty
        // name; the listener is told all the same.
        if (tag >= 0 && static_cast<size_t>(tag) < arranged.size()) {
            const auto& p = arranged[static_cast<size_t>(tag)];
            // Restored before it is selected, so the selection arrives with the stored settings
            // and not with leftover edits.
            RestoreFromXMLFile(*p);
            m_controller->setSelection(p.get());
            name = p->name();
            qCDebug(lcPresets) << "new selected item is =" << name << "selection index =" << m_controller->selectionIndex();
        }
    }
    if (m_noisePresetListener) m_noisePresetListener(this);
    m_cantAddCustomPreset = couldAdd;
    return name;
}
