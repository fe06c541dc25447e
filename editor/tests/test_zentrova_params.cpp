// Tests of the parameter model (editor/ZentrovaParams.h): every key's conversion
// against the record's field table, the worked cases of the controls, baking the
// master strength, change announcements and clamping.
#include "editor/ZentrovaParams.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QMetaProperty>
#include <QString>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ParametersFields.h"

namespace {

using Key = ZentrovaParams::Key;

Key K(const char* name) {
    Key k{};
    EXPECT_TRUE(ZentrovaParams::keyForName(QString::fromLatin1(name), &k)) << name;
    return k;
}

const ZVField& FieldOf(Key k) { return *FindZVField(ZentrovaParams::fieldName(k)); }

double Stored(const ZentrovaParams& p, Key k) { return ZVFieldValue(*p.params(), FieldOf(k)); }

// Counts every announcement of one preset.
struct Recorder {
    explicit Recorder(ZentrovaParams& p) {
        QObject::connect(&p, &ZentrovaParams::keyChanged, [this](const QString& key) { ++keys[key.toStdString()]; });
        QObject::connect(&p, &ZentrovaParams::updatePreviewChanged, [this] { ++preview; });
        QObject::connect(&p, &ZentrovaParams::isModifiedChanged, [this] { ++modified; });
    }
    void clear() {
        keys.clear();
        preview = 0;
        modified = 0;
    }
    int total() const {
        int n = 0;
        for (const auto& [k, c] : keys) n += c;
        return n;
    }
    std::map<std::string, int> keys;
    int preview = 0;
    int modified = 0;
};

// The unit a key's control uses, as the key list declares it, told apart by the
// field's kind: a float is shown in percent, everything else as stored.
bool IsPercent(Key k) { return FieldOf(k).kind == ZVFieldKind::Float; }

}  // namespace

// Each key names a row of the field table and a Qt property with a change
// signal; the range a control offers is the field's range in the key's unit.
TEST(ZentrovaParamsKeys, EveryKeyIsAPropertyOverItsFieldRow) {
    ASSERT_EQ(ZentrovaParams::kKeyCount, 56);
    const QMetaObject& mo = ZentrovaParams::staticMetaObject;
    for (int i = 0; i < ZentrovaParams::kKeyCount; ++i) {
        const Key k = static_cast<Key>(i);
        const char* name = ZentrovaParams::keyName(k);
        SCOPED_TRACE(name);
        const ZVField* f = FindZVField(ZentrovaParams::fieldName(k));
        ASSERT_NE(f, nullptr);
        Key back{};
        ASSERT_TRUE(ZentrovaParams::keyForName(QString::fromLatin1(name), &back));
        EXPECT_EQ(back, k);
        const int pi = mo.indexOfProperty(name);
        ASSERT_GE(pi, 0);
        EXPECT_TRUE(mo.property(pi).hasNotifySignal());
        EXPECT_TRUE(mo.property(pi).isWritable());
        const double scale = IsPercent(k) ? 100.0 : 1.0;
        if (f->kind == ZVFieldKind::Bool || f->kind == ZVFieldKind::Switch) {
            EXPECT_EQ(ZentrovaParams::minimum(k), 0);
            EXPECT_EQ(ZentrovaParams::maximum(k), 1);
        } else {
            // The shifted modes: the control shows the field minus its shift.
            const int shift = std::string(name) == "catchlightMode" ? 1 : (std::string(name) == "skinDepthMode" ? 2 : 0);
            EXPECT_EQ(ZentrovaParams::minimum(k), std::lround(f->lo * scale) - shift);
            EXPECT_EQ(ZentrovaParams::maximum(k), std::lround(f->hi * scale) - shift);
        }
    }
    EXPECT_FALSE(ZentrovaParams::keyForName(QStringLiteral("iTeeth"), nullptr));
    EXPECT_FALSE(ZentrovaParams::keyForName(QStringLiteral("Teeth"), nullptr));
}

// At a neutral master strength, setting a key stores the field's value in the
// field's unit, and the key answers what was set: every key at its range's ends
// and middle, through the property system.
TEST(ZentrovaParamsKeys, EveryKeyConvertsBothWaysAtItsRangeEndsAndMiddle) {
    for (int i = 0; i < ZentrovaParams::kKeyCount; ++i) {
        const Key k = static_cast<Key>(i);
        const char* name = ZentrovaParams::keyName(k);
        const ZVField& f = FieldOf(k);
        const int lo = ZentrovaParams::minimum(k), hi = ZentrovaParams::maximum(k);
        for (int v : {lo, (lo + hi) / 2, hi}) {
            SCOPED_TRACE(std::string(name) + " = " + std::to_string(v));
            ZentrovaParams p;
            const QVariant value = f.kind == ZVFieldKind::Bool || f.kind == ZVFieldKind::Switch
                                       ? QVariant(v != 0)
                                       : QVariant(v);
            ASSERT_TRUE(p.setProperty(name, value));
            double expected = v;
            if (IsPercent(k)) expected = static_cast<float>(v) / 100.0f;
            if (std::string(name) == "catchlightMode") expected = v + 1;
            if (std::string(name) == "skinDepthMode") expected = v + 2;
            EXPECT_EQ(Stored(p, k), expected);
            EXPECT_EQ(p.value(k), v);
            EXPECT_EQ(p.property(name).toInt(), v);
        }
    }
}

// The worked values of the controls.
TEST(ZentrovaParamsKeys, WorkedConversions) {
    ZentrovaParams p;
    ParametersZV r;
    r.fTintScale = 1.5f;
    p.setParams(r);
    EXPECT_EQ(p.tintCorrection(), 150);
    p.setTintCorrection(75);
    EXPECT_FLOAT_EQ(p.params()->fTintScale, 0.75f);

    ZentrovaParams d;
    EXPECT_EQ(d.params()->iSkinDepthMode, 2);
    EXPECT_EQ(d.skinDepthMode(), 0);
    EXPECT_EQ(d.catchlightMode(), 0);  // fbCatchlightMode 1
    d.setSkinDepthMode(1);
    EXPECT_EQ(d.params()->iSkinDepthMode, 3);
    EXPECT_TRUE(d.isModified());

    ZentrovaParams same;
    same.setSkinDepthMode(0);  // the field already holds 2
    EXPECT_EQ(same.params()->iSkinDepthMode, 2);
    EXPECT_FALSE(same.isModified());

    // The one-byte flags and the int32 switches both answer and take booleans.
    ZentrovaParams f;
    f.setUsesTeeth(true);
    f.setUsesTint(true);
    EXPECT_TRUE(f.params()->fTeeth);
    EXPECT_EQ(f.params()->bTint, 1);
    f.setAutoRedEye(false);
    EXPECT_EQ(f.params()->eRedEye, 0);

    // Sharpening shows its float in double precision, so a stored 0.29f shows 28
    // while the tint scale's single-precision product shows 29.
    ZentrovaParams s;
    s.setSharpening(29);
    s.setTintCorrection(29);
    EXPECT_EQ(s.params()->shrp_scal_1, 0.29f);
    EXPECT_EQ(s.sharpening(), 28);
    EXPECT_EQ(s.tintCorrection(), 29);
}

// Values outside a field's range are stored as the nearest value it allows.
TEST(ZentrovaParamsKeys, SettersClampToTheFieldRange) {
    struct Case {
        const char* key;
        int set;
        double stored;
        int answered;
    };
    const Case cases[] = {
        {"teeth", 150, 100, 100},
        {"teeth", -10, 0, 0},
        {"exposure", 400, 150, 150},
        {"vibrancy", 201, 200, 200},
        {"tintCorrection", 200, 1.5, 150},
        {"contrast", -1, 0, 0},
        {"sharpening", 1000, 2.0, 200},
        {"noiseStrength", 99, 30, 30},
        {"noiseStrength", -99, -30, -30},
        {"noiseDetail", 6, 5, 5},
        {"opacity", 101, 100, 100},
        {"noisePreset", 7, 4, 4},
        {"noisePreset", -1, 0, 0},
        {"skinDepthMode", 5, 3, 1},
        {"catchlightMode", -3, 1, 0},
        {"silkoraType", 9, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.set));
        ZentrovaParams p;
        const Key k = K(c.key);
        p.setValue(k, c.set);
        EXPECT_FLOAT_EQ(static_cast<float>(Stored(p, k)), static_cast<float>(c.stored));
        EXPECT_EQ(p.value(k), c.answered);
    }
    ZentrovaParams u;
    u.setUber(300);
    EXPECT_EQ(u.uber(), 200);
    u.setUber(-5);
    EXPECT_EQ(u.uber(), 0);
}

TEST(ZentrovaParamsExposure, AutoCorrectLevels) {
    ZentrovaParams p;
    ParametersZV r;
    r.iAggressive = 1;
    p.setParams(r);
    p.setAutoExposure(false);
    EXPECT_EQ(p.autoCorrect(), -1);  // off, whatever iAggressive holds
    EXPECT_FALSE(p.autoCorrect1());

    p.setAutoCorrect(2);
    EXPECT_EQ(p.params()->iAggressive, 2);
    EXPECT_EQ(p.params()->iGovernor, 150);
    EXPECT_TRUE(p.autoExposure());
    EXPECT_EQ(p.params()->bASS, 1);
    EXPECT_TRUE(p.autoCorrect2());
    EXPECT_EQ(p.autoCorrect(), 2);

    const ParametersZV before = *p.params();
    p.setAutoCorrect(5);
    EXPECT_TRUE(p.params()->IsEqual(&before));
    EXPECT_EQ(p.params()->iGovernor, 150);

    const struct {
        int level, governor;
    } levels[] = {{0, 50}, {1, 100}, {2, 150}};
    for (const auto& l : levels) {
        ZentrovaParams q;
        q.setProperty(("autoCorrect" + std::to_string(l.level)).c_str(), true);
        EXPECT_EQ(q.autoCorrect(), l.level);
        EXPECT_EQ(q.params()->iGovernor, l.governor);
        EXPECT_TRUE(q.isModified());
    }

    // A manual exposure turns automatic exposure off even when the value is the
    // one already stored.
    ZentrovaParams e;
    e.setAutoCorrect(1);
    e.setExposure(e.exposure());
    EXPECT_FALSE(e.autoExposure());
    EXPECT_EQ(e.params()->bASS, 0);
    EXPECT_EQ(e.autoCorrect(), -1);

    // Turning automatic exposure on does not mark the preset modified.
    ZentrovaParams a;
    a.setAutoExposure(true);
    EXPECT_EQ(a.params()->bASS, 1);
    EXPECT_FALSE(a.isModified());
}

// The slider above neutral, then a value changed by hand: the strength is baked
// into every value and the slider keeps its place.
TEST(ZentrovaParamsUber, ManualChangeBakesTheMasterStrength) {
    ZentrovaParams p;
    ParametersZV r;
    r.iTeeth = 50;
    r.iSilkora = 40;
    r.iStrength = 30;
    r.fTintScale = 0.5f;
    p.setParams(r);
    p.setUber(150);
    EXPECT_EQ(p.params()->iUber, 150);
    EXPECT_EQ(p.teeth(), 75);           // 50 + (100 - 50) * 50 / 100
    EXPECT_EQ(p.exposure(), 90);        // 30 + (150 - 30) * 50 / 100
    EXPECT_EQ(p.tintCorrection(), 100);  // (0.5 + (1.5 - 0.5) / 2) * 100
    EXPECT_EQ(p.params()->iTeeth, 50);  // the record keeps the stored value

    p.setTeeth(60);
    EXPECT_EQ(p.uber(), 150);
    EXPECT_EQ(p.params()->iUber, 100);
    EXPECT_EQ(p.uberVisibleOffset(), 50);
    EXPECT_EQ(p.teeth(), 60);
    EXPECT_EQ(p.params()->iTeeth, 60);
    EXPECT_EQ(p.params()->iSilkora, 70);  // baked: 40 + 60 * 50 / 100
    EXPECT_EQ(p.silkora(), 70);
    EXPECT_FLOAT_EQ(p.params()->fTintScale, 1.0f);

    // Later slider moves map around the remembered place.
    p.setUber(175);
    EXPECT_EQ(p.params()->iUber, 150);
    p.setUber(75);
    EXPECT_EQ(p.params()->iUber, 50);
    p.setUber(200);
    EXPECT_EQ(p.params()->iUber, 200);
    p.setUber(0);
    EXPECT_EQ(p.params()->iUber, 0);
}

// The baked record corrects as the unbaked one did at its master strength.
TEST(ZentrovaParamsUber, BakedRecordEqualsTheStrengthApplied) {
    ZentrovaParams p;
    ParametersZV r;
    r.iTeeth = 50;
    r.iNoiseStrength = 10;
    r.iNoiseDetail = -2;
    r.shrp_scal_1 = 0.8f;
    p.setParams(r);
    p.setUber(60);
    ParametersZV acting;
    acting.CopyWithUberStrength(p.params(), p.params()->iUber - 100);
    p.updateUberAfterManualAdjust();
    ParametersZV baked(p.params());
    acting.iUber = baked.iUber;
    EXPECT_TRUE(baked.IsEqual(&acting));
    EXPECT_EQ(p.params()->iUber, 100);
    EXPECT_EQ(p.uber(), 60);
}

TEST(ZentrovaParamsUber, SliderMappingAroundTheOffset) {
    struct Case {
        int bakedAt, slider, expected;
    };
    const Case cases[] = {
        {100, 37, 37},  {100, 180, 180},                                            // offset 0: identity
        {150, 150, 100}, {150, 175, 150}, {150, 200, 200}, {150, 75, 50}, {150, 0, 0},  // offset 50
        {200, 150, 75}, {200, 200, 200},                                            // offset 100 counts as 99
        {0, 0, 0}, {0, 1, 100}, {0, 50, 124},                                       // offset -100 counts as -99
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bakedAt) + " " + std::to_string(c.slider));
        ZentrovaParams p;
        p.setUber(c.bakedAt);
        p.updateUberAfterManualAdjust();
        EXPECT_EQ(p.GetUberWithOffset(c.slider), c.expected);
    }
}

// A strength setter bakes even when the value is the one it already answers;
// the slider's own setter changes nothing for the current position.
TEST(ZentrovaParamsUber, SameValueStillBakesAndSameSliderChangesNothing) {
    ZentrovaParams p;
    p.setUber(150);
    p.setTeeth(p.teeth());
    EXPECT_EQ(p.params()->iUber, 100);
    EXPECT_EQ(p.uberVisibleOffset(), 50);

    ZentrovaParams q;
    q.setUber(100);
    EXPECT_FALSE(q.isModified());
    q.setUber(120);
    EXPECT_TRUE(q.isModified());
}

// The noise keys show their fields by the plain rule of GetUberValue (the names
// are not its offset names) while CopyWithUberStrength moves them by the offset
// rule: the two agree at a neutral master strength and only there.
TEST(ZentrovaParamsUber, NoiseKeysAgreeWithTheRecordAtNeutralStrength) {
    for (int v = -30; v <= 30; ++v) {
        ParametersZV r;
        r.iNoiseStrength = v;
        ParametersZV copy;
        copy.CopyWithUberStrength(&r, 0);
        EXPECT_EQ(static_cast<int>(ParametersZV::GetUberValue("iNoiseStrength", static_cast<float>(v), 0)),
                  copy.iNoiseStrength);
        ZentrovaParams p(r);
        EXPECT_EQ(p.noiseStrength(), v);
    }
    for (int v = -5; v <= 5; ++v) {
        ParametersZV r;
        r.iNoiseDetail = v;
        ParametersZV copy;
        copy.CopyWithUberStrength(&r, 0);
        EXPECT_EQ(static_cast<int>(ParametersZV::GetUberValue("iNoiseDetail", static_cast<float>(v), 0)),
                  copy.iNoiseDetail);
        ZentrovaParams p(r);
        EXPECT_EQ(p.noiseDetail(), v);
    }
    // Above neutral they part: the control shows 0 + 100 * 0.5, the correction
    // uses 0 + 30 * 0.5.
    ParametersZV r;
    r.iNoiseStrength = 0;
    ZentrovaParams p(r);
    p.setUber(150);
    EXPECT_EQ(p.noiseStrength(), 50);
    ParametersZV acting;
    acting.CopyWithUberStrength(p.params(), 50);
    EXPECT_EQ(acting.iNoiseStrength, 15);
}

// Every key's change announces the key once and updatePreview once; a call that
// changes nothing announces nothing.
TEST(ZentrovaParamsSignals, EachRealChangeAnnouncesItsKeyAndThePreviewOnce) {
    for (int i = 0; i < ZentrovaParams::kKeyCount; ++i) {
        const Key k = static_cast<Key>(i);
        const std::string name = ZentrovaParams::keyName(k);
        SCOPED_TRACE(name);
        ZentrovaParams p;
        Recorder rec(p);
        const int v = p.value(k) == ZentrovaParams::maximum(k) ? ZentrovaParams::minimum(k) : ZentrovaParams::maximum(k);
        p.setValue(k, v);
        EXPECT_EQ(rec.keys[name], 1);
        EXPECT_EQ(rec.preview, 1);
        EXPECT_EQ(rec.modified, 1);
        // The manual exposure also announces the automatic level it leaves.
        const int others = rec.total() - rec.keys[name];
        if (name == "exposure")
            EXPECT_EQ(others, 4);  // autoCorrect and its three radio keys
        else
            EXPECT_EQ(others, 0);
        rec.clear();
        p.setValue(k, v);
        if (name == "exposure") {
            EXPECT_EQ(rec.keys[name], 0);
        } else {
            EXPECT_EQ(rec.total(), 0);
            EXPECT_EQ(rec.preview, 0);
        }
    }
}

TEST(ZentrovaParamsSignals, ThePreviewsKeysAreTheCorrectionKeysAutoCorrectAndUber) {
    QStringList keys = ZentrovaParams::keysAffectingUpdatePreview();
    EXPECT_EQ(keys.size(), 58);
    EXPECT_EQ(keys.removeDuplicates(), 0);
    for (const char* in : {"usesTint", "autoCorrect", "noisePreset", "lipSharpenType", "uber", "catchlightMode"})
        EXPECT_TRUE(keys.contains(QString::fromLatin1(in))) << in;
    for (const char* out : {"autoExposure", "autoCorrect0", "autoCorrect1", "autoCorrect2", "name", "uid"})
        EXPECT_FALSE(keys.contains(QString::fromLatin1(out))) << out;
    // Each of them is a property whose change signal is announced with it.
    for (const QString& k : keys)
        EXPECT_GE(ZentrovaParams::staticMetaObject.indexOfProperty(k.toLatin1().constData()), 0) << k.toStdString();
}

TEST(ZentrovaParamsSignals, AnnouncementsWithoutAChange) {
    ZentrovaParams p;
    Recorder rec(p);
    p.setAutoCorrect(-1);
    EXPECT_EQ(rec.keys["autoCorrect"], 1);
    EXPECT_EQ(rec.keys["autoCorrect0"], 1);
    EXPECT_EQ(rec.keys["autoCorrect1"], 1);
    EXPECT_EQ(rec.keys["autoCorrect2"], 1);
    EXPECT_EQ(rec.preview, 1);
    EXPECT_EQ(rec.modified, 0);

    // A radio key set to false announces itself but is not in the preview's set.
    rec.clear();
    p.setAutoCorrect1(false);
    EXPECT_EQ(rec.keys["autoCorrect1"], 1);
    EXPECT_EQ(rec.total(), 1);
    EXPECT_EQ(rec.preview, 0);

    // Automatic exposure is not in the preview's set, the level it announces is.
    rec.clear();
    p.setAutoExposure(true);
    EXPECT_EQ(rec.keys["autoExposure"], 1);
    EXPECT_EQ(rec.keys["autoCorrect"], 1);
    EXPECT_EQ(rec.preview, 1);
}

TEST(ZentrovaParamsSignals, SliderMoveAnnouncesTheStrengthsItChanges) {
    ParametersZV r;
    r.iTeeth = 50;
    r.fTeeth = true;
    ZentrovaParams p(r);
    Recorder rec(p);
    p.setUber(150);
    EXPECT_EQ(rec.keys["uber"], 1);
    EXPECT_EQ(rec.keys["teeth"], 1);
    EXPECT_EQ(rec.keys["usesTeeth"], 0);
    EXPECT_EQ(rec.keys["opacity"], 0);
    EXPECT_EQ(rec.preview, 1);
    rec.clear();
    p.setUber(150);
    EXPECT_EQ(rec.total(), 0);
    EXPECT_EQ(rec.preview, 0);

    // Identity keys never announce updatePreview.
    rec.clear();
    p.setName(QStringLiteral("Soft skin"));
    p.setUid(301);
    p.setReadOnly(true);
    EXPECT_EQ(rec.preview, 0);
}

TEST(ZentrovaParamsIdentity, NamesFlagsAndDerivedKeys) {
    ZentrovaParams p;
    EXPECT_TRUE(p.isDifferentVersion());
    EXPECT_TRUE(p.cannotEdit());
    p.setUpdated();
    EXPECT_TRUE(p.isUpdated());
    EXPECT_EQ(p.presetVersion(), 2);
    EXPECT_FALSE(p.isDifferentVersion());
    EXPECT_FALSE(p.cannotEdit());
    p.setReadOnly(true);
    EXPECT_TRUE(p.cannotEdit());

    p.setUid(309);
    EXPECT_EQ(p.presetButtonTag(), 309);
    EXPECT_EQ(p.property("presetButtonTag").toInt(), 309);
    EXPECT_FALSE(p.setProperty("presetButtonTag", 5));  // read only
    EXPECT_EQ(p.presetButtonTag(), 309);

    p.setName(QString());
    EXPECT_EQ(p.name(), QString::fromLatin1(ZentrovaParams::kNewPresetName));
    p.setName(QStringLiteral("x"));
    EXPECT_TRUE(p.setProperty("name", QVariant()));  // a nil value through the property system
    EXPECT_EQ(p.name(), QString::fromLatin1(ZentrovaParams::kNewPresetName));
    p.setName(QStringLiteral(""));
    EXPECT_EQ(p.name(), QString());
    p.setDescription(QString());
    EXPECT_FALSE(p.description().isNull());
    EXPECT_TRUE(p.description().isEmpty());

    ParametersZV face;
    face.fTeeth = true;
    face.iTeeth = 40;
    ZentrovaParams f(face);
    EXPECT_TRUE(f.usesSFB());
    f.setUsesTeeth(false);
    EXPECT_FALSE(f.usesSFB());
}

TEST(ZentrovaParamsCreation, RecordCustomAndCopies) {
    ParametersZV r;
    r.bASS = 1;
    r.iTeeth = 33;
    ZentrovaParams fromRecord(r);
    EXPECT_TRUE(fromRecord.autoExposure());
    EXPECT_FALSE(fromRecord.isModified());
    EXPECT_FALSE(fromRecord.params()->invalidParams);
    EXPECT_EQ(fromRecord.presetVersion(), 0);
    EXPECT_TRUE(fromRecord.element().isNull());

    auto custom = ZentrovaParams::likeCustom(r);
    EXPECT_TRUE(custom->custom());
    EXPECT_FALSE(custom->autoExposure());
    EXPECT_EQ(custom->params()->bASS, 1);

    ZentrovaParams src(r);
    src.setName(QStringLiteral("Portrait"));
    src.setDescription(QStringLiteral("soft"));
    src.setUid(312);
    src.setReadOnly(true);
    src.setCustom(true);
    src.setUpdated();
    src.setUber(150);
    src.setTeeth(60);  // bakes: offset 50
    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("profile"));
    src.setElement(e);
    auto copy = ZentrovaParams::copyOf(&src);
    EXPECT_TRUE(copy->params()->IsEqual(src.params()));
    EXPECT_EQ(copy->name(), QStringLiteral("Portrait"));
    EXPECT_EQ(copy->description(), QStringLiteral("soft"));
    EXPECT_EQ(copy->uid(), 312);
    EXPECT_TRUE(copy->readOnly());
    EXPECT_TRUE(copy->custom());
    EXPECT_TRUE(copy->autoExposure());
    EXPECT_EQ(copy->uber(), 150);
    EXPECT_EQ(copy->uberVisibleOffset(), 0);
    EXPECT_EQ(copy->presetVersion(), 0);
    EXPECT_FALSE(copy->isUpdated());
    EXPECT_FALSE(copy->isModified());
    EXPECT_TRUE(copy->element().isNull());

    auto fromNull = ZentrovaParams::copyOf(nullptr);
    ASSERT_NE(fromNull->params(), nullptr);
    EXPECT_EQ(fromNull->uber(), 100);
    EXPECT_TRUE(fromNull->params()->invalidParams);  // as a new record
}

// The element is kept as a deep copy in a document of the preset's own, so it
// outlives the file's document.
TEST(ZentrovaParamsElement, ElementIsDetachedFromTheFilesDocument) {
    ZentrovaParams p;
    p.setTeeth(10);
    ASSERT_TRUE(p.isModified());
    {
        auto doc = std::make_unique<QDomDocument>();
        QDomElement e = doc->createElement(QStringLiteral("profile"));
        QDomElement name = doc->createElement(QStringLiteral("name"));
        name.appendChild(doc->createTextNode(QStringLiteral("Glow")));
        e.appendChild(name);
        doc->appendChild(e);
        p.setElement(e);
        e.firstChildElement().firstChild().setNodeValue(QStringLiteral("changed in the file"));
    }
    EXPECT_FALSE(p.isModified());
    ASSERT_FALSE(p.element().isNull());
    EXPECT_EQ(p.element().tagName(), QStringLiteral("profile"));
    EXPECT_EQ(p.element().firstChildElement(QStringLiteral("name")).text(), QStringLiteral("Glow"));

    // Reading finishes with the master strength neutral and the flags clear.
    ParametersZV r;
    r.bASS = 1;
    r.iUber = 160;
    p.setParams(r);
    p.setUber(140);
    p.setUpdated();
    p.setIsObserved(true);
    QDomDocument doc2;
    p.adoptReadElement(doc2.createElement(QStringLiteral("profile")));
    EXPECT_EQ(p.params()->iUber, 100);
    EXPECT_EQ(p.uber(), 100);
    EXPECT_EQ(p.uberVisibleOffset(), 0);
    EXPECT_TRUE(p.autoExposure());
    EXPECT_FALSE(p.isUpdated());
    EXPECT_FALSE(p.isObserved());
    EXPECT_FALSE(p.isModified());
}

TEST(ZentrovaParamsElement, SetParamsMarksModifiedAndAnnouncesWhatChanged) {
    ZentrovaParams p;
    Recorder rec(p);
    ParametersZV r;
    r.iTeeth = 77;
    r.fBlush = true;
    p.setParams(r);
    EXPECT_TRUE(p.isModified());
    EXPECT_EQ(rec.keys["teeth"], 1);
    EXPECT_EQ(rec.keys["usesBlush"], 1);
    EXPECT_EQ(rec.total(), 2);
    EXPECT_EQ(rec.preview, 1);
}

TEST(ZentrovaParamsSort, ByNameAsTheLocaleOrdersThem) {
    const char* names[] = {"Soft Skin", "Bright Eyes", "Natural", "Portrait", "Bright Smile", "Natural"};
    std::vector<std::unique_ptr<ZentrovaParams>> owned;
    std::vector<ZentrovaParams*> presets;
    for (const char* n : names) {
        owned.push_back(std::make_unique<ZentrovaParams>());
        owned.back()->setName(QString::fromUtf8(n));
        presets.push_back(owned.back().get());
    }
    EXPECT_EQ(sortByName(presets[1], presets[4]), -1);
    EXPECT_EQ(sortByName(presets[0], presets[3]), 1);
    EXPECT_EQ(sortByName(presets[2], presets[5]), 0);
    EXPECT_EQ(sortByName(nullptr, presets[2]), -1);
    EXPECT_EQ(sortByName(nullptr, nullptr), 0);
    std::stable_sort(presets.begin(), presets.end(),
                     [](const ZentrovaParams* a, const ZentrovaParams* b) { return sortByName(a, b) < 0; });
    QStringList sorted;
    for (const ZentrovaParams* p : presets) sorted << p->name();
    EXPECT_EQ(sorted.join(u','), QStringLiteral("Bright Eyes,Bright Smile,Natural,Natural,Portrait,Soft Skin"));
}
