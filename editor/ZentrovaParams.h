// One preset as the editor's controls see it: an owned ParametersZV record shown
// as Qt properties in the units of the controls (on/off switches, integer
// strengths in slider scale, percentages for the float scales, modes stored
// shifted), with the preset's identity (name, description, uid, flags, format
// version, its XML element) and the master strength slider ("uber", 100 =
// neutral).
//
// Every correction key is listed once, in ORCADA_CORRECTION_KEYS below: the
// properties, their getters, setters and change signals and the table that ties
// each key to its row of the record's field table (engine/ParametersFields.h) are
// all derived from that list. Ranges are read from the field table, never
// repeated here.
//
// Change announcements are synchronous. A key's change signal fires once for
// each call that really changes what its getter answers (a master-strength move
// changes what every strength key answers, so those fire too), and every
// correction key's change also emits updatePreviewChanged() once per call. Three
// announcements fire even without a change, because bound views rely on them:
// setAutoCorrect() always announces autoCorrect (and so updatePreview), and it
// always announces the three exposure-level radio keys autoCorrect0..2.
// keyChanged(key) accompanies every per-key signal, for observers that watch all
// keys at once.
//
// Setters clamp to the field's range: a value outside it is stored as the
// nearest value the field allows (the record itself never clamps).
//
// Master strength: the strength that acts on the record's values is the record's
// iUber - 100. uber() is the slider position only. A strength setter first bakes
// the acting strength into every strength value (CopyWithUberStrength), sets the
// record's iUber to 100 and remembers the slider's place, so the value the user
// sets is taken literally; later slider moves are mapped around that place by
// GetUberWithOffset().
//
// Not thread-safe: the main thread changes it; the preview copies the record.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "engine/Zentrova.h"

// X(family, type, key, Key, field, unit):
//   family  OnOff: the getter answers whether the field is non-zero; the setter
//                  stores 0/1 (one byte for the f-prefixed flags).
//           Strength: the getter answers the value as it acts under the master
//                  strength (GetUberValue of the field's name), the setter bakes
//                  the master strength and then stores.
//           Exposure: a Strength that also switches automatic exposure off.
//           Value: the field as it is. Shift1 / Shift2: stored as value + 1 / + 2.
//   unit    Int: as stored. Percent: the float times 100, truncated (single
//           precision). PercentD: the same in double precision.
#define ORCADA_CORRECTION_KEYS(X)                                                \
    X(OnOff, bool, usesTint, UsesTint, bTint, Int)                               \
    X(OnOff, bool, usesExposure, UsesExposure, bExposure, Int)                   \
    X(OnOff, bool, usesContrast, UsesContrast, bContrast, Int)                   \
    X(OnOff, bool, usesVibrancy, UsesVibrancy, bTCC, Int)                        \
    X(OnOff, bool, usesFidelity, UsesFidelity, bDCF, Int)                        \
    X(OnOff, bool, usesSharpening, UsesSharpening, bSharpen, Int)                \
    X(OnOff, bool, usesNoise, UsesNoise, bNoiseRemoval, Int)                     \
    X(OnOff, bool, usesSkinTone, UsesSkinTone, bSkinToneCorr, Int)               \
    X(OnOff, bool, usesLightDiffusion, UsesLightDiffusion, bLightDiffusion, Int) \
    X(OnOff, bool, autoRedEye, AutoRedEye, eRedEye, Int)                         \
    X(OnOff, bool, usesSkinDepth, UsesSkinDepth, fSkinDepth, Int)                \
    X(OnOff, bool, usesSilkora, UsesSilkora, fSilkora, Int)                      \
    X(OnOff, bool, usesTeeth, UsesTeeth, fTeeth, Int)                            \
    X(OnOff, bool, usesFaceslim, UsesFaceslim, fFaceslim, Int)                   \
    X(OnOff, bool, usesEyeenh, UsesEyeenh, fEyeenh, Int)                         \
    X(OnOff, bool, usesEyeenl, UsesEyeenl, fEyeenl, Int)                         \
    X(OnOff, bool, usesEyecirc, UsesEyecirc, fEyecirc, Int)                      \
    X(OnOff, bool, usesCatchlight, UsesCatchlight, fCatchlight, Int)             \
    X(OnOff, bool, usesComplexionAdjustment, UsesComplexionAdjustment, fComplexionAdjustment, Int) \
    X(OnOff, bool, usesBlemish, UsesBlemish, fBlemish, Int)                      \
    X(OnOff, bool, usesDeflash, UsesDeflash, fDeflash, Int)                      \
    X(OnOff, bool, usesSkinToning, UsesSkinToning, fSkinToning, Int)             \
    X(OnOff, bool, usesBlush, UsesBlush, fBlush, Int)                            \
    X(OnOff, bool, usesLipSharpen, UsesLipSharpen, fLipSharpen, Int)             \
    X(Strength, int, tintCorrection, TintCorrection, fTintScale, Percent)        \
    X(Exposure, int, exposure, Exposure, iStrength, Int)                         \
    X(Strength, int, contrast, Contrast, fContrast, Percent)                     \
    X(Strength, int, vibrancy, Vibrancy, iTCC, Int)                              \
    X(Strength, int, sharpening, Sharpening, shrp_scal_1, PercentD)              \
    X(Strength, int, noiseStrength, NoiseStrength, iNoiseStrength, Int)          \
    X(Strength, int, noiseDetail, NoiseDetail, iNoiseDetail, Int)                \
    X(Strength, int, skinTone, SkinTone, fSkinToneScale, Percent)                \
    X(Strength, int, skinDepth, SkinDepth, iSkinDepth, Int)                      \
    X(Strength, int, silkora, Silkora, iSilkora, Int)                            \
    X(Strength, int, teeth, Teeth, iTeeth, Int)                                  \
    X(Strength, int, faceslim, Faceslim, iFaceslim, Int)                         \
    X(Strength, int, eyeenh, Eyeenh, iEyeenh, Int)                               \
    X(Strength, int, eyeenl, Eyeenl, iEyeenl, Int)                               \
    X(Strength, int, eyecirc, Eyecirc, iEyecirc, Int)                            \
    X(Strength, int, catchlight, Catchlight, iCatchlight, Int)                   \
    X(Strength, int, blemish, Blemish, iBlemish, Int)                            \
    X(Strength, int, deflash, Deflash, iDeflash, Int)                            \
    X(Strength, int, skinToning, SkinToning, iSkinToning, Int)                   \
    X(Strength, int, blush, Blush, iBlush, Int)                                  \
    X(Strength, int, lipSharpen, LipSharpen, iLipSharpen, Int)                   \
    X(Value, int, fidelity, Fidelity, eDCFMode, Int)                             \
    X(Value, int, noisePreset, NoisePreset, iPresetNumber, Int)                  \
    X(Value, int, opacity, Opacity, iOpacity, Int)                               \
    X(Value, int, contrastMode, ContrastMode, iContrastMode, Int)                \
    X(Shift1, int, catchlightMode, CatchlightMode, fbCatchlightMode, Int)        \
    X(Shift2, int, skinDepthMode, SkinDepthMode, iSkinDepthMode, Int)            \
    X(Value, int, silkoraMode, SilkoraMode, iSilkoraMode, Int)                   \
    X(Value, int, silkoraType, SilkoraType, iSilkoraType, Int)                   \
    X(Value, int, skinToningMode, SkinToningMode, iSkinToningMode, Int)          \
    X(Value, int, skinToningType, SkinToningType, iSkinToningType, Int)          \
    X(Value, int, lipSharpenType, LipSharpenType, iLipSharpenType, Int)

// A property with a getter, a setter and a change signal (the setter is
// defined in ZentrovaParams.cpp, the getter too).
#define ORCADA_PARAMS_PROPERTY(family, type, key, Cap, field, unit)      \
    Q_PROPERTY(type key READ key WRITE set##Cap NOTIFY key##Changed)     \
public:                                                                  \
    type key() const;                                                    \
    void set##Cap(type value);                                           \
    Q_SIGNAL void key##Changed();

#define ORCADA_PARAMS_KEY_ENUM(family, type, key, Cap, field, unit) key,

class ZentrovaParams : public QObject {
    Q_OBJECT

    ORCADA_CORRECTION_KEYS(ORCADA_PARAMS_PROPERTY)

    // Automatic exposure and its level (0 low, 1 normal, 2 high; -1 = off).
    Q_PROPERTY(bool autoExposure READ autoExposure WRITE setAutoExposure NOTIFY autoExposureChanged)
    Q_PROPERTY(int autoCorrect READ autoCorrect WRITE setAutoCorrect NOTIFY autoCorrectChanged)
    Q_PROPERTY(bool autoCorrect0 READ autoCorrect0 WRITE setAutoCorrect0 NOTIFY autoCorrect0Changed)
    Q_PROPERTY(bool autoCorrect1 READ autoCorrect1 WRITE setAutoCorrect1 NOTIFY autoCorrect1Changed)
    Q_PROPERTY(bool autoCorrect2 READ autoCorrect2 WRITE setAutoCorrect2 NOTIFY autoCorrect2Changed)
    // Master strength slider, 0..200, 100 = neutral.
    Q_PROPERTY(int uber READ uber WRITE setUber NOTIFY uberChanged)
    // The key the preview observes; announced by every correction key.
    Q_PROPERTY(bool updatePreview READ updatePreview WRITE setUpdatePreview NOTIFY updatePreviewChanged)

    // Identity and state.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(int uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(bool readOnly READ readOnly WRITE setReadOnly NOTIFY readOnlyChanged)
    Q_PROPERTY(bool custom READ custom WRITE setCustom NOTIFY customChanged)
    Q_PROPERTY(bool isObserved READ isObserved WRITE setIsObserved NOTIFY isObservedChanged)
    Q_PROPERTY(int presetVersion READ presetVersion WRITE setPresetVersion NOTIFY presetVersionChanged)
    Q_PROPERTY(bool isModified READ isModified NOTIFY isModifiedChanged)
    Q_PROPERTY(bool isUpdated READ isUpdated NOTIFY isUpdatedChanged)
    // Derived; they follow presetVersion, readOnly and uid.
    Q_PROPERTY(bool isDifferentVersion READ isDifferentVersion NOTIFY presetVersionChanged)
    Q_PROPERTY(bool cannotEdit READ cannotEdit NOTIFY cannotEditChanged)
    Q_PROPERTY(int presetButtonTag READ presetButtonTag NOTIFY uidChanged)
    Q_PROPERTY(bool usesZV READ usesZV NOTIFY updatePreviewChanged)
    Q_PROPERTY(bool usesSFB READ usesSFB NOTIFY updatePreviewChanged)

public:
    // The correction keys in list order (ZentrovaParams::Key::teeth, ...).
    enum class Key : int { ORCADA_CORRECTION_KEYS(ORCADA_PARAMS_KEY_ENUM) Count };
    static constexpr int kKeyCount = static_cast<int>(Key::Count);

    // The current preset format version.
    static constexpr int kCurrentPresetVersion = 2;
    // The name a nameless preset gets (a null name set through setName).
    static const char* const kNewPresetName;

    // A default record (ParametersZV's constructor), master strength neutral,
    // every flag off, uid 0, presetVersion 0, no element.
    explicit ZentrovaParams(QObject* parent = nullptr);
    // A copy of `params` (as setParams, but not modified); autoExposure = bASS != 0.
    explicit ZentrovaParams(const ParametersZV& params, QObject* parent = nullptr);
    ~ZentrovaParams() override;

    // As the record constructor, then custom on and autoExposure off.
    static std::unique_ptr<ZentrovaParams> likeCustom(const ParametersZV& params, QObject* parent = nullptr);
    // The copy used for per-file settings and copy/paste: the record, readOnly,
    // name, description, uid, autoExposure, custom and the slider position.
    // Not copied: the element, presetVersion (0), isUpdated, the baking offset
    // (0). A null source gives a default preset.
    static std::unique_ptr<ZentrovaParams> copyOf(const ZentrovaParams* source, QObject* parent = nullptr);

    // --- Record and element ---------------------------------------------------
    // The owned record. Readers copy from it.
    const ParametersZV* params() const { return m_params.get(); }
    // Replaces the record by a copy of `params` (CopyParams: every field, the
    // record marked valid; the camera-model pointer is copied, not duplicated);
    // sets isModified. Announces every key whose value changes.
    void setParams(const ParametersZV& params);

    // The preset's "profile" element in a preset file; a null element for a
    // preset made from a record. The element lives in a document of this object's
    // own, so it stays valid when the file's document goes.
    QDomElement element() const { return m_element; }
    // Keeps a detached deep copy of `element`; clears isModified.
    void setElement(const QDomElement& element);
    // Finishes reading a preset from `element` (the reader has set the record,
    // name, description, readOnly, uid and version): keeps a detached copy of the
    // element, the record's iUber 100, slider 100 and offset 0, autoExposure =
    // bASS != 0, isUpdated, isModified and isObserved off.
    void adoptReadElement(const QDomElement& element);
    // The element must be rewritten at the next save: isUpdated on, presetVersion 2.
    void setUpdated();
    // For the preset file writer: the element was written from the record.
    void markWritten();
    // For the preset file reader: the record was read from the element.
    void markRead();

    // --- Identity and state -----------------------------------------------------
    QString name() const { return m_name; }
    // A null QString stores kNewPresetName; an empty one stores "".
    void setName(const QString& name);
    QString description() const { return m_description; }
    // A null QString stores "".
    void setDescription(const QString& description);
    int uid() const { return m_uid; }
    void setUid(int uid);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    bool custom() const { return m_custom; }
    void setCustom(bool custom);
    bool isObserved() const { return m_isObserved; }
    void setIsObserved(bool observed);
    int presetVersion() const { return m_presetVersion; }
    void setPresetVersion(int version);
    bool isModified() const { return m_isModified; }
    bool isUpdated() const { return m_isUpdated; }
    bool updatePreview() const { return m_updatePreview; }
    // Stores the flag; nothing in the editor sets it.
    void setUpdatePreview(bool value);

    bool isDifferentVersion() const { return m_presetVersion != kCurrentPresetVersion; }
    bool cannotEdit() const { return m_readOnly || isDifferentVersion(); }
    int presetButtonTag() const { return m_uid; }
    // Whether the tone stage / the face stage has anything to do.
    bool usesZV() const { return m_params->doZV(); }
    bool usesSFB() const { return m_params->doFB(); }

    // --- Automatic exposure -----------------------------------------------------
    bool autoExposure() const { return m_autoExposure; }
    // Stores the flag and bASS, then setAutoCorrect(-1). Does not set isModified.
    void setAutoExposure(bool on);
    // iAggressive while automatic exposure is on, else -1.
    int autoCorrect() const;
    // 0, 1, 2: the level with its cap (iGovernor 50, 100, 150), automatic exposure
    // on, isModified. Any other value changes nothing. Always announces
    // autoCorrect, updatePreview and the three radio keys.
    void setAutoCorrect(int level);
    bool autoCorrect0() const { return autoCorrectIs(0); }
    bool autoCorrect1() const { return autoCorrectIs(1); }
    bool autoCorrect2() const { return autoCorrectIs(2); }
    // true chooses the level unless it is already chosen; false changes nothing
    // but announces the key.
    void setAutoCorrect0(bool on) { chooseAutoCorrect(0, on); }
    void setAutoCorrect1(bool on) { chooseAutoCorrect(1, on); }
    void setAutoCorrect2(bool on) { chooseAutoCorrect(2, on); }

    // --- Master strength --------------------------------------------------------
    int uber() const { return m_uber; }
    // Clamped to the range of the record's iUber (0..200). A changed position sets isModified and the record's iUber
    // to GetUberWithOffset(position); an equal one changes nothing.
    void setUber(int position);
    // Slider position -> effective record iUber, around the place where the
    // strength was last baked (0..100+o maps onto 0..100, 100+o..200 onto 100..200).
    int GetUberWithOffset(int position) const;
    // Bakes the acting master strength into the values (see the class comment).
    void updateUberAfterManualAdjust();
    // The slider offset remembered at the last baking, -100..100.
    int uberVisibleOffset() const { return m_uberVisibleOffset; }

    // --- Keys by name -----------------------------------------------------------
    // The key's property name ("teeth").
    static const char* keyName(Key key);
    // The key of a property name; false for a name that is no correction key.
    static bool keyForName(const QString& name, Key* key);
    // The record field's name ("iTeeth").
    static const char* fieldName(Key key);
    // The range a control offers for the key, in the key's unit, read from the
    // field table (for an on/off key 0..1).
    static int minimum(Key key);
    static int maximum(Key key);
    // The keys whose change is announced as a change of updatePreview: the
    // correction keys, autoCorrect and uber (not autoExposure, the radio keys or
    // the identity keys).
    static QStringList keysAffectingUpdatePreview();
    // What the key's getter answers, and its setter, by key.
    int value(Key key) const;
    void setValue(Key key, int value);

Q_SIGNALS:
    void autoExposureChanged();
    void autoCorrectChanged();
    void autoCorrect0Changed();
    void autoCorrect1Changed();
    void autoCorrect2Changed();
    void uberChanged();
    void updatePreviewChanged();
    void nameChanged();
    void descriptionChanged();
    void uidChanged();
    void readOnlyChanged();
    void customChanged();
    void isObservedChanged();
    void presetVersionChanged();
    void isModifiedChanged();
    void isUpdatedChanged();
    void cannotEditChanged();
    // Accompanies every per-key change signal with the key's property name.
    void keyChanged(const QString& key);

private:
    class Announcer;
    friend class Announcer;
    struct ChangeState;

    bool autoCorrectIs(int level) const;
    void chooseAutoCorrect(int level, bool on);
    void setModified(bool modified);
    void setUpdatedFlag(bool updated);
    void emitKey(int slot);
    int slotValue(int slot) const;

    std::unique_ptr<ParametersZV> m_params;
    QDomDocument m_elementDocument;
    QDomElement m_element;
    QString m_name;
    QString m_description;
    bool m_updatePreview = false;
    bool m_readOnly = false;
    int m_uid = 0;
    bool m_autoExposure = false;
    bool m_custom = false;
    bool m_isModified = false;
    bool m_isUpdated = false;
    int m_presetVersion = 0;
    bool m_isObserved = false;
    int m_uber = 100;
    int m_uberVisibleOffset = 0;
    std::unique_ptr<ChangeState> m_change;  // the change in progress, if any
};

// The order of two presets by name for sorting lists of presets: negative, zero or
// positive as `a`'s name comes before, with or after `b`'s in the user's locale.
// A missing preset has an empty name.
int sortByName(const ZentrovaParams* a, const ZentrovaParams* b);
