// The plug-in's descriptor reader over the test host's descriptor procedures: any
// sequence of keys, types and values must read without fault, leave every field
// inside its range, and record a descriptor that reads back into the same record.
//
// The input is a descriptor file's JSON text when it starts with '[' (the seeds),
// else the raw bytes of a descriptor handle (16-byte items: key, type, value).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ParametersFields.h"
#include "psplugin/Plugin.h"
#include "tools/testhost/TestHost.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

struct Read {
    OSErr result = 0;
    bool showDialog = false, paramsRead = false;
    ParametersZV params;
};

Read ReadFrom(const std::vector<uint8_t>& bytes, int16_t playInfo) {
    testhost::Document doc;
    doc.width = doc.height = 1;
    doc.pixels.assign(3, 0);
    testhost::RunOptions o;
    o.repeat = true;
    testhost::Session session(doc, o);
    FilterData data{};
    int16_t result = 0;
    gFilterRecord = session.Record();
    gData = &data;
    gResult = &result;
    session.Record()->descriptorParameters->descriptor = session.DescriptorHandle(bytes);
    session.Record()->descriptorParameters->playInfo = playInfo;
    Read r;
    r.params.SetToDefault();
    r.result = ReadScriptParameters(r.params, &r.showDialog, &r.paramsRead);
    gFilterRecord = nullptr;
    gData = nullptr;
    gResult = nullptr;
    return r;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_descriptor: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    if (size > 0 && data[0] == '[') {
        try {
            bytes = testhost::EncodeDescriptor(
                testhost::ParseDescriptor(std::string(reinterpret_cast<const char*>(data), size), "input"));
        } catch (const testhost::HostError&) {
            return 0;  // not a descriptor file: refused with a message, nothing read
        }
    }
    const int16_t play = size > 0 ? static_cast<int16_t>(data[size - 1] % 3) : 0;
    const Read first = ReadFrom(bytes, play);
    Check(first.showDialog == (play == plugInDialogDisplay), "the dialog does not follow the play information");
    Check(first.paramsRead == (bytes.size() >= testhost::kDescriptorItemBytes), "paramsRead is wrong");
    for (const ZVField& f : ZVFields())
        if (ZVFieldIsNumber(f.kind) && !(f.flags & kZVState))
            Check(ZVFieldInRange(f, ZVFieldValue(first.params, f)), f.name);

    // What a run records from it reads back into the same record.
    testhost::Document doc;
    doc.width = doc.height = 1;
    doc.pixels.assign(3, 0);
    testhost::RunOptions o;
    o.repeat = true;
    std::vector<uint8_t> written;
    {
        testhost::Session session(doc, o);
        int16_t result = 0;
        gFilterRecord = session.Record();
        gResult = &result;
        Check(WriteScriptParameters(first.params) == noErr, "recording failed");
        written = testhost::EncodeDescriptor(session.Written().value());
        gFilterRecord = nullptr;
        gResult = nullptr;
    }
    const Read second = ReadFrom(written, plugInDialogDontDisplay);
    Check(second.result == noErr, "a recorded descriptor does not read back");
    for (const ZVField& f : ZVFields()) Check(ZVFieldSame(first.params, second.params, f), f.name);
    return 0;
}
