/*
 * Turns name=value text into writes on a parameter record and prints records back as text, both
 * driven by one filtered view of the field table. An assignment is split, looked up, parsed and
 * range-checked in that order, and the record is written only once all of these succeed. The
 * params command applies its arguments to one record, derives a second with the strength applied,
 * and prints the two side by side.
 */
#include "tools/zvdev/RecordFields.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

const std::vector<const ZVField*>& RecordFields() {
    // Built on the first call and then shared. The entries point into the table from ZVFields(),
    // so that table must stay in place for as long as the list is used.
    static const std::vector<const ZVField*> fields = [] {
        std::vector<const ZVField*> v;
        for (const ZVField& f : ZVFields())
            if (ZVFieldIsNumber(f.kind) && (f.flags & kZVState) == 0) v.push_back(&f);
        return v;
    }();
    return fields;
}

namespace {

const ZVField* FindRecordField(const std::string& name) {
    for (const ZVField* f : RecordFields())
        if (name == f->name) return f;
    return nullptr;
}

// The text as a number of the field's kind; false when it does not parse.
bool Parse(const ZVField& f, const std::string& text, double* v) {
    const char* s = text.c_str();
    char* end = nullptr;
    // The strto functions set errno on overflow but never clear it, so an old error would
    // otherwise reject a good value.
    errno = 0;
    switch (f.kind) {
        case ZVFieldKind::Float: *v = std::strtod(s, &end); break;
        case ZVFieldKind::Colour: {
            // strtoull accepts a sign and wraps the result: "-1" would come back as
            // 18446744073709551615.
            if (*s == '-' || *s == '+') return false;
            *v = static_cast<double>(std::strtoull(s, &end, 16));
            break;
        }
        default: *v = static_cast<double>(std::strtoll(s, &end, 10)); break;
    }
    // Empty text needs its own test, since there the end pointer also sits on the terminator.
    // "12x" fails on the leftover x, an overflowing number on errno. For floats "nan" and "inf" do
    // parse, leaving them to the range check.
    return *s != 0 && *end == 0 && errno == 0;
}

std::string FormatNumber(const ZVField& f, double v) {
    char buf[64];
    if (f.kind == ZVFieldKind::Float)
        std::snprintf(buf, sizeof buf, "%g", v);
    else if (f.kind == ZVFieldKind::Colour)
        std::snprintf(buf, sizeof buf, "%08" PRIX32, static_cast<uint32_t>(v));
    else
        std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

}  // namespace

bool SetRecordField(ParametersZV& p, const std::string& assignment, std::string* error) {
    // Splits at the first '=', so "a=b=c" gives the name "a" and the value "b=c".
    const auto eq = assignment.find('=');
    if (eq == std::string::npos) {
        *error = "expected name=value: " + assignment;
        return false;
    }
    const std::string name = assignment.substr(0, eq);
    const std::string value = assignment.substr(eq + 1);
    const ZVField* f = FindRecordField(name);
    if (f == nullptr) {
        *error = "no such field: " + name;
        return false;
    }
    double v = 0;
    if (!Parse(*f, value, &v)) {
        *error = "bad value for " + name + ": " + value;
        return false;
    }
    if (!ZVFieldInRange(*f, v)) {
        *error = name + "=" + value + " is outside the field's range " + FormatNumber(*f, f->lo) + " .. " +
                 FormatNumber(*f, f->hi);
        return false;
    }
    SetZVFieldValue(p, *f, v);
    return true;
}

std::string FormatRecordField(const ZVField& f, const ParametersZV& p) { return FormatNumber(f, ZVFieldValue(p, f)); }

int ParamsCommand(int argc, char** argv) {
    ParametersZV p;
    for (int i = 0; i < argc; ++i) {
        std::string error;
        if (!SetRecordField(p, argv[i], &error)) {
            std::fprintf(stderr, "zvdev: %s\n", error.c_str());
            return 2;
        }
    }
    ParametersZV effective;
    // The strength is passed as an offset from 100: an iUber of 100 gives 0, 130 gives 30.
    effective.CopyWithUberStrength(&p, p.iUber - 100);
    std::printf("%-24s %12s %12s\n", "field", "set", "effective");
    for (const ZVField* f : RecordFields())
        std::printf("%-24s %12s %12s\n", f->name, FormatRecordField(*f, p).c_str(),
                    FormatRecordField(*f, effective).c_str());
    std::printf("\ntone and colour stage: %s\nface stage: %s\n", effective.doZV() ? "runs" : "off",
                effective.doFB() ? "runs" : "off");
    return 0;
}
