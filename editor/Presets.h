// The editor's preset library: the edition's built-in presets (read-only, from the
// resource "SystemPresets.xml"), the user's presets ("UserPresets.xml" in the
// edition's data folder), presets imported from other files, at most one temporary
// custom preset, the presets menu as data, selection by name, by a forced name and
// by a parameter record, and the preset buttons' uids.
//
// The list and its selection live in a PresetsController (not owned); the library
// fills it and changes its selection.
//
// Files. The user file lives in
//   <GenericDataLocation>/Kestrelon/<edition folder>/UserPresets.xml
// (Lumetra, Brivane or Orcada by edition, "Zentrova Shared" otherwise); the folder
// is made when missing. An older user file in
//   <GenericDataLocation>/Kestrelon/Zentrova Photoshop Plug-in/UserPresets.xml
// is copied there on the first start that finds no user file.
//
// Saving happens only when asked: save() after OK, New, Update, removing a preset
// and importing another file. Destroying the library writes nothing, so a Cancel
// leaves the user file as it was. Writing is atomic (QSaveFile): a failure leaves
// the previous file and reports writeFailed().
//
// Bad files. A file that is damaged, too large, carries a document type
// declaration or is some other XML (no preset and a root other than "profiles") is
// refused with a message that names it (fileRefused(), and
// refusals()); the presets already listed stay as they are. A refused user file is
// first kept beside itself as "UserPresets.xml.damaged", so the next save cannot
// lose what it held.
//
// Uids. Built-in presets carry the uid of their file, user presets the uid they
// were saved with. A preset made while the program runs takes the next free uid
// above every editable preset's uid, so uids saved in one session never collide
// with uids handed out in a later one; a user preset read with a uid another
// listed preset already holds is given a free one.
//
// Main thread only.
#pragma once

#include <QDomDocument>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "editor/ProductDefines.h"
#include "engine/Zentrova.h"

class PresetsController;
class ZentrovaParams;

class Presets : public QObject {
    Q_OBJECT

public:
    // The stand-alone application honours a preset name forced on its command
    // line; the host plug-in's bundle ignores it.
    enum class Build { StandAlone, Bundle };

    // A string-table lookup; a key the table lacks answers the key itself.
    using TextLookup = std::function<QString(const QString& key)>;

    // One line of the presets menu.
    struct MenuEntry {
        bool separator = false;
        QString title;         // the preset's name
        int tag = -1;          // its place in the arranged order
        bool checked = false;  // the selected preset
    };

    Presets(const ProductDefines& product, PresetsController* controller, Build build = Build::StandAlone,
            QObject* parent = nullptr);
    ~Presets() override;

    PresetsController* controller() const { return m_controller; }
    const ProductDefines& product() const { return m_product; }
    void setTextLookup(TextLookup lookup);

    int presetsMode() const { return m_presetsMode; }
    void setPresetsMode(int page) { m_presetsMode = page; }
    int numPresetsModes() const { return m_numPresetsModes; }
    void setNumPresetsModes(int pages) { m_numPresetsModes = pages; }

    // The editor window is up: from now on edits may add a custom preset and
    // selection changes may remove it.
    void setPluginDidLoad();
    bool pluginDidLoad() const { return m_pluginDidLoad; }
    // Set while the library changes the list in bulk; observers of the list ignore
    // its notifications meanwhile.
    bool bDoNotObserve() const { return m_doNotObserve; }
    bool hasCustomPreset() const { return m_hasCustomPreset; }
    ZentrovaParams* customPreset() const { return m_customPreset.get(); }

    // Told of every choice from the menu (the noise presets follow it). Only the
    // first listener set is kept.
    void setNoisePresetListener(std::function<void(Presets*)> listener);

    // The user file, its folder made when missing; and the older user file.
    QString pathForDataFile() const;
    QString pathForOldDataFile() const;
    // The built-in presets file of the edition (empty when it has none).
    QString pathForSystemPresets() const;

    // --- Loading and saving -------------------------------------------------
    // Loads the built-in presets, then (on the first load) the user's, and
    // selects: the preset named `forcedName` (stand-alone build), else the one the
    // files name as selected. Later loads re-read the built-in file's selected name
    // and select again without adding anything.
    void load(const std::optional<QString>& forcedName = std::nullopt);
    // Merges the presets of a file (see the class comment); with
    // getSelectedPreset the file's selected name is taken too. Saves afterwards,
    // except when the file is the user file itself. False when the file is
    // missing or refused.
    bool importUserPresets(const QString& path, bool getSelectedPreset);
    // Writes every editable preset to the user file. False on failure.
    bool save();
    // Selects the preset whose settings equal `params` with its own master
    // strength applied; without one, adds a read-only custom preset holding them.
    void loadMatchingToParams(const ParametersZV& params);

    // --- Presets ---------------------------------------------------------------
    // The selected preset (loading first when the list is empty, selecting the
    // first arranged one when nothing is selected); null for an empty list.
    ZentrovaParams* current();
    // The preset the files name as selected, or null.
    ZentrovaParams* defaultParams();
    // A new user preset with the values the current one shows, which returns to
    // its stored settings. Saves.
    void addPreset(const QString& name, const QString& description);
    // Renames the current preset and saves it.
    void updatePreset(const QString& name, const QString& description);
    // The uid that preset button `tag` of the shown page selects.
    int getPresetUidFromPresetButtonTag(int tag) const;
    // The uid that preset button `tag` selects on page `page`.
    int presetUidForButton(int tag, int page) const;

    // --- The custom preset -----------------------------------------------------
    // Called on every change of the current preset: a changed built-in preset
    // hands its change to a new custom preset and returns to its stored settings.
    void addCustomPreset();
    // Called on every selection change: takes the custom preset out of the list.
    // With an observer that watches it, disconnects that observer first and
    // answers true.
    bool removeCustomPreset(QObject* observer = nullptr);
    void stopObservingCustomPreset(QObject* observer);
    // Shows a preset's settings (multi-file editing): selects the preset of that
    // name, or adds a read-only custom preset holding them.
    void selectPresetInController(const ZentrovaParams& preset, QObject* observer = nullptr);

    // --- The presets menu ------------------------------------------------------
    // The menu as it stands when it opens: the arranged presets, a separator
    // before the first editable or custom preset and another before the first
    // editable preset of another version. Selects the first preset when none is.
    std::vector<MenuEntry> menuNeedsUpdate();
    // Chooses the arranged preset at `tag`: it drops unsaved changes and becomes
    // the selection (no custom preset is made meanwhile). Answers its name, or an
    // empty string for a tag outside the list; the noise-preset listener is told
    // in both cases.
    QString selectPreset(int tag);

    // Files refused so far, each message naming its file.
    const QStringList& refusals() const { return m_refusals; }

Q_SIGNALS:
    void fileRefused(const QString& message);
    void writeFailed(const QString& message);

private:
    bool writeUserPresets();
    std::vector<std::shared_ptr<ZentrovaParams>> loadSystemPresets();
    int takeUid();
    bool uidTaken(int uid, const ZentrovaParams* except) const;
    void refuse(const QString& message);
    QString customName() const;
    void replaceCustomPreset(std::shared_ptr<ZentrovaParams> preset);

    PresetsController* m_controller = nullptr;
    QDomDocument m_userPresets;
    QDomDocument m_systemPresets;
    std::optional<QString> m_selectedProfileName;
    int m_index = 1;
    bool m_pluginDidLoad = false;
    bool m_hasCustomPreset = false;
    bool m_customPresetIsAddingOrRemoving = false;
    bool m_cantAddCustomPreset = false;
    std::shared_ptr<ZentrovaParams> m_customPreset;
    std::function<void(Presets*)> m_noisePresetListener;
    bool m_doNotObserve = false;
    ProductDefines m_product;
    Build m_build;
    int m_numPresetsModes = 0;
    int m_presetsMode = 0;
    TextLookup m_text;
    QStringList m_refusals;
};
