// Noise presets and the noise status (see NoisePresets.h).
#include "editor/NoisePresets.h"

#include <QtGlobal>

#include "editor/ZentrovaParams.h"
#include "engine/EngineBuffers.h"
#include "engine/ParametersFields.h"
#include "engine/noise/Noise.h"
#include "pipeline/PrecalcParams.h"

const char* const NoisePresets::kNameKeys[NoisePresets::kCount] = {
    "IDS_DEFAULT",
    "IDS_PORTRAIT",
    "IDS_ZV_NOISECOMBO_NIGHTSCENE",
    "IDS_ZV_NOISECOMBO_CAMERAPHONE",
    "IDS_ZV_NOISECOMBO_STRONGEST",
};

namespace {

QString LookUp(const StringLookup& lookup, const char* key) {
    const QString k = QString::fromLatin1(key);
    return lookup ? lookup(k) : k;
}

}  // namespace

NoisePresets::NoisePresets(const QString& bundleID, StringLookup lookup)
    : m_product(ProductDefines::productDefinesForBundleID(bundleID)) {
    qDebug("NoisePresets init");
    for (const char* key : kNameKeys) m_names.append(LookUp(lookup, key));
}

int NoisePresets::clampIndex(int index) {
    // The range of the record's noise preset number, 0..4: one per name.
    static const ZVField* const field = FindZVField("iPresetNumber");
    // The names are counted at compile time but the bounds come from the field table at run time.
    // A sixth name would also need a wider iPresetNumber range, or index 5 would be clamped to 4.
    static_assert(kCount == 5);
    return qBound(static_cast<int>(field->lo), index, static_cast<int>(field->hi));
}

NoisePresetsController::NoisePresetsController(const QString& bundleID, StringLookup lookup, QObject* parent)
    : QObject(parent), m_product(ProductDefines::productDefinesForBundleID(bundleID)), m_lookup(std::move(lookup)) {}

NoisePresetsController::~NoisePresetsController() { qDebug("NoisePresetsController::dealloc"); }

void NoisePresetsController::setFilterRecord(void* record) {
    m_filterRecord = record;
    _SetFilterRecord(record);
}

void NoisePresetsController::setCurrentPresetSource(std::function<ZentrovaParams*()> source) {
    m_currentPreset = std::move(source);
}

QString NoisePresetsController::text(const char* key) const { return LookUp(m_lookup, key); }

void NoisePresetsController::setPrecalcParams(const PrecalcParams* cache) {
    // Stored before the notification, because noisePresetChanged() reads the cache through
    // noiseAvailable().
    m_precalcParams = cache;
    noisePresetChanged(Sender::None);
}

void NoisePresetsController::noisePresetChanged(Sender sender) {
    ZentrovaParams* current = m_currentPreset ? m_currentPreset() : nullptr;
    qDebug("Noise selected = %d", m_selection);
    qDebug("Noise preset index from current preset = %d", current != nullptr ? current->noisePreset() : -1);
    // The argument is ignored; the call only emits the signal, so listeners read noiseAvailable()
    // again.
    setNoiseAvailable(false);
    updateAvailable(noiseAvailable(), current != nullptr && current->usesNoise());
    // NoisePopUp has the same value as PresetsPopUp, so it enters this branch too. Without a
    // current preset there is nothing to reset, but the status above is still updated.
    if (sender == Sender::PresetsPopUp && current != nullptr) {
        current->setNoiseStrength(0);
        current->setNoiseDetail(0);
    }
}

bool NoisePresetsController::noiseAvailable() const {
    if (m_precalcParams == nullptr) return false;
    if (m_product.SEGMENTED) return false;
    ZVFNParams p{};
    // With no ISO and no camera given, the selected preset is the only thing that varies the
    // sensitivity looked up below.
    p.iso = -1;
    p.cameraModel = nullptr;
    PrefillParams(&p, NoisePresets::clampIndex(m_selection));
    return m_precalcParams->noiseDetected(p.sensitivity);
}

void NoisePresetsController::setNoiseAvailable(bool) { Q_EMIT noiseAvailableChanged(); }

void NoisePresetsController::updateAvailable(bool available, bool /*enabled*/) {
    setNoiseStatus(text(available ? kDetectedKey : kNotDetectedKey));
}

void NoisePresetsController::setNoiseStatus(const QString& status) {
    // A null text means the status was never set. QString compares null and empty as equal, so
    // without the second test a first, empty status would be dropped without a signal.
    if (status == m_noiseStatus && !m_noiseStatus.isNull()) return;
    m_noiseStatus = status;
    Q_EMIT noiseStatusChanged();
}

void NoisePresetsController::setSelectionIndex(int index) {
    // Clamped before the comparison: setting 9 while 4 is selected changes nothing and emits
    // nothing. The status text is not touched here; noisePresetChanged() has to be called for
    // that.
    const int v = NoisePresets::clampIndex(index);
    if (v == m_selection) return;
    m_selection = v;
    Q_EMIT selectionIndexChanged();
}
