// The test host: loads a filter plug-in with dlopen and runs it on a document as a
// host does, serving every procedure of psplugin/host/FilterHost.h from memory.
//
// The document is held at the host's sample ranges (16-bit samples in 0..32768).
// advanceState serves fresh input rows for every call, at a padded stride of its
// own with guard bytes after each row, so that a plug-in reading or writing at the
// wrong stride shows; output rows start as the document's current pixels and go
// back into the document after each selector and before each advanceState. The
// buffer and handle procedures count what is live and can be told to fail the
// N-th call. One host runs one plug-in; the plug-in is called on the thread that
// calls Run or About, which must be the process's main thread (the editor bundle
// shows its window there); the buffer procedures may be called from any thread.
// displayPixels converts tiles from sRGB to the display profile with lcms2.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ImageFile.h"
#include "psplugin/host/FilterHost.h"
#include "tools/testhost/Descriptor.h"

namespace testhost {

struct Document {
    int width = 0, height = 0;
    int planes = 3;
    int depth = 8;  // bits per sample: 8, 16 or 32 (float)
    int16_t mode = plugInModeRGBColor;
    std::vector<uint8_t> pixels;  // interleaved planes, rows unpadded; 16 bits in 0..32768
    std::vector<uint8_t> icc;     // the document's colour profile (empty: sRGB); not served

    int BytesPerSample() const { return depth / 8; }
    size_t RowBytes() const { return static_cast<size_t>(width) * planes * BytesPerSample(); }
    bool operator==(const Document&) const = default;
};

// File samples 0..65535 and host samples 0..32768, rounded to nearest; every host
// value survives HostToFile16 then FileToHost16.
uint16_t FileToHost16(uint16_t v);
uint16_t HostToFile16(uint16_t v);

// An RGB document (mode 3 or 11) of an 8- or 16-bit image (alpha dropped), and back.
Document DocumentFromImage(const RasterImage& image);
RasterImage ImageFromDocument(const Document& doc);
// The same picture in a mode the plug-in does not process: "cmyk" (4 planes, 8 bits),
// "gray" (1 plane, 8 bits) or "rgb96" (3 planes, 32-bit floats). Throws HostError for
// another name.
Document DocumentInMode(const Document& rgb, const std::string& mode);

// Reads an image file's stored samples with its colour profile (the document's own
// colour space: a host serves it unconverted), or writes one atomically in the format
// of its extension with that profile and, when `metadataFrom` names a file, its
// metadata (when the encoder refuses the profile, without it, said on standard error);
// 16-bit documents go to JPEG at 8 bits. HostError names the file.
Document LoadDocument(const std::string& path);
bool KnownDocumentType(const std::string& path);
void SaveDocument(const std::string& path, const Document& doc, const std::string& metadataFrom = {});

// Which call of a procedure fails (1 = the first; 0 = none).
struct Failures {
    int bufferAllocate = 0;
    int bufferLock = 0;
    int handleNew = 0;
    int handleLock = 0;
    int advance = 0;
    OSErr advanceError = -36;  // what the failing advanceState answers
    int descriptorPut = 0;
    bool noWriteDescriptor = false;  // openWriteDescriptor answers null
    int displayPixels = 0;           // answers paramErr and writes nothing
};

enum class Play { Silent, Dialog };

struct RunOptions {
    std::optional<VRect> rect;            // the filter rectangle; the whole image when absent
    Play play = Play::Silent;             // Dialog: Parameters is called and the dialog asked for
    std::optional<Descriptor> replay;     // the descriptor handed to the plug-in
    // A "repeat filter" run: no Parameters and no descriptor (the plug-in uses the
    // parameters of the last run). Without replay or repeat the host hands an empty
    // descriptor, a recorded step without values.
    bool repeat = false;
    bool scripting = true;                // the host offers descriptor parameters at all
    bool bigDocument = true;              // the host offers the 32-bit record
    int rowPadding = 40;                  // bytes of guard after every row of in and out data
    int32_t maxSpace = 1 << 30;
    std::optional<std::pair<int32_t, int32_t>> reportedSize;  // width, height the host claims
    bool loseParametersBeforeStart = false;  // the host drops the parameters handle before Start
    // The display's ICC profile: displayPixels converts from sRGB to it. Empty: the
    // display is taken as sRGB and displayPixels copies the samples unchanged.
    std::vector<uint8_t> displayProfile;
    Failures fail;
};

struct ProgressStep {
    int32_t done, total;
    double seconds;  // since Start began
};

struct RunResult {
    OSErr result = noErr;                  // of the last selector called
    std::vector<int16_t> selectors;        // in call order
    std::vector<OSErr> results;            // per selector
    std::vector<ProgressStep> progress;
    std::optional<Descriptor> recorded;    // what Finish stored
    int advanceCalls = 0;
    int strideFaults = 0;                  // out rows whose guard bytes were written
    int liveBuffers = 0;                   // after the run
    int bufferAllocationsOffHostThread = 0;  // served to threads other than the run's
    int32_t maxSpaceAfterPrepare = 0;
    size_t peakHostBytes = 0;              // buffers plus in and out data at their largest
    double startSeconds = 0;
    // displayPixels: every call, and the width and height of each source rectangle
    // that was converted (failed calls are not among the tiles).
    int displayCalls = 0;
    std::vector<std::pair<int, int>> displayTiles;
    bool Called(int16_t selector) const;
};

class TestHost {
public:
    // Throws HostError naming the file when it cannot be loaded or has no PluginMain.
    explicit TestHost(const std::string& pluginPath);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Both throw HostError when called off the process's main thread.
    // Selector 0 with an About record; how many handle locks and unlocks it made.
    OSErr About(int* handleCalls = nullptr);
    // One filter run on `doc` (changed in place by what the plug-in writes back).
    RunResult Run(Document& doc, const RunOptions& options);

    int LiveBuffers() const;
    int LiveHandles() const;  // the two the plug-in keeps between runs among them

    struct State;

private:
    void* library_ = nullptr;
    PluginMainProc main_ = nullptr;
    State* state_;
};

// The profile the display of the tests is given: sRGB's primaries with red and blue
// swapped and a gamma of 1.0, so a colour-managed tile differs clearly from its
// document pixels.
std::vector<uint8_t> TestDisplayProfile();
// An ICC file's bytes; HostError names the file when it cannot be read or is not
// an RGB display profile.
std::vector<uint8_t> ReadDisplayProfile(const std::string& path);

// The host's procedures for a document without a plug-in: the record a run would
// get, for calling a plug-in's functions directly (tests, the fuzz target). One
// session or run at a time; the constructor throws HostError when another is open.
class Session {
public:
    // `options` is read for the session's life, so it cannot be a temporary.
    Session(Document& doc, const RunOptions& options);
    Session(Document& doc, RunOptions&& options) = delete;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    FilterRecord* Record();
    RunResult& Result();  // progress, advance calls, stride faults so far
    intptr_t* DataWord();
    // A descriptor handle holding these bytes (see EncodeDescriptor), owned by the host.
    Handle DescriptorHandle(const std::vector<uint8_t>& bytes);
    // What was stored in the descriptor parameters in place of the handed one.
    std::optional<Descriptor> Written() const;
    int LiveBuffers() const;
    int LiveHandles() const;

private:
    TestHost::State* state_;
    RunResult* run_;
};

}  // namespace testhost
