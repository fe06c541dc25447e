// The noise control's five noise presets and the line of text that says whether
// noise was detected in the image.
//
// The position in the list is the noise preset number a preset stores
// (ZentrovaParams::noisePreset, record field iPresetNumber) and the engine's
// noise parameters take (PrefillParams): 0 parameters from ISO and camera only,
// 1 portrait, 2 night scene, 3 camera phone, 4 strongest.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "editor/ProductDefines.h"

class PrecalcParams;
class ZentrovaParams;

// Text of a string-table key of the edition ("stringtable"); a key the table
// lacks shows as itself. A null lookup shows every key as itself.
using StringLookup = std::function<QString(const QString& key)>;

// The five names of the noise pop-up.
class NoisePresets {
public:
    static constexpr int kCount = 5;

    // The string-table keys, by position.
    static const char* const kNameKeys[kCount];

    NoisePresets(const QString& bundleID, StringLookup lookup = {});

    // The five names in position order.
    const QStringList& presetsArray() const { return m_names; }
    const ProductDefines& product() const { return m_product; }
    void setProduct(const ProductDefines& product) { m_product = product; }

    // A noise preset number as the engine may take it: clamped to 0..4.
    static int clampIndex(int index);

private:
    QStringList m_names;
    ProductDefines m_product;
};

// The pop-up's controller: holds the analysis cache of the current image (not
// owned; the window controller keeps it alive while it is set here) and sets the
// status text. Main thread only.
class NoisePresetsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString noiseStatus READ noiseStatus WRITE setNoiseStatus NOTIFY noiseStatusChanged)
    Q_PROPERTY(bool noiseAvailable READ noiseAvailable WRITE setNoiseAvailable NOTIFY noiseAvailableChanged)
    Q_PROPERTY(int selectionIndex READ selectionIndex WRITE setSelectionIndex NOTIFY selectionIndexChanged)
    Q_PROPERTY(int ISO READ ISO WRITE setISO)
    Q_PROPERTY(QString cameraModel READ cameraModel WRITE setCameraModel)

public:
    // Who reports a change of noise preset.
    enum class Sender {
        None,           // the controller itself (a new analysis cache) or no one
        PresetLibrary,  // a choice from the presets menu
        PresetsPopUp,   // the presets pop-up button: resets noise strength and detail
        Control,        // a control whose action it is
        // The window's noise pop-up reports as the library's pop-up button: using
        // it resets noise strength and detail, a choice from the presets menu
        // (PresetLibrary) does not.
        NoisePopUp = PresetsPopUp,
    };

    static constexpr const char* kDetectedKey = "IDS_ZV_STATICTEXT_NOISEDETECTED";
    static constexpr const char* kNotDetectedKey = "IDS_ZV_STATICTEXT_NOISENOTDETECTED";

    // Selection 0, no cache, ISO -1, no camera model, the status not yet set.
    explicit NoisePresetsController(const QString& bundleID, StringLookup lookup = {}, QObject* parent = nullptr);
    ~NoisePresetsController() override;

    // Where the current preset of the preset library is read (may answer null).
    void setCurrentPresetSource(std::function<ZentrovaParams*()> source);

    // Keeps the cache (null for none), then noisePresetChanged(Sender::None).
    void setPrecalcParams(const PrecalcParams* cache);
    const PrecalcParams* precalcParams() const { return m_precalcParams; }

    // Re-evaluates the status; a change from the presets pop-up also sets the
    // current preset's noise strength and detail to 0.
    void noisePresetChanged(Sender sender);

    // Whether the cache measured noise at the sensitivity the selected noise
    // preset gives an image of unknown ISO and camera. False without a cache and
    // in a segmented edition.
    bool noiseAvailable() const;
    // Changes nothing; announces noiseAvailable.
    void setNoiseAvailable(bool);
    // Sets the status text for `available`; `enabled` does not change it.
    void updateAvailable(bool available, bool enabled);

    QString noiseStatus() const { return m_noiseStatus; }
    void setNoiseStatus(const QString& status);

    // The pop-up's selected position (clamped to 0..4).
    int selectionIndex() const { return m_selection; }
    void setSelectionIndex(int index);

    int ISO() const { return m_iso; }
    void setISO(int iso) { m_iso = iso; }
    QString cameraModel() const { return m_cameraModel; }
    void setCameraModel(const QString& model) { m_cameraModel = model; }

    const ProductDefines& product() const { return m_product; }
    void setProduct(const ProductDefines& product) { m_product = product; }

    // Inside a filter host: keeps the host's record (borrowed; null for none) and
    // hands it to the engine, which from then on takes its work buffers from the
    // host's buffer procedures.
    void setFilterRecord(void* record);
    void* filterRecord() const { return m_filterRecord; }

Q_SIGNALS:
    void noiseStatusChanged();
    void noiseAvailableChanged();
    void selectionIndexChanged();

private:
    QString text(const char* key) const;

    QString m_noiseStatus;
    int m_iso = -1;
    QString m_cameraModel;
    const PrecalcParams* m_precalcParams = nullptr;
    ProductDefines m_product;
    StringLookup m_lookup;
    std::function<ZentrovaParams*()> m_currentPreset;
    int m_selection = 0;
    void* m_filterRecord = nullptr;
};
