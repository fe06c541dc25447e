// Preset files: see PresetFile.h.
#include "editor/PresetFile.h"

#include "editor/ZentrovaParams.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <string>
#include <cmath>
#include <limits>

namespace {

using F = PresetForm;

// The settings children in writing order. Field names are rows of the field table;
// a test checks that each one resolves and that no field is carried twice.
constexpr PresetKey kKeys[] = {
    {"tintOn", "bTint", F::Boolean, 0},
    {"tintScale", "fTintScale", F::Percent, 0},
    {"exposureOn", "bExposure", F::Boolean, 0},
    {"ASSOn", "bASS", F::Boolean, 0},
    {"aggressive", "iAggressive", F::Integer, 0},
    {"governor", "iGovernor", F::Integer, 0},
    {"strength", "iStrength", F::Integer, 0},
    {"contrastOn", "bContrast", F::Boolean, 0},
    {"contrast", "fContrast", F::Percent, 0},
    {"TCCOn", "bTCC", F::Boolean, 0},
    {"TCC", "iTCC", F::Integer, 0},
    {"DCFOn", "bDCF", F::Boolean, 0},
    {"DCF", "eDCFMode", F::Integer, 0},
    {"sharpenOn", "bSharpen", F::Boolean, 0},
    {"shrp_scal_1", "shrp_scal_1", F::Real, 0},
    {"skinToneCorrectionOn", "bSkinToneCorr", F::Boolean, 0},
    {"skinToneScale", "fSkinToneScale", F::Real, 0},
    {"lightDiffusionOn", "bLightDiffusion", F::Boolean, 0},
    {"noiseRemovalOn", "bNoiseRemoval", F::Boolean, 0},
    {"presetNumber", "iPresetNumber", F::Integer, 0},
    {"noiseStrength", "iNoiseStrength", F::Integer, 0},
    {"noiseDetails", "iNoiseDetail", F::Integer, 0},
    {"tintMethod", "iTintMethod", F::Integer, 0},
    {"contrastMode", "iContrastMode", F::Integer, 0},
    {"skinDepthOn", "fSkinDepth", F::Boolean, 0},
    {"skinDepth", "iSkinDepth", F::Integer, 0},
    {"skinDepthBias", "iSkinDepthMode", F::Integer, 0},
    {"fbSmoothOn", "fSilkora", F::Boolean, 0},
    {"fbSmooth", "iSilkora", F::Integer, 0},
    {"fbSmoothMode", "iSilkoraMode", F::Shifted, 0},
    {"fbEyeEnlargeOn", "fEyeenl", F::Boolean, 0},
    {"fbEyeEnlarge", "iEyeenl", F::Integer, 0},
    {"fbEyeEnhanceOn", "fEyeenh", F::Boolean, 0},
    {"fbEyeEnhance", "iEyeenh", F::Integer, 0},
    {"fbTeethOn", "fTeeth", F::Boolean, 0},
    {"fbTeeth", "iTeeth", F::Integer, 0},
    {"bComplexionAdjustment", "fComplexionAdjustment", F::Boolean, 0},
    {"zvOpacity", "iOpacity", F::Integer, 0},
    {"fbEyeCirclesOn", "fEyecirc", F::Boolean, 0},
    {"fbEyeCircles", "iEyecirc", F::Integer, 0},
    {"fbCatchlightOn", "fCatchlight", F::Boolean, 0},
    {"fbCatchlight", "iCatchlight", F::Integer, 0},
    {"fbFaceSlimOn", "fFaceslim", F::Boolean, 0},
    {"fbFaceSlim", "iFaceslim", F::Integer, 0},
    {"fbBlemishOn", "fBlemish", F::Boolean, 0},
    {"fbBlemish", "iBlemish", F::Integer, 0},
    {"fbDeflashOn", "fDeflash", F::Boolean, 0},
    {"fbDeflash", "iDeflash", F::Integer, 0},
    {"fbCatchlightMode", "fbCatchlightMode", F::AtLeastOne, 0},
    {"iDynamicRangeMode", "iDynamicRangeMode", F::DynamicRange, 0},
    {"fbSkinToningOn", "fSkinToning", F::Boolean, 0},
    {"fbSkinToning", "iSkinToning", F::Integer, 0},
    {"fbSkinToningMode", "iSkinToningMode", F::Shifted, 0},
    {"fbSkinToningType", "iSkinToningType", F::Shifted, 2},
    {"fbSmoothType", "iSilkoraType", F::Shifted, 2},
    {"fbLipSharpOn", "fLipSharpen", F::Boolean, 0},
    {"fbLipSharp", "iLipSharpen", F::Integer, 0},
    {"fbLipSharpType", "iLipSharpenType", F::Shifted, 0},
    {"fbBlushOn", "fBlush", F::Boolean, 0},
    {"fbBlush", "iBlush", F::Integer, 0},
};

const QString kCorrection = QStringLiteral("correction");
const QString kProfile = QStringLiteral("profile");
const QString kProfiles = QStringLiteral("profiles");
const QString kSelected = QStringLiteral("selectedprofile");
// Red-eye is a child of the profile itself, not of its correction element, so it has no row in
// kKeys and is read and written separately.
const QString kRedEye = QStringLiteral("redeye");

const ZVField& RedEyeField() {
    static const ZVField* f = FindZVField("eRedEye");
    return *f;
}

// Stores v into the field, clamped to the field's range; a NaN stores the default.
void StoreClamped(ParametersZV& p, const ZVField& f, double v) {
    // Replaced before the clamp, because every comparison with NaN is false and std::clamp would
    // let it through.
    if (std::isnan(v)) v = f.def;
    v = std::clamp(v, f.lo, f.hi);
    // Fields that are not Float drop their fraction toward zero: 2.7 becomes 2 and -2.7 becomes
    // -2.
    if (f.kind != ZVFieldKind::Float) v = std::trunc(v);
    SetZVFieldValue(p, f, v);
}

// Turns one child's text into a field value by the row's form. A missing child reads as false or 0
// before the form's own rule applies, so the field is overwritten even when the file does not
// mention it.
void ReadKey(const QDomElement& correction, const PresetKey& key, ParametersZV& p) {
    const ZVField& f = PresetKeyField(key);
    const QString name = QString::fromLatin1(key.child);
    double v = 0;
    switch (key.form) {
        case F::Boolean: v = PresetBooleanValue(correction, name) ? 1 : 0; break;
        case F::Integer: v = PresetIntValue(correction, name); break;
        case F::Percent: v = PresetDoubleValue(correction, name) / 100.0; break;
        case F::Real: v = PresetDoubleValue(correction, name); break;
        case F::Shifted: {
            const int n = PresetIntValue(correction, name);
            // The file counts from one and the field from zero: 3 is stored as 2. Zero, a negative
            // number or a missing child takes the row's readBelowOne, which is 2 for
            // fbSkinToningType and 0 for fbSmoothMode.
            v = n < 1 ? key.readBelowOne : double(n) - 1;
            break;
        }
        case F::AtLeastOne: {
            const int n = PresetIntValue(correction, name);
            // Zero, negative and missing all become 1.
            v = n > 0 ? n : 1;
            break;
        }
        case F::DynamicRange: {
            const int n = PresetIntValue(correction, name);
            // A number outside 0..2 falls back to 0 instead of the nearest bound, so 7 gives 0 and
            // not 2.
            v = n >= 0 && n <= 2 ? n : 0;
            break;
        }
    }
    StoreClamped(p, f, v);
}

// The reverse of ReadKey(), taking the field's value as it is held. Keep the two switches in step:
// a form changed in one only would alter a setting on each save and load.
void WriteKey(QDomElement& correction, const PresetKey& key, const ParametersZV& p) {
    const ZVField& f = PresetKeyField(key);
    const QString name = QString::fromLatin1(key.child);
    const double v = ZVFieldValue(p, f);
    switch (key.form) {
        case F::Boolean: SetPresetBooleanValue(correction, name, v != 0); break;
        case F::Integer:
        case F::AtLeastOne:
        // These two forms restrict reading only; on writing they are plain integers.
        case F::DynamicRange: SetPresetIntValue(correction, name, static_cast<int>(v)); break;
        case F::Percent: {
            // In single precision, as the field is held: 0.29f x 100 is 29, not 28.99...
            const float scaled = static_cast<float>(v) * 100.0f;
            // Converting a float outside the range of int is undefined, so it is bounded first.
            // NaN passes through the clamp and is caught on the next line.
            const float bounded = std::clamp(scaled, -2.0e9f, 2.0e9f);
            SetPresetIntValue(correction, name, std::isnan(scaled) ? 0 : static_cast<int>(bounded));
            break;
        }
        case F::Real: SetPresetFloatValue(correction, name, v); break;
        // Adds back the one that ReadKey() takes off, so a field of 0 is written as 1.
        case F::Shifted: SetPresetIntValue(correction, name, static_cast<int>(v) + 1); break;
    }
}

// Replaces the whole content of the element, nested elements included, with one text node.
// QDomElement is a handle to a shared node, so the caller's document changes as well.
void SetText(QDomElement& e, const QString& text) {
    while (!e.firstChild().isNull()) e.removeChild(e.firstChild());
    e.appendChild(e.ownerDocument().createTextNode(text));
}

// Returns the first child of that name or appends a new one at the end. Existing children keep
// their place and unknown ones are left alone, so the order of the calls decides the layout of a
// new element only.
QDomElement ChildOrNew(QDomElement& parent, const QString& name) {
    QDomElement c = parent.firstChildElement(name);
    if (c.isNull()) {
        c = parent.ownerDocument().createElement(name);
        parent.appendChild(c);
    }
    return c;
}

// Skips leading white space as the C library does.
qsizetype SkipSpace(const QString& t) {
    qsizetype i = 0;
    while (i < t.size() && (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\n' || t[i] == u'\r' || t[i] == u'\v' ||
                            t[i] == u'\f'))
        ++i;
    return i;
}

// ASCII digits only. QChar::isDigit() also accepts digits of other scripts, for which subtracting
// u'0' would give a wrong value.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::span<const PresetKey> PresetKeys() { return kKeys; }

const ZVField& PresetKeyField(const PresetKey& key) {
    // Resolved once; the rows are fixed, so the table of pointers is too.
    static const std::vector<const ZVField*> rows = [] {
        std::vector<const ZVField*> r;
        // Pushed in the order of kKeys, so that a row's index in kKeys is also its index here.
        for (const PresetKey& k : kKeys) r.push_back(FindZVField(k.field));
        return r;
    }();
    // std::less orders pointers into unrelated objects consistently, which the built-in < does not
    // promise. The test has to work for a key that lies outside kKeys.
    const std::less<const PresetKey*> before;
    if (!before(&key, std::begin(kKeys)) && before(&key, std::end(kKeys))) return *rows[static_cast<size_t>(&key - kKeys)];
    // A copy of a row: look its field up by name.
    return *FindZVField(key.field);
}

// Reads the leading integer and ignores what follows: " -12abc" gives -12, while "abc" or a lone
// sign gives 0. Values too large for an int stop at its limits.
int ParsePresetInteger(const QString& text) {
    qsizetype i = SkipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i >= text.size() || !IsDigit(text[i])) return 0;
    long long v = 0;
    // One more than the largest int, so that a negative number can still reach the smallest int
    // exactly. Capping after each digit keeps v * 10 far from overflowing a long long, however
    // many digits there are.
    constexpr long long kCap = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    for (; i < text.size() && IsDigit(text[i]); ++i) v = std::min(kCap, v * 10 + (text[i].unicode() - u'0'));
    v = negative ? -v : v;
    return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double ParsePresetNumber(const QString& text) {
    // The longest leading [sign] digits [. digits] [e [sign] digits], as strtod takes
    // it in the C locale (no hexadecimal, no "inf" or "nan": those read as 0).
    const qsizetype start = SkipSpace(text);
    qsizetype i = start;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    qsizetype digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // Digits on either side of the point are enough, so "5." and ".5" are numbers, while "." or
    // "-" alone reads as 0.
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        // The exponent is scanned with a separate index and accepted only if it has a digit. In
        // "2e+x" the number ends before the e and reads as 2.
        qsizetype j = i + 1;
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) ++j;
            i = j;
        }
    }
    // The prefix is plain ASCII; from_chars reads it without the process locale.
    std::string ascii = QStringView(text).mid(start, i - start).toLatin1().toStdString();
    // std::from_chars accepts a leading minus but not a leading plus.
    if (!ascii.empty() && ascii.front() == '+') ascii.erase(0, 1);
    double v = 0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as 0, too large as the largest number of its sign.
        if (ascii.find("e-") != std::string::npos || ascii.find("E-") != std::string::npos) return 0;
        return ascii.front() == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    }
    return ec == std::errc() ? v : 0;
}

// Tells a missing child (no value) from an empty one (empty text). Only the first child of that
// name counts.
std::optional<QString> PresetChildText(const QDomElement& parent, const QString& name) {
    const QDomElement c = parent.firstChildElement(name);
    if (c.isNull()) return std::nullopt;
    return c.text();
}

bool PresetBooleanValue(const QDomElement& parent, const QString& name) {
    const auto t = PresetChildText(parent, name);
    // The match is exact: "True", "1" or "true" with spaces around it reads as false.
    return t && *t == u"true";
}

int PresetIntValue(const QDomElement& parent, const QString& name) {
    const auto t = PresetChildText(parent, name);
    return t ? ParsePresetInteger(*t) : 0;
}

double PresetDoubleValue(const QDomElement& parent, const QString& name) {
    const auto t = PresetChildText(parent, name);
    return t ? ParsePresetNumber(*t) : 0.0;
}

void SetPresetStringValue(QDomElement& parent, const QString& name, const QString& value) {
    QDomElement c = ChildOrNew(parent, name);
    SetText(c, value);
}

void SetPresetBooleanValue(QDomElement& parent, const QString& name, bool value) {
    SetPresetStringValue(parent, name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void SetPresetIntValue(QDomElement& parent, const QString& name, int value) {
    SetPresetStringValue(parent, name, QString::number(value));
}

void SetPresetFloatValue(QDomElement& parent, const QString& name, double value) {
    // Two decimals are kept, so 1.237 is written as 1.24 and reads back as that. QString::number()
    // uses a decimal point whatever the locale, which ParsePresetNumber() relies on.
    SetPresetStringValue(parent, name, QString::number(value, 'f', 2));
}

PresetHeader ReadPresetHeader(const QDomElement& profile) {
    PresetHeader h;
    // Missing or empty, a text reads as the empty string (never a null one).
    h.name = PresetChildText(profile, QStringLiteral("name")).value_or(QString());
    h.description = PresetChildText(profile, QStringLiteral("description")).value_or(QString());
    if (h.name.isNull()) h.name = QStringLiteral("");
    if (h.description.isNull()) h.description = QStringLiteral("");
    h.readOnly = PresetBooleanValue(profile, QStringLiteral("readonly"));
    h.uid = PresetIntValue(profile, QStringLiteral("uid"));
    h.version = PresetIntValue(profile, QStringLiteral("ZVVersion"));
    return h;
}

// For a new element this has to run before WritePresetSettings(): it creates the empty redeye
// child in its place, which the settings then fill, and the correction element follows after
// ZVVersion.
void WritePresetHeader(QDomElement& profile, const PresetHeader& header) {
    SetPresetStringValue(profile, QStringLiteral("name"), header.name);
    SetPresetStringValue(profile, QStringLiteral("description"), header.description);
    SetPresetIntValue(profile, QStringLiteral("uid"), header.uid);
    // "redeye" stands between uid and readonly; keep that order for a new element.
    ChildOrNew(profile, kRedEye);
    SetPresetBooleanValue(profile, QStringLiteral("readonly"), header.readOnly);
    SetPresetIntValue(profile, QStringLiteral("ZVVersion"), header.version);
}

void ReadPresetSettings(QDomElement& profile, ParametersZV& p) {
    StoreClamped(p, RedEyeField(), PresetIntValue(profile, kRedEye));
    // A profile without a correction element is given an empty one, so reading can change the
    // document; this is why the profile is not const. All its settings then read as missing.
    QDomElement correction = ChildOrNew(profile, kCorrection);
    const int version = PresetIntValue(profile, QStringLiteral("ZVVersion"));

    // The older noise names come first; the current ones replace them from version 1 on.
    StoreClamped(p, *FindZVField("iNoiseStrength"), PresetIntValue(correction, QString::fromLatin1(kOldNoiseStrength)));
    StoreClamped(p, *FindZVField("iNoiseDetail"), PresetIntValue(correction, QString::fromLatin1(kOldNoiseDetail)));
    for (const PresetKey& key : kKeys) {
        // Compared as string views, since == on the two char pointers would compare addresses and
        // not text.
        const bool newNoise = std::string_view(key.field) == "iNoiseStrength" || std::string_view(key.field) == "iNoiseDetail";
        // In a profile of version 0, or with no version, the newer names are normally absent and
        // would read as 0, wiping out the values just taken from the older names.
        if (newNoise && version <= 0) continue;
        ReadKey(correction, key, p);
    }
}

void ApplyPresetVersionRules(ParametersZV& p, int version) {
    // Older profiles are given full opacity whatever they hold. Otherwise one without a zvOpacity
    // child would keep the 0 read for a missing number, bounded to the field's range.
    if (version < kPresetVersion) p.iOpacity = 100;
}

void WritePresetSettings(QDomElement& profile, const ParametersZV& p) {
    SetPresetIntValue(profile, kRedEye, static_cast<int>(ZVFieldValue(p, RedEyeField())));
    QDomElement correction = ChildOrNew(profile, kCorrection);
    for (const PresetKey& key : kKeys) WriteKey(correction, key, p);
}

PresetValues ReadPresetValues(QDomElement& profile) {
    PresetValues v;
    v.header = ReadPresetHeader(profile);
    ReadPresetSettings(profile, v.params);
    // Has to follow the reading of the settings, which would otherwise overwrite the opacity set
    // by the rule.
    ApplyPresetVersionRules(v.params, v.header.version);
    // iUber has no key in the file, so it starts at 100, the value for which ElementWithSettings()
    // passes an adjustment of 0.
    v.params.iUber = 100;
    return v;
}

// Checks the size, scans the tokens, then builds the tree and collects its profiles. The file name
// is used only in messages, and the error text is written only on failure.
std::optional<PresetDocument> ParsePresetDocument(const QByteArray& data, const QString& fileName, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<PresetDocument> {
        if (error) *error = fileName + QStringLiteral(": ") + why;
        return std::nullopt;
    };
    if (data.size() > kMaxPresetFileBytes) return fail(QStringLiteral("too large for a preset file"));

    // A first pass that refuses document type declarations before anything is
    // built: preset files never carry one, and without it no entity (external or
    // internal, recursive or not) can be declared, so none is ever expanded.
    {
        QXmlStreamReader reader(data);
        while (!reader.atEnd()) {
            const auto token = reader.readNext();
            if (token == QXmlStreamReader::DTD) return fail(QStringLiteral("document type declarations are not accepted"));
            if (token == QXmlStreamReader::EntityReference)
                return fail(QStringLiteral("undeclared entity \"%1\"").arg(reader.name().toString()));
        }
        // atEnd() is also true once the reader meets an error, so leaving the loop does not yet
        // mean that the text was well formed.
        if (reader.hasError())
            return fail(QStringLiteral("not well-formed XML at line %1, column %2: %3")
                            .arg(reader.lineNumber())
                            .arg(reader.columnNumber())
                            .arg(reader.errorString()));
    }

    PresetDocument out;
    QString message;
    int line = 0;
    int column = 0;
    if (!out.document.setContent(data, &message, &line, &column))
        return fail(QStringLiteral("not well-formed XML at line %1, column %2: %3").arg(line).arg(column).arg(message));
    const QDomElement root = out.document.documentElement();
    if (root.isNull()) return fail(QStringLiteral("no root element"));
    // Kept apart from the value, because attribute() gives an empty text both for a missing
    // attribute and for an empty one.
    out.hasSelectedProfile = root.hasAttribute(kSelected);
    out.selectedProfile = root.attribute(kSelected);
    // Finds profile elements at any depth, in document order, not just children of the root. None
    // at all is no error and gives an empty list.
    const QDomNodeList list = out.document.elementsByTagName(kProfile);
    out.profiles.reserve(static_cast<size_t>(list.size()));
    // The stored elements are handles into out.document, so writing to one of them changes that
    // document.
    for (int i = 0; i < list.size(); ++i) out.profiles.push_back(list.at(i).toElement());
    return out;
}

std::optional<PresetDocument> ReadPresetDocument(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    if (file.size() > kMaxPresetFileBytes) {
        if (error) *error = path + QStringLiteral(": too large for a preset file");
        return std::nullopt;
    }
    // Asks for one byte over the limit. If the file has grown since its size was checked, or
    // reports a wrong size, the extra byte makes ParsePresetDocument() refuse it without the whole
    // file being read.
    const QByteArray data = file.read(kMaxPresetFileBytes + 1);
    return ParsePresetDocument(data, path, error);
}

std::optional<std::vector<PresetValues>> ReadPresetFile(const QString& path, QString* error) {
    auto doc = ReadPresetDocument(path, error);
    if (!doc) return std::nullopt;
    std::vector<PresetValues> out;
    out.reserve(doc->profiles.size());
    // Only the values are kept; the document is dropped on return. PresetFromElement() is the way
    // to get presets that also know their element.
    for (QDomElement& e : doc->profiles) out.push_back(ReadPresetValues(e));
    return out;
}

QDomDocument NewPresetDocument() {
    QDomDocument doc;
    QDomElement root = doc.createElement(kProfiles);
    root.setAttribute(kSelected, QString());
    doc.appendChild(root);
    return doc;
}

QByteArray SerializePresetDocument(const QDomDocument& document) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The declaration is written here once; one the document holds is skipped.
    QDomDocument copy = document.cloneNode(true).toDocument();
    for (QDomNode n = copy.firstChild(); !n.isNull();) {
        // Fetched before the removal, since a removed node no longer has a next sibling. The
        // removal works on a deep clone, because a plain copy would share its nodes with the
        // caller's document.
        QDomNode next = n.nextSibling();
        if (n.isProcessingInstruction() && n.nodeName() == u"xml") copy.removeChild(n);
        n = next;
    }
    out += copy.toByteArray(2);
    return out;
}

bool WritePresetDocument(const QDomDocument& document, const QString& path, QString* error) {
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // before that leaves the earlier preset file as it was.
    QSaveFile file(path);
    auto fail = [&]() {
        if (error) *error = path + QStringLiteral(": could not write: ") + file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) return fail();
    const QByteArray data = SerializePresetDocument(document);
    // A short write counts as a failure too, so a truncated file is never committed.
    if (file.write(data) != data.size()) return fail();
    // commit() closes the file itself, so there is nothing left to cancel and fail() is not used.
    if (!file.commit()) {
        if (error) *error = path + QStringLiteral(": could not write: ") + file.errorString();
        return false;
    }
    return true;
}

std::unique_ptr<ZentrovaParams> PresetFromElement(QDomElement profile) {
    PresetValues v = ReadPresetValues(profile);
    auto preset = std::make_unique<ZentrovaParams>(v.params);
    // The constructor receives the settings record only, so the header's values are passed on one
    // by one.
    preset->setName(v.header.name);
    preset->setDescription(v.header.description);
    preset->setReadOnly(v.header.readOnly);
    preset->setUid(v.header.uid);
    preset->setPresetVersion(v.header.version);
    preset->adoptReadElement(profile);
    return preset;
}

std::optional<std::vector<std::unique_ptr<ZentrovaParams>>> ReadPresetsFromFile(const QString& path,
                                                                                  QString* error) {
    auto doc = ReadPresetDocument(path, error);
    if (!doc) return std::nullopt;
    std::vector<std::unique_ptr<ZentrovaParams>> out;
    out.reserve(doc->profiles.size());
    for (QDomElement& e : doc->profiles) out.push_back(PresetFromElement(e));
    return out;
}

QDomElement ElementWithSettings(ZentrovaParams& preset) {
    // A read-only preset, or one that does not report an update, gets its element back unwritten.
    if (preset.readOnly() || !preset.isUpdated()) return preset.element();
    // The preset's element lives in a document of the preset's own and is written
    // in place; a preset without one is given one.
    QDomElement element = preset.element();
    // Declared outside the branch so that a new element's document lives through the writing
    // below: ChildOrNew() and SetText() create their nodes through ownerDocument().
    QDomDocument owner;
    const bool fresh = element.isNull();
    if (fresh) {
        element = owner.createElement(kProfile);
        owner.appendChild(element);
    }
    ParametersZV acting;
    // The file has no place for iUber, so its effect goes into the written settings: 120 passes 20
    // and 100 passes 0. The result is held in a separate record.
    acting.CopyWithUberStrength(preset.params(), preset.params()->iUber - 100);
    WritePresetHeader(element, {preset.name(), preset.description(), preset.uid(), preset.readOnly(),
                                preset.presetVersion()});
    WritePresetSettings(element, acting);
    if (fresh) preset.setElement(element);
    preset.markWritten();
    return preset.element();
}

void RestoreFromXMLFile(ZentrovaParams& preset) {
    if (!preset.isModified()) return;
    QDomElement element = preset.element();
    // With no element there is nothing to restore from; the settings stay as they are and the
    // preset is only marked as read.
    if (element.isNull()) {
        preset.markRead();
        return;
    }
    // Starts from the present settings, so fields that have no key in the file keep their values.
    ParametersZV p(preset.params());
    const int uber = p.iUber;
    ReadPresetSettings(element, p);
    // ReadPresetSettings() does not apply the version rules itself, so they are repeated here as
    // in ReadPresetValues().
    ApplyPresetVersionRules(p, PresetIntValue(element, QStringLiteral("ZVVersion")));
    // Keeps the present iUber, where ReadPresetValues() would start again from 100.
    p.iUber = uber;
    preset.setParams(p);
    preset.markRead();
}
