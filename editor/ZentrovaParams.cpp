// The parameter model (see ZentrovaParams.h).
#include "editor/ZentrovaParams.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "engine/ParametersFields.h"

namespace {

// How a key relates to its field. OnOff reads as 0 or 1; Strength and Exposure are shown with the
// master strength applied, and setting an Exposure key also switches automatic exposure off; Value
// is taken as stored; Shift1 and Shift2 show the stored number less 1 or 2.
enum class Family { OnOff, Strength, Exposure, Value, Shift1, Shift2 };
// Int maps one to one and the other two show a fraction as hundredths. Percent multiplies in float
// and PercentD in double when reading, which can give different whole numbers (see value()).
enum class Unit { Int, Percent, PercentD };

// One correction key: its property, its row of the field table and how the
// control's value converts to the field's.
struct KeyRow {
    const char* key;
    Family family;
    Unit unit;
    const ZVField* field;
};

// Stops the program when the name is not in the table, so callers can use the reference without a
// test.
const ZVField& RequireField(const char* name) {
    const ZVField* f = FindZVField(name);
    if (f == nullptr) {
        // A key names a member the record does not have: a build mistake.
        std::fprintf(stderr, "ZentrovaParams: no field %s in the record's field table\n", name);
        std::abort();
    }
    return *f;
}

// Builds one table row from one entry of the key list; the field's name is looked up as text when
// the table is made.
#define ORCADA_PARAMS_KEY_ROW(family, type, key, Cap, field, unit) \
    KeyRow{#key, Family::family, Unit::unit, &RequireField(#field)},

// Made on first use and kept from then on. Row() indexes it by the number of the Key, so the key
// list and the Key enumerators must stay in the same order.
const std::array<KeyRow, ZentrovaParams::kKeyCount>& Rows() {
    static const std::array<KeyRow, ZentrovaParams::kKeyCount> rows{{ORCADA_CORRECTION_KEYS(ORCADA_PARAMS_KEY_ROW)}};
    return rows;
}

#undef ORCADA_PARAMS_KEY_ROW

const KeyRow& Row(ZentrovaParams::Key key) { return Rows()[static_cast<size_t>(key)]; }

// The amount added when storing and taken off when reading: a Shift1 control at 0 is stored as 1,
// a Shift2 control at 0 as 2.
int Shift(Family f) { return f == Family::Shift1 ? 1 : (f == Family::Shift2 ? 2 : 0); }
bool IsStrength(Family f) { return f == Family::Strength || f == Family::Exposure; }
double Scale(Unit u) { return u == Unit::Int ? 1.0 : 100.0; }

// The field's stored value for a control value, before clamping.
double StoredFor(const KeyRow& r, int value) {
    // Only whole-number units use the shift. A percent value is divided in float and then widened,
    // so 50 becomes 0.5 and 29 becomes the float nearest to 0.29, not the double.
    if (r.unit == Unit::Int) return static_cast<double>(value) + Shift(r.family);
    return static_cast<double>(static_cast<float>(value) / 100.0f);
}

double ClampToField(const ZVField& f, double v) {
    if (v < f.lo) return f.lo;
    if (v > f.hi) return f.hi;
    return v;
}

// Announcement slots: the correction keys, then the automatic exposure keys and
// the master strength.
constexpr int kSlotAutoExposure = ZentrovaParams::kKeyCount;
// After the kKeyCount correction keys come automatic exposure (+0), the chosen level (+1), one
// slot for each of the levels 0 to 2 (+2 to +4) and the master strength (+5). emitKey() lists its
// signals and names in this same order.
constexpr int kSlotAutoCorrect = kSlotAutoExposure + 1;
constexpr int kSlotAutoCorrect0 = kSlotAutoExposure + 2;
constexpr int kSlotUber = kSlotAutoExposure + 5;
constexpr int kSlotCount = kSlotUber + 1;

// Whether a slot is one of the keys that announce updatePreview.
bool AffectsPreview(int slot) {
    // Has to agree with keysAffectingUpdatePreview(), which gives the same set by name.
    return slot < ZentrovaParams::kKeyCount || slot == kSlotAutoCorrect || slot == kSlotUber;
}

}  // namespace

const char* const ZentrovaParams::kNewPresetName = "New Preset";

// The outermost change in progress: remembers what every key answered before it,
// and on leaving announces each key that answers differently or that a setter
// asked to announce regardless, then updatePreview once. Inner changes (a setter
// that calls another) add to the outermost one.
struct ZentrovaParams::ChangeState {
    int depth = 0;
    std::array<int, kSlotCount> before{};
    std::bitset<kSlotCount> forced;
};

// Scope guard that setters create before they touch the state. The constructor takes the snapshot
// and the destructor compares and emits, so an early return in a setter still ends the change
// properly.
class ZentrovaParams::Announcer {
public:
    explicit Announcer(ZentrovaParams* owner) : m_owner(owner) {
        ChangeState& c = *owner->m_change;
        // Only the outermost guard takes the snapshot; a nested one just raises the depth, so the
        // comparison runs against the state before the whole change.
        if (c.depth++ > 0) return;
        c.forced.reset();
        for (int s = 0; s < kSlotCount; ++s) c.before[static_cast<size_t>(s)] = owner->slotValue(s);
    }
    ~Announcer() {
        ChangeState& c = *m_owner->m_change;
        // Nothing is emitted until the outermost guard leaves, when the fields, flags and master
        // strength agree with one another again.
        if (--c.depth > 0) return;
        bool preview = false;
        for (int s = 0; s < kSlotCount; ++s) {
            if (!c.forced[static_cast<size_t>(s)] && m_owner->slotValue(s) == c.before[static_cast<size_t>(s)])
                continue;
            m_owner->emitKey(s);
            preview = preview || AffectsPreview(s);
        }
        if (preview) Q_EMIT m_owner->updatePreviewChanged();
    }
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    // Announces `slot` at the end of the change in progress even when it answers
    // as before.
    static void force(ZentrovaParams* owner, int slot) {
        // Outside a change there is no guard to do the announcing, so the request is dropped.
        if (owner->m_change->depth > 0) owner->m_change->forced.set(static_cast<size_t>(slot));
    }

private:
    ZentrovaParams* m_owner;
};

// --- Creation -----------------------------------------------------------------

ZentrovaParams::ZentrovaParams(QObject* parent)
    : QObject(parent), m_params(std::make_unique<ParametersZV>()), m_change(std::make_unique<ChangeState>()) {}

ZentrovaParams::ZentrovaParams(const ParametersZV& params, QObject* parent)
    : QObject(parent), m_params(std::make_unique<ParametersZV>()), m_change(std::make_unique<ChangeState>()) {
    m_params->CopyParams(&params);
    // The flag is kept apart from the record and has to be derived from bASS here.
    m_autoExposure = params.bASS != 0;
}

ZentrovaParams::~ZentrovaParams() = default;

// Takes the values of the record but starts with automatic exposure off, overriding what the
// constructor derived from bASS.
std::unique_ptr<ZentrovaParams> ZentrovaParams::likeCustom(const ParametersZV& params, QObject* parent) {
    auto p = std::make_unique<ZentrovaParams>(params, parent);
    p->m_custom = true;
    p->m_autoExposure = false;
    return p;
}

// A null source gives a fresh default object. The members are written directly, so no change
// signals are emitted, and the element, the preset version and the modified and updated flags are
// not carried over.
std::unique_ptr<ZentrovaParams> ZentrovaParams::copyOf(const ZentrovaParams* source, QObject* parent) {
    if (source == nullptr) return std::make_unique<ZentrovaParams>(parent);
    auto p = std::make_unique<ZentrovaParams>(*source->m_params, parent);
    p->m_readOnly = source->m_readOnly;
    p->m_name = source->m_name;
    p->m_description = source->m_description;
    p->m_uid = source->m_uid;
    p->m_autoExposure = source->m_autoExposure;
    p->m_custom = source->m_custom;
    p->m_uber = source->m_uber;
    return p;
}

// --- Record and element ---------------------------------------------------------

void ZentrovaParams::setParams(const ParametersZV& params) {
    Announcer a(this);
    m_params->CopyParams(&params);
    setModified(true);
}

// Keeps a deep copy in a document of its own, so later edits to the caller's document do not reach
// it. A null element leaves both the document and the element empty. The modified flag is cleared
// either way.
void ZentrovaParams::setElement(const QDomElement& element) {
    m_elementDocument = QDomDocument();
    m_element = QDomElement();
    if (!element.isNull()) {
        m_element = m_elementDocument.importNode(element, true).toElement();
        m_elementDocument.appendChild(m_element);
    }
    setModified(false);
}

// Parses nothing: the record must already hold the values that were read, since automatic exposure
// is taken from its bASS. The master strength goes back to 100 with no offset, the position at
// which fields are shown without adjustment.
void ZentrovaParams::adoptReadElement(const QDomElement& element) {
    Announcer a(this);
    setElement(element);
    m_params->iUber = 100;
    m_uber = 100;
    m_uberVisibleOffset = 0;
    m_autoExposure = m_params->bASS != 0;
    setUpdatedFlag(false);
    setIsObserved(false);
    setModified(false);
}

void ZentrovaParams::setUpdated() {
    setUpdatedFlag(true);
    setPresetVersion(kCurrentPresetVersion);
}

void ZentrovaParams::markWritten() {
    setModified(false);
    setUpdatedFlag(false);
}

void ZentrovaParams::markRead() { setModified(false); }

// --- Identity and state -----------------------------------------------------------

void ZentrovaParams::setName(const QString& name) {
    // Only a null string gets the default name; an empty but non-null one is kept as given.
    const QString v = name.isNull() ? QString::fromLatin1(kNewPresetName) : name;
    if (v == m_name) return;
    m_name = v;
    Q_EMIT nameChanged();
}

void ZentrovaParams::setDescription(const QString& description) {
    const QString v = description.isNull() ? QStringLiteral("") : description;
    // QString treats null and empty as equal, so the second test lets an empty description replace
    // a null one and be announced.
    if (v == m_description && !m_description.isNull()) return;
    m_description = v;
    Q_EMIT descriptionChanged();
}

void ZentrovaParams::setUid(int uid) {
    if (uid == m_uid) return;
    m_uid = uid;
    Q_EMIT uidChanged();
}

void ZentrovaParams::setReadOnly(bool readOnly) {
    if (readOnly == m_readOnly) return;
    // cannotEdit() is a derived answer, so it is read before and after the assignment and
    // announced only if it really flipped. setPresetVersion() does the same.
    const bool before = cannotEdit();
    m_readOnly = readOnly;
    Q_EMIT readOnlyChanged();
    if (cannotEdit() != before) Q_EMIT cannotEditChanged();
}

void ZentrovaParams::setCustom(bool custom) {
    if (custom == m_custom) return;
    m_custom = custom;
    Q_EMIT customChanged();
}

void ZentrovaParams::setIsObserved(bool observed) {
    if (observed == m_isObserved) return;
    m_isObserved = observed;
    Q_EMIT isObservedChanged();
}

void ZentrovaParams::setPresetVersion(int version) {
    if (version == m_presetVersion) return;
    const bool before = cannotEdit();
    m_presetVersion = version;
    Q_EMIT presetVersionChanged();
    if (cannotEdit() != before) Q_EMIT cannotEditChanged();
}

void ZentrovaParams::setUpdatePreview(bool value) {
    if (value == m_updatePreview) return;
    m_updatePreview = value;
    Q_EMIT updatePreviewChanged();
}

void ZentrovaParams::setModified(bool modified) {
    if (modified == m_isModified) return;
    m_isModified = modified;
    Q_EMIT isModifiedChanged();
}

void ZentrovaParams::setUpdatedFlag(bool updated) {
    if (updated == m_isUpdated) return;
    m_isUpdated = updated;
    Q_EMIT isUpdatedChanged();
}

// --- Automatic exposure -----------------------------------------------------------

void ZentrovaParams::setAutoExposure(bool on) {
    Announcer a(this);
    m_autoExposure = on;
    m_params->bASS = on ? 1 : 0;
    // -1 is outside the levels, so this changes no setting; it only makes autoCorrect and its
    // three level keys announce themselves.
    setAutoCorrect(-1);
}

// Answers -1 while automatic exposure is off, although iAggressive keeps the last level for when
// it comes back on.
int ZentrovaParams::autoCorrect() const { return m_autoExposure ? m_params->iAggressive : -1; }

bool ZentrovaParams::autoCorrectIs(int level) const { return m_autoExposure && m_params->iAggressive == level; }

// A level from 0 to 2 also picks the governor and switches automatic exposure on: level 2 stores
// iAggressive 2 and iGovernor 150. Any other level alters nothing. In both cases autoCorrect and
// the three level keys are announced, and the calls with false below only request that, so there
// is no endless recursion.
void ZentrovaParams::setAutoCorrect(int level) {
    Announcer a(this);
    static constexpr int kGovernor[] = {50, 100, 150};
    if (level >= 0 && level <= 2) {
        m_params->iAggressive = level;
        m_params->iGovernor = kGovernor[level];
        m_autoExposure = true;
        m_params->bASS = 1;
        setModified(true);
    }
    Announcer::force(this, kSlotAutoCorrect);
    for (int l = 0; l < 3; ++l) chooseAutoCorrect(l, false);
}

// Turning a level off does not clear it; it only forces an announcement, so that a control bound
// to the key reads the actual state again. The level must be 0 to 2, because it is added to a slot
// number.
void ZentrovaParams::chooseAutoCorrect(int level, bool on) {
    Announcer a(this);
    if (on) {
        if (!autoCorrectIs(level)) setAutoCorrect(level);
        return;
    }
    Announcer::force(this, kSlotAutoCorrect0 + level);
}

// --- Master strength ----------------------------------------------------------------

int ZentrovaParams::GetUberWithOffset(int v) const {
    // Maps the visible position to the strength in two straight pieces that meet at 100 + offset,
    // which maps to 100. With offset 20, position 60 gives 6000 / 120 = 50, 120 gives 100, and 200
    // gives 100 + 8000 / 80 = 200. Limiting the offset to -99..99 keeps both divisors at 1 or
    // more.
    int o = m_uberVisibleOffset;
    if (o >= 100) o = 99;
    if (o <= -100) o = -99;
    if (v - 100 <= o) return (v * 100) / (o + 100);
    return 100 + ((v - 100 - o) * 100) / (100 - o);
}

void ZentrovaParams::setUber(int position) {
    static const ZVField& uberField = RequireField("iUber");
    const int v = static_cast<int>(ClampToField(uberField, position));
    // Compares visible positions, not strengths: m_uber holds the clamped position, while iUber
    // receives the strength mapped from it.
    if (v == m_uber) return;
    Announcer a(this);
    setModified(true);
    m_uber = v;
    m_params->iUber = GetUberWithOffset(v);
}

// Works the strength in force into the record itself, then makes the current position the new
// neutral point. At position 120 the offset becomes 20 and iUber 100, so the control stays put and
// later moves count from there. The copy must come first, as it needs the old iUber.
void ZentrovaParams::updateUberAfterManualAdjust() {
    Announcer a(this);
    m_params->CopyWithUberStrength(m_params.get(), m_params->iUber - 100);
    m_uberVisibleOffset = m_uber - 100;
    m_params->iUber = 100;
}

// --- Keys by name ---------------------------------------------------------------------

const char* ZentrovaParams::keyName(Key key) { return Row(key).key; }

// Leaves *key untouched when the name is unknown; key may be null to test only whether the name
// exists.
bool ZentrovaParams::keyForName(const QString& name, Key* key) {
    for (int i = 0; i < kKeyCount; ++i) {
        if (name == QLatin1String(Rows()[static_cast<size_t>(i)].key)) {
            if (key != nullptr) *key = static_cast<Key>(i);
            return true;
        }
    }
    return false;
}

QStringList ZentrovaParams::keysAffectingUpdatePreview() {
    QStringList keys;
    for (const KeyRow& r : Rows()) keys.append(QString::fromLatin1(r.key));
    keys.append(QStringLiteral("autoCorrect"));
    keys.append(QStringLiteral("uber"));
    return keys;
}

const char* ZentrovaParams::fieldName(Key key) { return Row(key).field->name; }

// Rounds inwards, so the control's smallest value never falls below the field's. The tolerance
// absorbs binary error: a double bound of 0.07 times 100 comes out just above 7 and would
// otherwise round up to 8.
int ZentrovaParams::minimum(Key key) {
    const KeyRow& r = Row(key);
    if (r.family == Family::OnOff) return 0;
    return static_cast<int>(std::ceil(r.field->lo * Scale(r.unit) - 1e-9)) - Shift(r.family);
}

int ZentrovaParams::maximum(Key key) {
    const KeyRow& r = Row(key);
    if (r.family == Family::OnOff) return 1;
    // The counterpart of minimum(): 0.29 times 100 in double comes out just below 29, and the
    // tolerance keeps it from dropping to 28.
    return static_cast<int>(std::floor(r.field->hi * Scale(r.unit) + 1e-9)) - Shift(r.family);
}

// Strength and Exposure keys answer the value after the master strength is applied, so they can
// change when only iUber does; that is how the announcer notices them after setUber(). The casts
// cut towards zero.
int ZentrovaParams::value(Key key) const {
    const KeyRow& r = Row(key);
    const double stored = ZVFieldValue(*m_params, *r.field);
    switch (r.family) {
        case Family::OnOff: return stored != 0.0 ? 1 : 0;
        case Family::Value:
        case Family::Shift1:
        case Family::Shift2: return static_cast<int>(stored) - Shift(r.family);
        case Family::Strength:
        case Family::Exposure: break;
    }
    const float acting =
        ParametersZV::GetUberValue(r.field->name, static_cast<float>(stored), m_params->iUber - 100);
    // The float 0.29 lies slightly below 0.29. Multiplied in float it rounds to 29, in double it
    // stays under 29 and is cut to 28, so the two units are not interchangeable.
    switch (r.unit) {
        case Unit::Int: return static_cast<int>(acting);
        case Unit::Percent: return static_cast<int>(acting * 100.0f);
        case Unit::PercentD: return static_cast<int>(static_cast<double>(acting) * 100.0);
    }
    return 0;
}

// The value is in the control's terms and is clamped after conversion, so out-of-range input ends
// at the field's limit.
void ZentrovaParams::setValue(Key key, int value) {
    const KeyRow& r = Row(key);
    Announcer a(this);
    if (r.family == Family::OnOff) {
        const bool on = value != 0;
        if (on == (ZVFieldValue(*m_params, *r.field) != 0.0)) return;
        SetZVFieldValue(*m_params, *r.field, on ? 1.0 : 0.0);
        setModified(true);
        return;
    }
    if (r.family == Family::Exposure) {
        m_autoExposure = false;
        m_params->bASS = 0;
    }
    // Must run before the new value is stored: it rewrites the record and sets iUber to 100, after
    // which the number entered is stored and read back without a further strength adjustment.
    if (IsStrength(r.family)) updateUberAfterManualAdjust();
    const double stored = ClampToField(*r.field, StoredFor(r, value));
    if (ZVFieldValue(*m_params, *r.field) != stored) {
        SetZVFieldValue(*m_params, *r.field, stored);
        setModified(true);
    }
    // The level keys answer differently once automatic exposure is off; this has them announced
    // even if it was off already.
    if (r.family == Family::Exposure) setAutoCorrect(-1);
}

// --- Announcements ------------------------------------------------------------------

int ZentrovaParams::slotValue(int slot) const {
    if (slot < kKeyCount) return value(static_cast<Key>(slot));
    switch (slot) {
        case kSlotAutoExposure: return m_autoExposure ? 1 : 0;
        case kSlotAutoCorrect: return autoCorrect();
        case kSlotUber: return m_uber;
        // What remains are the three level slots, turned back into levels 0 to 2 by the
        // subtraction.
        default: return autoCorrectIs(slot - kSlotAutoCorrect0) ? 1 : 0;
    }
}

#define ORCADA_PARAMS_SIGNAL(family, type, key, Cap, field, unit) &ZentrovaParams::key##Changed,

void ZentrovaParams::emitKey(int slot) {
    using Signal = void (ZentrovaParams::*)();
    // Each expansion ends in a comma, so the & after the key list takes the address of the next
    // signal.
    static constexpr Signal kSignals[] = {
        ORCADA_CORRECTION_KEYS(ORCADA_PARAMS_SIGNAL) & ZentrovaParams::autoExposureChanged,
        &ZentrovaParams::autoCorrectChanged,
        &ZentrovaParams::autoCorrect0Changed,
        &ZentrovaParams::autoCorrect1Changed,
        &ZentrovaParams::autoCorrect2Changed,
        &ZentrovaParams::uberChanged,
    };
    // Checks the number of entries only; their order has to be kept in line with the slots by
    // hand.
    static_assert(std::size(kSignals) == kSlotCount);
    static const char* const kOtherNames[] = {"autoExposure", "autoCorrect", "autoCorrect0",
                                              "autoCorrect1", "autoCorrect2", "uber"};
    if (slot < 0 || slot >= kSlotCount) return;
    std::invoke(kSignals[slot], this);
    const char* name = slot < kKeyCount ? Rows()[static_cast<size_t>(slot)].key : kOtherNames[slot - kKeyCount];
    Q_EMIT keyChanged(QString::fromLatin1(name));
}

#undef ORCADA_PARAMS_SIGNAL

// The getters and setters of the correction keys.
#define ORCADA_PARAMS_ACCESSORS(family, type, key, Cap, field, unit)                          \
    type ZentrovaParams::key() const { return static_cast<type>(value(Key::key)); }           \
    void ZentrovaParams::set##Cap(type v) { setValue(Key::key, static_cast<int>(v)); }

// Typed wrappers over value() and setValue(), so a named setter follows the same clamping and
// announcing as access by key.
ORCADA_CORRECTION_KEYS(ORCADA_PARAMS_ACCESSORS)

#undef ORCADA_PARAMS_ACCESSORS

int sortByName(const ZentrovaParams* a, const ZentrovaParams* b) {
    // A null pointer sorts as an empty name. The result is three-way (-1, 0 or 1), so it does not
    // serve as a less-than test.
    const int order = QString::localeAwareCompare(a ? a->name() : QString(), b ? b->name() : QString());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}
