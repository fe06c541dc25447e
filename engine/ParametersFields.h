// The field table of the correction parameter record: one row per member of
// ParametersZV, in declaration order, with its name, place, kind, default and the
// range a user-facing control offers. SetToDefault, IsEqual and the conversions to
// and from ZVFParams are derived from it, and so are the development command's
// field names; the presets, the scripting keys and the editor are to read the same
// rows.
//
// The rules that are not one value per field stay hand-written in ParametersZV.cpp:
// the automatic-exposure switch that a reset keeps, the comparison of the exposure
// fields by bASS, the camera-model text, and the presence bytes of the look-up
// indexes. The record itself never clamps: the range is what a control, a preset
// or a command line may set, not a check the correction makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/Zentrova.h"

enum class ZVFieldKind : uint8_t {
    Bool,     // bool, one byte
    Switch,   // int32 holding 0 (off) or 1 (on)
    Int,      // int32 number
    Enum,     // int32 holding a value of one of the record's enumerations
    Float,    // single precision
    Colour,   // uint32 0xAARRGGBB
    Text,     // char*, borrowed
    Pointer,  // void*, borrowed
};

// How IsEqual treats a field.
enum class ZVCompare : uint8_t {
    Plain,    // must be equal (floats by value, so a NaN equals nothing)
    Special,  // compared by a hand-written rule
    Ignored,  // not compared
};

// How the library-interface record ZVFParams carries a field.
enum class ZVCarry : uint8_t {
    Plain,    // same value; Bool and Switch travel as one byte
    Special,  // carried with a hand-written rule (a presence byte)
    No,       // not carried
};

inline constexpr uint8_t kZVKeptByReset = 1;  // SetToDefault leaves the field as it is
inline constexpr uint8_t kZVState = 2;        // the record's own state, not a setting

inline constexpr size_t kZVNotCarried = SIZE_MAX;

struct ZVField {
    const char* name;
    size_t offset;  // in ParametersZV
    ZVFieldKind kind;
    double def;     // what SetToDefault writes (null for Text and Pointer)
    double lo, hi;  // the values a control offers (none for Text and Pointer)
    ZVCompare compare;
    ZVCarry carry;
    size_t libraryOffset;  // in ZVFParams, or kZVNotCarried
    uint8_t flags;
};

// Every member of ParametersZV, once, in declaration order.
std::span<const ZVField> ZVFields();

// The row of a member by name; null for an unknown name.
const ZVField* FindZVField(std::string_view name);

constexpr size_t ZVFieldSize(ZVFieldKind k) {
    switch (k) {
        case ZVFieldKind::Bool: return sizeof(bool);
        case ZVFieldKind::Text: return sizeof(char*);
        case ZVFieldKind::Pointer: return sizeof(void*);
        default: return 4;
    }
}

// Whether the field holds a number (everything but the borrowed pointers).
constexpr bool ZVFieldIsNumber(ZVFieldKind k) { return k != ZVFieldKind::Text && k != ZVFieldKind::Pointer; }

// Whether v lies in the field's range; false for a NaN and for a fraction given to
// a field that holds whole numbers.
bool ZVFieldInRange(const ZVField& f, double v);

// The value of a number field as a double (a Bool reads 0 or 1).
double ZVFieldValue(const ParametersZV& p, const ZVField& f);

// Writes a number field; v must lie in the field's range. A Text or Pointer field
// accepts only 0, which writes null.
void SetZVFieldValue(ParametersZV& p, const ZVField& f, double v);

// Whether a field holds the same value in both records, as IsEqual compares it
// (one-byte flags as bytes, floats by value, pointers by address).
bool ZVFieldSame(const ParametersZV& a, const ParametersZV& b, const ZVField& f);
