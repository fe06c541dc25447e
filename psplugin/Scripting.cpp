// Scripting parameters: the 62 keyed values a recorded action carries, read at the
// start of a replayed run and written at the end of every run. Each key names a
// row of the parameter record's field table (engine/ParametersFields.h); the row
// gives the descriptor type (flags travel as booleans, floats as doubles, the rest
// as integers) and the range a replayed value is clamped to.
#include <array>
#include <cmath>
#include <cstdio>

#include "engine/ParametersFields.h"
#include "psplugin/Plugin.h"

namespace {

// The code is four characters plus the terminating zero, hence five bytes. The field text is
// looked up in the field table at run time, so a misspelt name still compiles and its key is then
// skipped.
struct ScriptKey {
    char code[5];
    const char* field;
};

// In the order of the key array and of writing.
constexpr ScriptKey kKeys[kScriptKeyCount] = {
    {"bTi0", "bTint"},          {"iTi0", "iTintMethod"},      {"fTi0", "fTintScale"},
    {"bTc0", "bTCC"},           {"iTc0", "iTCC"},             {"bAs0", "bASS"},
    {"nEx0", "bExposure"},      {"iAg0", "iAggressive"},      {"iGo0", "iGovernor"},
    {"iSt0", "iStrength"},      {"bCo0", "bContrast"},        {"fCo0", "fContrast"},
    {"bSh0", "bSharpen"},       {"fSh0", "shrp_scal_1"},      {"bSk0", "bSkinToneCorr"},
    {"eSk0", "eSkinToneVersion"}, {"fSk0", "fSkinToneScale"}, {"bDC0", "bDCF"},
    {"eDC0", "eDCFMode"},       {"bLi0", "bLightDiffusion"},  {"bNo0", "bNoiseRemoval"},
    {"iPr0", "iPresetNumber"},  {"iSs0", "iNoiseStrength"},   {"iSd0", "iNoiseDetail"},
    {"nRE0", "eRedEye"},        {"iOp0", "iOpacity"},         {"iCo0", "iContrastMode"},
    {"bSd0", "fSkinDepth"},     {"iSd1", "iSkinDepth"},       {"iSm0", "iSkinDepthMode"},
    {"bFs0", "fSilkora"},       {"iFs0", "iSilkora"},         {"bFt0", "fTeeth"},
    {"iFt0", "iTeeth"},         {"bFf0", "fFaceslim"},        {"iFf0", "iFaceslim"},
    {"bFh0", "fEyeenh"},        {"iFh0", "iEyeenh"},          {"bFl0", "fEyeenl"},
    {"iFl0", "iEyeenl"},        {"bFc0", "fEyecirc"},         {"iFc0", "iEyecirc"},
    {"bFcl", "fCatchlight"},    {"iFcl", "iCatchlight"},      {"bFbl", "fBlemish"},
    {"iFbl", "iBlemish"},       {"bFdf", "fDeflash"},         {"iFdf", "iDeflash"},
    {"iFcm", "fbCatchlightMode"}, {"iDRm", "iDynamicRangeMode"}, {"iFm0", "iSilkoraMode"},
    {"iFt1", "iSilkoraType"},   {"bSt0", "fSkinToning"},      {"iSt1", "iSkinToning"},
    {"iTm0", "iSkinToningMode"}, {"iTt0", "iSkinToningType"}, {"bBl0", "fBlush"},
    {"iBl0", "iBlush"},         {"bLs0", "fLipSharpen"},      {"iLs0", "iLipSharpen"},
    {"iLt0", "iLipSharpenType"}, {"iUb0", "iUber"},
};

// Packs the first character into the most significant byte, as the host's key type demands: "bTi0"
// becomes 0x62546930. Case counts, so codes that differ only in case are different keys.
constexpr DescriptorKeyID Code(const char* c) { return ORCADA_FOUR_CC(c[0], c[1], c[2], c[3]); }

// A null field marks a key whose name the field table does not have. Find and the writing loop
// both pass over such a row.
struct KeyRow {
    DescriptorKeyID key;
    const ZVField* field;
    DescriptorTypeID type;
};

// Reading and writing both choose the host procedure by this type, so a change of a field's kind
// also changes how its key is stored in a descriptor.
DescriptorTypeID TypeOf(const ZVField& f) {
    switch (f.kind) {
        case ZVFieldKind::Bool:
        case ZVFieldKind::Switch: return typeBoolean;
        case ZVFieldKind::Float: return typeFloat;
        default: return typeInteger;
    }
}

// The keys joined with their rows, once.
const std::array<KeyRow, kScriptKeyCount>& Rows() {
    // Built on the first call and kept for the life of the process, so the row pointers handed out
    // by Find stay valid.
    static const std::array<KeyRow, kScriptKeyCount> rows = [] {
        std::array<KeyRow, kScriptKeyCount> r{};
        for (int i = 0; i < kScriptKeyCount; ++i) {
            const ZVField* f = FindZVField(kKeys[i].field);
            r[i] = {Code(kKeys[i].code), f, f != nullptr ? TypeOf(*f) : 0};
        }
        return r;
    }();
    return rows;
}

// Null means the key is unknown or has no field; the reading loop treats both alike and stops
// there.
const KeyRow* Find(DescriptorKeyID key) {
    for (const KeyRow& r : Rows())
        if (r.key == key && r.field != nullptr) return &r;
    return nullptr;
}

// A replayed value inside the field's range: numbers clamped to it, an enumeration
// outside its set and a NaN take the field's default.
double Bounded(const ZVField& f, double v) {
    // This test has to come first: every comparison with a NaN is false, so it would slip through
    // both clamps below.
    if (std::isnan(v)) return f.def;
    if (f.kind == ZVFieldKind::Enum) return ZVFieldInRange(f, v) ? v : f.def;
    // With a range of 0 to 100, a replayed 130 becomes 100 and -5 becomes 0.
    if (v < f.lo) v = f.lo;
    if (v > f.hi) v = f.hi;
    if (f.kind != ZVFieldKind::Float) v = std::trunc(v);
    return v;
}

}  // namespace

const DescriptorKeyID* ScriptKeyArray() {
    // The extra element stays 0 and ends the list, which is how the host finds its length. Static
    // storage keeps the returned pointer valid after the call.
    static const std::array<DescriptorKeyID, kScriptKeyCount + 1> keys = [] {
        std::array<DescriptorKeyID, kScriptKeyCount + 1> k{};
        for (int i = 0; i < kScriptKeyCount; ++i) k[i] = Code(kKeys[i].code);
        return k;
    }();
    return keys.data();
}

OSErr ReadScriptParameters(ParametersZV& params, bool* showDialog, bool* paramsRead) {
    if (showDialog == nullptr) return errMissingParameter;
    *showDialog = gData != nullptr && gData->askForParameters != 0;
    // The early returns from here on leave the dialog flag as gData set it. Once the procedures
    // are found, playInfo decides instead, even if the descriptor cannot be opened.
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (dp == nullptr || dp->readDescriptorProcs == nullptr || dp->descriptor == nullptr) return noErr;
    const ReadDescriptorProcs* rp = dp->readDescriptorProcs;
    // The value getters are not required here; the loop checks each one when a key of its type
    // turns up.
    if (rp->openReadDescriptorProc == nullptr || rp->closeReadDescriptorProc == nullptr || rp->getKeyProc == nullptr)
        return noErr;

    OSErr result = noErr;
    if (PIReadDescriptor token = rp->openReadDescriptorProc(dp->descriptor, ScriptKeyArray())) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32_t flags = 0;
        while (rp->getKeyProc(token, &key, &type, &flags)) {
            // Stays readErr when the key is unknown or the host lacks the getter for its type, and
            // so ends the loop.
            OSErr keyResult = readErr;
            if (const KeyRow* row = Find(key)) {
                double v = 0;
                if (row->type == typeBoolean && rp->getBooleanProc != nullptr) {
                    uint8_t b = 0;
                    keyResult = rp->getBooleanProc(token, &b);
                    v = b != 0 ? 1 : 0;
                } else if (row->type == typeInteger && rp->getIntegerProc != nullptr) {
                    int32_t i = 0;
                    keyResult = rp->getIntegerProc(token, &i);
                    v = i;
                } else if (row->type == typeFloat && rp->getFloatProc != nullptr) {
                    keyResult = rp->getFloatProc(token, &v);
                    // Rounds to single precision before the range check, so the value that is
                    // checked is the one that is stored.
                    v = static_cast<float>(v);
                }
                // A failed read leaves the field at its previous value.
                if (keyResult == noErr) SetZVFieldValue(params, *row->field, Bounded(*row->field, v));
            }
            // Set as soon as the host delivers one key, even if its value could not be read.
            // Fields stored before an error keep their replayed values.
            if (paramsRead != nullptr) *paramsRead = true;
            if (keyResult != noErr) break;
        }
        // The caller gets the result of closing, not the loop's own keyResult.
        result = rp->closeReadDescriptorProc(token);
        if (gFilterRecord->handleProcs != nullptr && gFilterRecord->handleProcs->disposeProc != nullptr)
            gFilterRecord->handleProcs->disposeProc(dp->descriptor);
        // Cleared so that WriteScriptParameters, which disposes of the old descriptor at the end
        // of the run, does not release this handle a second time.
        dp->descriptor = nullptr;
    }
    *showDialog = dp->playInfo == plugInDialogDisplay;
    return result;
}

OSErr WriteScriptParameters(const ParametersZV& params) {
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (dp == nullptr || dp->writeDescriptorProcs == nullptr) return noErr;
    const WriteDescriptorProcs* wp = dp->writeDescriptorProcs;
    // Unlike reading, writing needs all its procedures up front, so no descriptor is begun that
    // could not be completed.
    if (wp->openWriteDescriptorProc == nullptr || wp->closeWriteDescriptorProc == nullptr ||
        wp->putBooleanProc == nullptr || wp->putIntegerProc == nullptr || wp->putFloatProc == nullptr)
        return noErr;
    PIWriteDescriptor token = wp->openWriteDescriptorProc();
    if (token == nullptr) return errMissingParameter;

    // Accepts a null handle, which is what the old descriptor is after a replayed run.
    const auto dispose = [&](Handle h) {
        if (h != nullptr && gFilterRecord->handleProcs != nullptr && gFilterRecord->handleProcs->disposeProc != nullptr)
            gFilterRecord->handleProcs->disposeProc(h);
    };
    OSErr failed = noErr;
    for (const KeyRow& row : Rows()) {
        if (row.field == nullptr) continue;
        const double v = ZVFieldValue(params, *row.field);
        OSErr r = noErr;
        if (row.type == typeBoolean) r = wp->putBooleanProc(token, row.key, static_cast<uint8_t>(static_cast<int32_t>(v)));
        else if (row.type == typeFloat) r = wp->putFloatProc(token, row.key, &v);
        else r = wp->putIntegerProc(token, row.key, static_cast<int32_t>(v));
        // The first refused value ends the loop, but the token must still be closed below to
        // finish the writing and obtain the handle to dispose of.
        if (r != noErr) {
            failed = r;
            break;
        }
    }
    Handle written = nullptr;
    const OSErr closed = wp->closeWriteDescriptorProc(token, &written);
    if (failed != noErr || closed != noErr) {
        // A half-written descriptor would replay other settings than this run's.
        dispose(written);
        std::fprintf(stderr, "Orcada: the host could not record the parameters (error %d); nothing recorded\n",
                     failed != noErr ? failed : closed);
        // An error from a put takes precedence over one from closing. The record's previous
        // descriptor and recordInfo are left as they were.
        return failed != noErr ? failed : closed;
    }
    // The old descriptor is released only now that its replacement is complete; the new handle
    // then stays in the record for the host.
    dispose(dp->descriptor);
    dp->descriptor = written;
    dp->recordInfo = plugInDialogOptional;
    return noErr;
}
