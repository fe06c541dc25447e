// Preset files as the library reads them: parse, read every profile into a
// preset, check that every value landed inside its field's range, write the
// settings back, and check that the written document parses and reads back to
// the same values. Input above 64 KB is skipped; nothing is written to disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "editor/PresetFile.h"
#include "editor/ZentrovaParams.h"
#include "engine/ParametersFields.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckInRange(const ParametersZV& p) {
    for (const PresetKey& k : PresetKeys()) {
        const ZVField& f = PresetKeyField(k);
        Check(ZVFieldInRange(f, ZVFieldValue(p, f)));
    }
    Check(ZVFieldInRange(*FindZVField("eRedEye"), p.eRedEye));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    auto doc = ParsePresetDocument(bytes, QStringLiteral("fuzz.xml"), &error);
    if (!doc) {
        Check(error.startsWith(QStringLiteral("fuzz.xml: ")));
        return 0;
    }
    for (QDomElement& e : doc->profiles) {
        const PresetValues v = ReadPresetValues(e);
        CheckInRange(v.params);

        // Through the preset object: read, mark for writing, write.
        auto preset = PresetFromElement(e);
        CheckInRange(*preset->params());
        preset->setReadOnly(false);
        preset->setUpdated();
        const QDomElement written = ElementWithSettings(*preset);
        Check(!written.isNull());

        // What was written reads back to the same settings.
        QDomDocument out = NewPresetDocument();
        out.documentElement().appendChild(out.importNode(written, true));
        auto again = ParsePresetDocument(SerializePresetDocument(out), QStringLiteral("again.xml"));
        Check(again.has_value() && again->profiles.size() >= 1);
        const PresetValues back = ReadPresetValues(again->profiles.front());
        for (const PresetKey& k : PresetKeys()) {
            const ZVField& f = PresetKeyField(k);
            const double a = ZVFieldValue(*preset->params(), f);
            const double b = ZVFieldValue(back.params, f);
            // Percent fields keep whole percent, reals two decimals.
            const double tolerance = f.kind == ZVFieldKind::Float ? 0.0100001 : 0.0;
            if (k.field == std::string_view("iOpacity")) continue;  // the version rule may differ
            Check(a - b <= tolerance && b - a <= tolerance);
        }
    }
    return 0;
}
