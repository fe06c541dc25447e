/*
 * Plays the host for a filter plug-in: it serves buffers, handles, descriptors, progress, display
 * and pixels from memory, and moves images in and out of documents. A run begins with
 * State::Begin, which fills the filter record and puts the state into g_state, the pointer through
 * which the plain callback functions find their host. The plug-in asks for rectangles through
 * Advance, which first commits the output it handed out before. End gathers what was recorded and
 * clears g_state. TestHost drives a loaded library through its selectors, while Session leaves the
 * calls to its user.
 */
#include "tools/testhost/TestHost.h"

#include <dlfcn.h>
#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <new>
#include <set>

#include "platform/ImageCodec.h"

// The size is the one asked for. The storage behind it has at least one byte, so a buffer of size
// 0 has an address too.
struct HostBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// The plug-in's Handle is the address of this object. LockHandle gives out the address of the
// bytes, so they must not be resized while the plug-in may hold it.
struct HostHandle {
    std::vector<uint8_t> bytes;
};

// GetKey moves current to the item at next, and the typed getters read the item at current.
// SIZE_MAX stands for no item yet, so a getter called before GetKey finds nothing. firstError is
// kept until CloseRead returns it.
struct ReadDescriptorToken {
    testhost::Descriptor items;
    size_t next = 0;
    size_t current = SIZE_MAX;
    OSErr firstError = noErr;
};

// Gathers the items in the order they are put; they become a handle only in CloseWrite.
struct WriteDescriptorToken {
    testhost::Descriptor items;
};

namespace testhost {

namespace {

// Fills the padding after each served row. CommitOut expects to find it unchanged.
constexpr uint8_t kGuard = 0xA5;
constexpr OSErr kTypeMismatch = -1700;  // a value asked for as another type

}  // namespace

// Adding 32767, just under half the divisor, rounds to the nearest value. The ends map exactly: 0
// to 0 and 65535 to kHostMax16.
uint16_t FileToHost16(uint16_t v) { return static_cast<uint16_t>((uint32_t{v} * kHostMax16 + 32767) / 65535); }
// The inverse scaling, again rounded to the nearest. A document sample above kHostMax16 would come
// out above 65535 and wrap in the cast, hence the limit.
uint16_t HostToFile16(uint16_t v) {
    return static_cast<uint16_t>(std::min<uint32_t>(65535, (uint32_t{v} * 65535 + kHostMax16 / 2) / kHostMax16));
}

// Copies the first three channels of each pixel and drops further ones, so the image must have at
// least three. 16-bit samples are rescaled to the host's range, and other depths are refused.
Document DocumentFromImage(const RasterImage& image) {
    if (image.bits != 8 && image.bits != 16) throw HostError("only 8- and 16-bit images can be served");
    Document d;
    d.width = image.width;
    d.height = image.height;
    d.planes = 3;
    d.depth = image.bits;
    d.mode = image.bits == 8 ? plugInModeRGBColor : plugInModeRGB48;
    d.pixels.resize(d.RowBytes() * static_cast<size_t>(d.height));
    const int bps = image.BytesPerSample();
    for (int y = 0; y < d.height; ++y) {
        const uint8_t* src = image.Row(y);
        uint8_t* dst = d.pixels.data() + d.RowBytes() * static_cast<size_t>(y);
        // Source and target advance by different steps: with four channels of 16 bits, src moves 8
        // bytes per pixel and dst 6.
        for (int x = 0; x < d.width; ++x, src += image.channels * bps, dst += 3 * bps) {
            if (bps == 1) {
                std::memcpy(dst, src, 3);
            } else {
                uint16_t s[3];
                std::memcpy(s, src, 6);
                for (uint16_t& v : s) v = FileToHost16(v);
                std::memcpy(dst, s, 6);
            }
        }
    }
    return d;
}

RasterImage ImageFromDocument(const Document& d) {
    if (d.planes != 3 || (d.depth != 8 && d.depth != 16)) throw HostError("only RGB documents of 8 or 16 bits are images");
    RasterImage image;
    image.Allocate(d.width, d.height, 3, d.depth);
    if (d.depth == 8) {
        // One block copy is enough only because the image and the document lay out their rows
        // alike, without padding.
        std::memcpy(image.data.data(), d.pixels.data(), d.pixels.size());
    } else {
        for (size_t i = 0; i + 1 < d.pixels.size(); i += 2) {
            uint16_t v;
            std::memcpy(&v, d.pixels.data() + i, 2);
            v = HostToFile16(v);
            std::memcpy(image.data.data() + i, &v, 2);
        }
    }
    return image;
}

// Makes a document in another mode from an RGB one, which must hold three samples per pixel at 8
// or 16 bits. The samples pass through the range 0 to 1, and the colour profile is not carried
// over.
Document DocumentInMode(const Document& rgb, const std::string& mode) {
    Document d;
    d.width = rgb.width;
    d.height = rgb.height;
    const size_t n = static_cast<size_t>(rgb.width) * rgb.height;
    const auto sample = [&](size_t pixel, int c) -> double {
        if (rgb.depth == 8) return rgb.pixels[pixel * 3 + c] / 255.0;
        uint16_t v;
        std::memcpy(&v, rgb.pixels.data() + (pixel * 3 + c) * 2, 2);
        return v / double{kHostMax16};
    };
    if (mode == "cmyk") {
        d.mode = plugInModeCMYKColor;
        d.planes = 4;
        d.depth = 8;
        d.pixels.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            // Each of the first three samples is the complement of an RGB one, so 255, 0, 0
            // becomes 0, 255, 255; the fourth is 0 throughout.
            for (int c = 0; c < 3; ++c) d.pixels[i * 4 + c] = static_cast<uint8_t>(std::lround(255 * (1 - sample(i, c))));
            d.pixels[i * 4 + 3] = 0;
        }
    } else if (mode == "gray") {
        d.mode = plugInModeGrayScale;
        d.planes = 1;
        d.depth = 8;
        d.pixels.resize(n);
        // The three samples are averaged with equal weight: 30, 60 and 90 give 60.
        for (size_t i = 0; i < n; ++i)
            d.pixels[i] = static_cast<uint8_t>(std::lround(255 * (sample(i, 0) + sample(i, 1) + sample(i, 2)) / 3));
    } else if (mode == "rgb96") {
        d.mode = plugInModeRGB96;
        d.planes = 3;
        d.depth = 32;
        d.pixels.resize(n * 12);
        // Here i counts samples, not pixels: i = 7 is channel 1 of pixel 2.
        for (size_t i = 0; i < n * 3; ++i) {
            const float v = static_cast<float>(sample(i / 3, static_cast<int>(i % 3)));
            std::memcpy(d.pixels.data() + i * 4, &v, 4);
        }
    } else {
        throw HostError("unknown document mode \"" + mode + "\" (cmyk, gray or rgb96)");
    }
    return d;
}

Document LoadDocument(const std::string& path) {
    try {
        DecodedImage decoded = DecodeImageFile(path);
        Document doc = DocumentFromImage(decoded.raster);
        doc.icc = std::move(decoded.icc);
        return doc;
    } catch (const ImageFileError& e) {
        // A codec error is passed on with its own text, while an error from DocumentFromImage,
        // which does not know the file, gets the path put in front.
        throw HostError(e.what());
    } catch (const HostError& e) {
        throw HostError(path + ": " + e.what());
    }
}

bool KnownDocumentType(const std::string& path) { return FormatForExtension(path).has_value(); }

void SaveDocument(const std::string& path, const Document& doc, const std::string& metadataFrom) {
    const std::optional<ImageFormat> format = FormatForExtension(path);
    if (!format) throw HostError(path + ": unknown output type (use .tif, .jpg, .png or .bmp)");
    try {
        RasterImage image = ImageFromDocument(doc);
        // JPEG output is 8-bit, so a 16-bit document is reduced first.
        if (*format == ImageFormat::Jpeg && image.bits != 8) image = ConvertBits(image, 8);
        WriteOptions options;
        options.icc = doc.icc;
        options.metadataFrom = metadataFrom;
        try {
            WriteImageFileAtomic(path, *format, image, options);
        } catch (const ImageFileError& e) {
            // With no profile there is nothing to leave out, so a second try would only repeat the
            // first. The rethrown error, like one from the second try, reaches the outer handler
            // and becomes a HostError.
            if (options.icc.empty()) throw;
            // Some encoders refuse a profile the file carried (libpng refuses known
            // faulty sRGB profiles): the pixels go out without it, and it is said.
            std::fprintf(stderr, "testhost: %s; writing without the input's colour profile\n", e.what());
            options.icc.clear();
            WriteImageFileAtomic(path, *format, image, options);
        }
    } catch (const ImageFileError& e) {
        throw HostError(e.what());
    }
}

bool RunResult::Called(int16_t selector) const {
    return std::find(selectors.begin(), selectors.end(), selector) != selectors.end();
}

// --- the host's state and its procedures ---------------------------------------------

struct TestHost::State {
    // Buffers may be asked for from any thread.
    std::mutex bufferMutex;
    // Owns the buffers, keyed by their own address. An id from the plug-in is looked up here
    // before it is used, so an unknown or freed one is never dereferenced.
    std::map<HostBuffer*, std::unique_ptr<HostBuffer>> buffers;
    size_t bufferBytes = 0;
    // These number the calls, beginning at 1. A call fails on purpose when its number equals the
    // matching field of options->fail, so 0 there matches none.
    int bufferAllocateCalls = 0, bufferLockCalls = 0;
    std::thread::id hostThread;  // the thread the run (or session) was begun on

    // Unlike the buffers, handles and descriptor tokens are kept without a lock, so calls on them
    // must not run at the same time.
    std::map<HostHandle*, std::unique_ptr<HostHandle>> handles;
    int handleNewCalls = 0, handleLockCalls = 0, handleLockUnlock = 0;
    // The tokens are created with new and deleted when they are closed; these sets hold the ones
    // still open.
    std::set<ReadDescriptorToken*> readTokens;
    std::set<WriteDescriptorToken*> writeTokens;
    int putCalls = 0;

    // displayPixels: sRGB to the display profile (null: identity), one transform
    // per target depth; serialised.
    std::mutex displayMutex;
    cmsHTRANSFORM toDisplay8 = nullptr, toDisplay16 = nullptr;
    int displayCalls = 0;
    void SetDisplayProfile(const std::vector<uint8_t>& icc);
    // An empty profile only deletes the transforms and returns before the parts that can throw,
    // which a destructor relies on.
    ~State() { SetDisplayProfile({}); }

    // Kept between runs, as a host keeps them for the plug-in.
    Handle parameters = nullptr;
    intptr_t dataWord = 0;

    // Of the run in progress.
    Document* doc = nullptr;
    // Null between runs, as are doc and run.
    const RunOptions* options = nullptr;
    RunResult* run = nullptr;
    FilterRecord record{};
    BigDocumentStruct big{};
    PIDescriptorParameters descriptorParameters{};
    std::vector<uint8_t> inData, outData;
    // The rectangle and planes of the output strip as served. CommitOut uses these and not the
    // record, which the plug-in may have changed since to describe its next request.
    VRect servedOut{};
    int servedOutPlanes[2] = {0, 0};
    // The length covers the pixels of a row, and the row bytes add the guard padding after them.
    int32_t servedOutRowBytes = 0, servedOutRowLength = 0;
    std::chrono::steady_clock::time_point startBegan;

    size_t HostBytes() const { return bufferBytes + inData.size() + outData.size(); }
    void NotePeak() {
        if (run != nullptr) run->peakHostBytes = std::max(run->peakHostBytes, HostBytes());
    }

    // The 32-bit rectangles count only when the host offered the big document structure and the
    // plug-in set its flag in it; otherwise the 16-bit fields of the record are widened.
    bool Uses32() const { return record.bigDocumentData != nullptr && big.PluginUsing32BitCoordinates != 0; }
    VRect InRect() const {
        return Uses32() ? big.inRect32 : VRect{record.inRect.top, record.inRect.left, record.inRect.bottom, record.inRect.right};
    }
    VRect OutRect() const {
        return Uses32() ? big.outRect32
                        : VRect{record.outRect.top, record.outRect.left, record.outRect.bottom, record.outRect.right};
    }

    // Compared with the descriptor found later to tell one the plug-in wrote from the one it was
    // given. DisposeHandle sets it to null when that handle goes.
    Handle handed = nullptr;  // the descriptor handed to this run

    void CommitOut();
    OSErr Advance();
    // Sets the record up for a run on doc and makes this the state the procedures
    // serve; End reads what Finish recorded and releases the run's data.
    void Begin(Document& doc, const RunOptions& options, RunResult& run);
    void End();
};

namespace {

// The callbacks take no host argument, so there can be one serving state per process. It is atomic
// because buffer calls may come from worker threads.
std::atomic<TestHost::State*> g_state{nullptr};
// Needs a state to be set. The buffer procedures test for null first, while the handle and
// descriptor ones may be called only while a host is serving.
TestHost::State& S() { return *g_state.load(); }

// A rectangle with its edges reversed counts as empty too.
bool Empty(const VRect& r) { return r.bottom <= r.top || r.right <= r.left; }

// --- buffers
// A buffer call that arrives when no run is being served (a worker that outlived
// its selector) is refused rather than served from a host that is gone.
OSErr AllocateBuffer(int32_t size, BufferID* id) {
    // Cleared first, so that each failure below leaves the caller with a null id.
    if (id != nullptr) *id = nullptr;
    if (g_state.load() == nullptr) return memFullErr;
    auto& s = S();
    std::lock_guard lock(s.bufferMutex);
    if (id == nullptr) return memFullErr;
    // Counted before the size is checked, so a refused request also takes a number in the sequence
    // used for planned failures.
    ++s.bufferAllocateCalls;
    if (size < 0 || s.bufferAllocateCalls == s.options->fail.bufferAllocate) return memFullErr;
    const bool offHostThread = std::this_thread::get_id() != s.hostThread;
    auto b = std::make_unique<HostBuffer>();
    b->size = static_cast<size_t>(size);
    // The nothrow form turns a lack of memory into an error code, as an exception must not pass
    // through the plug-in's code.
    b->data.reset(new (std::nothrow) uint8_t[std::max<size_t>(1, b->size)]);
    if (!b->data) return memFullErr;
    // The address is taken before the move, after which b is empty.
    HostBuffer* key = b.get();
    s.buffers.emplace(key, std::move(b));
    s.bufferBytes += key->size;
    s.NotePeak();
    if (offHostThread && s.run != nullptr) ++s.run->bufferAllocationsOffHostThread;
    *id = key;
    return noErr;
}

// The address stays the same until FreeBuffer, since the data never moves. That is why
// UnlockBuffer has nothing to do.
char* LockBuffer(BufferID id, uint8_t) {
    if (g_state.load() == nullptr) return nullptr;
    auto& s = S();
    std::lock_guard lock(s.bufferMutex);
    ++s.bufferLockCalls;
    auto it = s.buffers.find(id);
    if (it == s.buffers.end() || s.bufferLockCalls == s.options->fail.bufferLock) return nullptr;
    return reinterpret_cast<char*>(it->second->data.get());
}

void UnlockBuffer(BufferID) {}

void FreeBuffer(BufferID id) {
    if (g_state.load() == nullptr) return;
    auto& s = S();
    std::lock_guard lock(s.bufferMutex);
    auto it = s.buffers.find(id);
    if (it == s.buffers.end()) return;
    // The size must be subtracted before the erase, which destroys the entry it is read from.
    // Unknown ids have already returned, so nothing is subtracted twice.
    s.bufferBytes -= it->second->size;
    s.buffers.erase(it);
}

int32_t BufferSpace() {
    if (g_state.load() == nullptr) return 0;
    auto& s = S();
    std::lock_guard lock(s.bufferMutex);
    // Worked out in 64 bits and held at zero: with a maxSpace of 1000 and 1200 bytes allocated the
    // answer is 0, not -200. Only the plug-in's buffers count, not the pixel strips.
    const int64_t left = int64_t{s.options->maxSpace} - static_cast<int64_t>(s.bufferBytes);
    return static_cast<int32_t>(std::max<int64_t>(0, left));
}

// --- handles
Handle NewHandle(int32_t size) {
    auto& s = S();
    ++s.handleNewCalls;
    if (size < 0 || s.handleNewCalls == s.options->fail.handleNew) return nullptr;
    auto h = std::make_unique<HostHandle>();
    // New handles are filled with zeros.
    h->bytes.assign(static_cast<size_t>(size), 0);
    HostHandle* key = h.get();
    s.handles.emplace(key, std::move(h));
    return key;
}

void DisposeHandle(Handle h) {
    auto& s = S();
    // Once the handed descriptor is gone its address may come back for a new handle,
    // which must then count as written by the plug-in.
    if (h != nullptr && h == s.handed) s.handed = nullptr;
    // Erasing an address that is not in the map does nothing, so null and already disposed handles
    // are accepted.
    s.handles.erase(h);
}

int32_t HandleSize(Handle h) {
    auto& s = S();
    auto it = s.handles.find(h);
    return it == s.handles.end() ? 0 : static_cast<int32_t>(it->second->bytes.size());
}

char* LockHandle(Handle h, uint8_t) {
    auto& s = S();
    ++s.handleLockCalls;
    // Counts locks and unlocks together, failed locks included. About reports how far it moved
    // during its call.
    ++s.handleLockUnlock;
    auto it = s.handles.find(h);
    if (it == s.handles.end() || s.handleLockCalls == s.options->fail.handleLock) return nullptr;
    return reinterpret_cast<char*>(it->second->bytes.data());
}

void UnlockHandle(Handle) { ++S().handleLockUnlock; }

// --- descriptors
PIReadDescriptor OpenRead(Handle descriptor, const DescriptorKeyID*) {
    // The items are decoded into the token, so changing or disposing of the handle afterwards does
    // not affect the reading. The list of expected keys is ignored.
    auto& s = S();
    auto it = s.handles.find(descriptor);
    if (it == s.handles.end()) return nullptr;
    auto* t = new ReadDescriptorToken;
    t->items = DecodeDescriptor(it->second->bytes.data(), it->second->bytes.size());
    s.readTokens.insert(t);
    return t;
}

// Checks membership before anything is read through the pointer, so a closed or foreign token
// gives null.
ReadDescriptorToken* ReadToken(PIReadDescriptor t) {
    auto& s = S();
    return s.readTokens.count(t) != 0 ? t : nullptr;
}

// Returns the first type mismatch met while reading, so the plug-in learns of it here even if it
// ignored what the getter returned. The token is gone afterwards.
OSErr CloseRead(PIReadDescriptor token) {
    ReadDescriptorToken* t = ReadToken(token);
    if (t == nullptr) return errMissingParameter;
    const OSErr r = t->firstError;
    S().readTokens.erase(t);
    delete t;
    return r;
}

// Steps to the next item and must come before the getter that reads its value. At the end it
// returns 0 and leaves the current item as it was.
uint8_t GetKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags) {
    ReadDescriptorToken* t = ReadToken(token);
    if (t == nullptr || t->next >= t->items.size()) return 0;
    t->current = t->next++;
    if (key) *key = t->items[t->current].key;
    if (type) *type = t->items[t->current].type;
    if (flags) *flags = 0;
    return 1;
}

const DescriptorItem* Current(ReadDescriptorToken* t, DescriptorTypeID type) {
    if (t == nullptr || t->current >= t->items.size()) return nullptr;
    const DescriptorItem& item = t->items[t->current];
    // Only a wrong type is remembered for CloseRead; asking with no current item gives null but
    // leaves firstError alone.
    if (item.type != type) {
        if (t->firstError == noErr) t->firstError = kTypeMismatch;
        return nullptr;
    }
    return &item;
}

OSErr GetInteger(PIReadDescriptor token, int32_t* v) {
    const DescriptorItem* item = Current(ReadToken(token), typeInteger);
    if (item == nullptr || v == nullptr) return kTypeMismatch;
    // Handle bytes can hold a 64-bit integer outside this range, and casting such a double to
    // int32_t would be undefined. Written with a negation, the test refuses NaN as well.
    if (!(item->value >= INT32_MIN && item->value <= INT32_MAX)) return kTypeMismatch;
    *v = static_cast<int32_t>(item->value);
    return noErr;
}

OSErr GetFloat(PIReadDescriptor token, double* v) {
    const DescriptorItem* item = Current(ReadToken(token), typeFloat);
    if (item == nullptr || v == nullptr) return kTypeMismatch;
    *v = item->value;
    return noErr;
}

OSErr GetBoolean(PIReadDescriptor token, uint8_t* v) {
    const DescriptorItem* item = Current(ReadToken(token), typeBoolean);
    if (item == nullptr || v == nullptr) return kTypeMismatch;
    *v = item->value != 0 ? 1 : 0;
    return noErr;
}

PIWriteDescriptor OpenWrite() {
    auto& s = S();
    if (s.options->fail.noWriteDescriptor) return nullptr;
    auto* t = new WriteDescriptorToken;
    s.writeTokens.insert(t);
    return t;
}

OSErr Put(PIWriteDescriptor token, DescriptorItem item) {
    auto& s = S();
    if (s.writeTokens.count(token) == 0) return errMissingParameter;
    // Numbered across all tokens of the run. A failed put adds no item and leaves the token open,
    // so the plug-in still has to close it.
    if (++s.putCalls == s.options->fail.descriptorPut) return memFullErr;
    token->items.push_back(item);
    return noErr;
}

OSErr PutInteger(PIWriteDescriptor t, DescriptorKeyID key, int32_t v) { return Put(t, {key, typeInteger, double(v)}); }
OSErr PutFloat(PIWriteDescriptor t, DescriptorKeyID key, const double* v) {
    if (v == nullptr) return errMissingParameter;
    return Put(t, {key, typeFloat, *v});
}
OSErr PutBoolean(PIWriteDescriptor t, DescriptorKeyID key, uint8_t v) {
    return Put(t, {key, typeBoolean, v != 0 ? 1.0 : 0.0});
}

OSErr CloseWrite(PIWriteDescriptor token, Handle* descriptor) {
    auto& s = S();
    if (descriptor) *descriptor = nullptr;
    if (s.writeTokens.count(token) == 0) return errMissingParameter;
    const std::vector<uint8_t> bytes = EncodeDescriptor(token->items);
    // The token is released before the handle is made, so it is closed even when that allocation
    // fails. NewHandle also counts this request among those that can be made to fail.
    s.writeTokens.erase(token);
    delete token;
    Handle h = NewHandle(static_cast<int32_t>(bytes.size()));
    if (h == nullptr) return memFullErr;
    std::copy(bytes.begin(), bytes.end(), h->bytes.begin());
    if (descriptor) *descriptor = h;
    else DisposeHandle(h);
    return noErr;
}

// --- the run
OSErr AdvanceState() { return S().Advance(); }

// Records each report with the seconds since the Start selector was called.
void Progress(int32_t done, int32_t total) {
    auto& s = S();
    if (s.run == nullptr) return;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.startBegan).count();
    s.run->progress.push_back({done, total, t});
}

// This host never asks the plug-in to stop.
uint8_t TestAbort() { return 0; }

// --- display
OSErr DisplayPixels(const PSPixelMap* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, void* context) {
    TestHost::State* state = g_state.load();
    if (state == nullptr) return paramErr;
    auto& s = *state;
    // Held to the end of the call, so the counters, the shared transforms and the list of tiles
    // are used by one thread at a time.
    std::lock_guard lock(s.displayMutex);
    ++s.displayCalls;
    if (s.run != nullptr) ++s.run->displayCalls;
    if (s.displayCalls == s.options->fail.displayPixels) return paramErr;
    const auto* target = static_cast<const DisplayTarget*>(context);
    if (source == nullptr || srcRect == nullptr || target == nullptr || source->version != 1 ||
        source->imageMode != plugInModeRGBColor || source->colBytes != 1 || source->baseAddr == nullptr ||
        target->data == nullptr || (target->bitsPerSample != 8 && target->bitsPerSample != 16))
        return paramErr;
    const VRect& b = source->bounds;
    const VRect& r = *srcRect;
    // The differences and products are taken in 64 bits, so extreme coordinates cannot overflow
    // and slip through the checks.
    const int64_t boundsW = int64_t{b.right} - b.left, boundsH = int64_t{b.bottom} - b.top;
    if (boundsW < 1 || boundsH < 1 || source->rowBytes < boundsW ||
        source->planeBytes < int64_t{source->rowBytes} * boundsH)
        return paramErr;
    if (r.top < b.top || r.left < b.left || r.bottom > b.bottom || r.right > b.right || Empty(r)) return paramErr;
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int bps = target->bitsPerSample / 8;
    // The target has four samples per pixel, and the whole tile must fit: 10 columns placed at
    // column 95 of a target 100 wide end at 105 and are refused.
    if (target->width < 1 || target->height < 1 || target->rowBytes < int64_t{target->width} * 4 * bps ||
        dstRow < 0 || dstCol < 0 || int64_t{dstRow} + h > target->height || int64_t{dstCol} + w > target->width)
        return paramErr;

    const auto* base = static_cast<const uint8_t*>(source->baseAddr);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
    std::vector<uint16_t> out16(static_cast<size_t>(w) * 3);
    std::vector<uint8_t> out8(static_cast<size_t>(w) * 3);
    for (int k = 0; k < h; ++k) {
        // Source rows and columns count from the corner of bounds, not from zero: with bounds.top
        // at 10 and r.top at 12 the first row read is row 2.
        const size_t row = static_cast<size_t>(r.top - b.top + k) * source->rowBytes + (r.left - b.left);
        // The source keeps its colours in separate planes, planeBytes apart. This gathers one row
        // into the interleaved order that the transform takes.
        for (int j = 0; j < w; ++j)
            for (int c = 0; c < 3; ++c) rgb[j * 3 + c] = base[static_cast<size_t>(c) * source->planeBytes + row + j];
        uint8_t* dst = static_cast<uint8_t*>(target->data) + static_cast<size_t>(dstRow + k) * target->rowBytes +
                       static_cast<size_t>(dstCol) * 4 * bps;
        if (bps == 1) {
            if (s.toDisplay8 != nullptr) cmsDoTransform(s.toDisplay8, rgb.data(), out8.data(), static_cast<cmsUInt32Number>(w));
            else out8 = rgb;
            for (int j = 0; j < w; ++j, dst += 4) {
                std::memcpy(dst, &out8[j * 3], 3);
                // The fourth sample is set to its full value.
                dst[3] = 255;
            }
        } else {
            if (s.toDisplay16 != nullptr) {
                cmsDoTransform(s.toDisplay16, rgb.data(), out16.data(), static_cast<cmsUInt32Number>(w));
            } else {
                // Multiplying by 257 widens a byte to the whole 16-bit range: 255 becomes 65535.
                for (int i = 0; i < w * 3; ++i) out16[i] = static_cast<uint16_t>(rgb[i] * 257);
            }
            for (int j = 0; j < w; ++j, dst += 8) {
                const uint16_t px[4] = {out16[j * 3], out16[j * 3 + 1], out16[j * 3 + 2], 65535};
                std::memcpy(dst, px, 8);
            }
        }
    }
    // Only tiles that were drawn are listed, whereas displayCalls also counts the refused ones.
    if (s.run != nullptr) s.run->displayTiles.emplace_back(w, h);
    return noErr;
}

// An lcms2 profile of ICC bytes that describe RGB; null otherwise.
cmsHPROFILE OpenRgbProfile(const std::vector<uint8_t>& icc) {
    if (icc.empty()) return nullptr;
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // Link and abstract profiles describe a conversion and not a device, so neither can stand for
    // a display. A refused profile is closed here; one that is returned is for the caller to
    // close.
    if (p != nullptr && (cmsGetColorSpace(p) != cmsSigRgbData || cmsGetDeviceClass(p) == cmsSigLinkClass ||
                         cmsGetDeviceClass(p) == cmsSigAbstractClass)) {
        cmsCloseProfile(p);
        p = nullptr;
    }
    return p;
}

// The tables are filled by position, so the functions must stay in the order of the structure's
// fields.
BufferProcs g_bufferProcs{kCurrentBufferProcsVersion, kCurrentBufferProcsCount, AllocateBuffer, LockBuffer,
                          UnlockBuffer, FreeBuffer, BufferSpace};
HandleProcs g_handleProcs{kCurrentHandleProcsVersion, kCurrentHandleProcsCount, NewHandle, DisposeHandle,
                          HandleSize, LockHandle, UnlockHandle};
ReadDescriptorProcs g_readProcs{1, kCurrentReadDescriptorProcsCount, OpenRead, CloseRead, GetKey,
                                GetInteger, GetFloat, GetBoolean};
WriteDescriptorProcs g_writeProcs{1, kCurrentWriteDescriptorProcsCount, OpenWrite, CloseWrite, PutInteger,
                                  PutFloat, PutBoolean};

}  // namespace

void TestHost::State::SetDisplayProfile(const std::vector<uint8_t>& icc) {
    std::lock_guard lock(displayMutex);
    if (toDisplay8 != nullptr) cmsDeleteTransform(toDisplay8);
    if (toDisplay16 != nullptr) cmsDeleteTransform(toDisplay16);
    // Reset before anything can throw, so that a refused profile leaves no pointers to deleted
    // transforms; null means that pixels pass unconverted.
    toDisplay8 = toDisplay16 = nullptr;
    if (icc.empty()) return;
    cmsHPROFILE display = OpenRgbProfile(icc);
    if (display == nullptr) throw HostError("the display profile is not an RGB colour profile");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Both transforms take 8-bit input, the depth DisplayPixels accepts, and differ only in their
    // output.
    toDisplay8 = cmsCreateTransform(srgb, TYPE_RGB_8, display, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    toDisplay16 = cmsCreateTransform(srgb, TYPE_RGB_8, display, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    // lcms2 transforms do not need their profiles once created, so both can be closed at once.
    cmsCloseProfile(srgb);
    cmsCloseProfile(display);
    // The two transforms are kept together or not at all; a single one left over would convert one
    // target depth and not the other.
    if (toDisplay8 == nullptr || toDisplay16 == nullptr) {
        if (toDisplay8 != nullptr) cmsDeleteTransform(toDisplay8);
        if (toDisplay16 != nullptr) cmsDeleteTransform(toDisplay16);
        toDisplay8 = toDisplay16 = nullptr;
        throw HostError("no transform from sRGB to the display profile");
    }
}

std::vector<uint8_t> TestDisplayProfile() {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    // sRGB's primaries with red and blue exchanged.
    const cmsCIExyYTRIPLE primaries{{0.1500, 0.0600, 1.0}, {0.3000, 0.6000, 1.0}, {0.6400, 0.3300, 1.0}};
    // One linear curve serves all three channels and is therefore freed once. With red and blue
    // exchanged in the primaries, sRGB red lands in the third sample.
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(linear);
    if (p == nullptr) throw HostError("lcms2 cannot make the test display profile");
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    // Called twice: with no memory it reports the size needed, then it fills the buffer of that
    // size.
    if (cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(p, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(p);
    if (bytes.empty()) throw HostError("lcms2 cannot write the test display profile");
    return bytes;
}

std::vector<uint8_t> ReadDisplayProfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError(path + ": the display profile cannot be read");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Opened only as a check, since SetDisplayProfile opens the bytes again. An empty file is
    // refused here, which matters because empty bytes mean no conversion elsewhere.
    cmsHPROFILE p = OpenRgbProfile(bytes);
    if (p == nullptr) throw HostError(path + ": not an RGB colour profile");
    cmsCloseProfile(p);
    return bytes;
}

// Writes the output strip handed out last back into the document and releases it. Advance and Run
// both call this; the strip is emptied at the end, so a second call finds nothing to do.
void TestHost::State::CommitOut() {
    if (outData.empty()) return;
    const int bps = doc->BytesPerSample();
    const VRect& r = servedOut;
    const int planes = servedOutPlanes[1] + 1 - servedOutPlanes[0];
    for (int y = 0; y < r.bottom - r.top; ++y) {
        const uint8_t* row = outData.data() + static_cast<size_t>(y) * servedOutRowBytes;
        // Looks for writes past the pixels of a row. The break counts at most one fault per row,
        // however many guard bytes were changed.
        for (int32_t i = servedOutRowLength; i < servedOutRowBytes; ++i)
            if (row[i] != kGuard) {
                ++run->strideFaults;
                break;
            }
        uint8_t* dst = doc->pixels.data() + doc->RowBytes() * static_cast<size_t>(r.top + y);
        // With all planes served, a row is one block. Otherwise the planes are put back pixel by
        // pixel: plane 1 alone of an 8-bit RGB document goes to byte 4 * 3 + 1 = 13 for column 4.
        if (planes == doc->planes) {
            std::memcpy(dst + static_cast<size_t>(r.left) * doc->planes * bps, row, static_cast<size_t>(servedOutRowLength));
            continue;
        }
        for (int x = 0; x < r.right - r.left; ++x)
            std::memcpy(dst + (static_cast<size_t>(r.left + x) * doc->planes + servedOutPlanes[0]) * bps,
                        row + static_cast<size_t>(x) * planes * bps, static_cast<size_t>(planes) * bps);
    }
    outData.clear();
    outData.shrink_to_fit();
    record.outData = nullptr;
    record.outRowBytes = 0;
}

OSErr TestHost::State::Advance() {
    ++run->advanceCalls;
    // The planned failure returns before the commit, so the strips handed out earlier stay in
    // place.
    if (run->advanceCalls == options->fail.advance) return options->fail.advanceError;
    // Comes before the input is read, so a request that overlaps the last output sees the new
    // pixels.
    CommitOut();
    inData.clear();
    inData.shrink_to_fit();
    record.inData = nullptr;
    record.inRowBytes = 0;
    const int bps = doc->BytesPerSample();
    // Serves one rectangle of planes lo..hi into `data` with guard bytes after each
    // row; false when the request lies outside the document.
    const auto serve = [&](const VRect& r, int lo, int hi, std::vector<uint8_t>& data, int32_t& rowBytes,
                           int32_t& rowLength) {
        rowBytes = rowLength = 0;
        // An empty rectangle succeeds and leaves data empty, which the record shows as a null
        // pointer.
        if (Empty(r)) return true;
        // The plane numbers are inclusive, so the highest allowed is planes - 1. The limits are
        // those of the real document, even when another size was reported to the plug-in.
        if (r.top < 0 || r.left < 0 || r.bottom > doc->height || r.right > doc->width || lo < 0 || hi >= doc->planes ||
            lo > hi)
            return false;
        const int planes = hi + 1 - lo;
        // For 100 columns of three 16-bit planes the length is 600 bytes; a padding of 16 makes
        // the rows 616 bytes apart.
        rowLength = (r.right - r.left) * planes * bps;
        rowBytes = rowLength + options->rowPadding;
        data.assign(static_cast<size_t>(rowBytes) * (r.bottom - r.top), kGuard);
        for (int y = 0; y < r.bottom - r.top; ++y) {
            const uint8_t* src = doc->pixels.data() + doc->RowBytes() * static_cast<size_t>(r.top + y);
            uint8_t* row = data.data() + static_cast<size_t>(y) * rowBytes;
            if (planes == doc->planes) {
                std::memcpy(row, src + static_cast<size_t>(r.left) * doc->planes * bps, static_cast<size_t>(rowLength));
                continue;
            }
            for (int x = 0; x < r.right - r.left; ++x)
                std::memcpy(row + static_cast<size_t>(x) * planes * bps,
                            src + (static_cast<size_t>(r.left + x) * doc->planes + lo) * bps, static_cast<size_t>(planes) * bps);
        }
        return true;
    };
    int32_t inLength = 0;
    if (!serve(InRect(), record.inLoPlane, record.inHiPlane, inData, record.inRowBytes, inLength))
        return filterBadParameters;
    record.inData = inData.empty() ? nullptr : inData.data();
    // Noted before serving. If the request is refused outData is still empty, so CommitOut returns
    // without using these values.
    servedOut = OutRect();
    servedOutPlanes[0] = record.outLoPlane;
    servedOutPlanes[1] = record.outHiPlane;
    // The output strip starts with the document's present pixels, so whatever the plug-in leaves
    // untouched is written back unchanged.
    if (!serve(servedOut, record.outLoPlane, record.outHiPlane, outData, servedOutRowBytes, servedOutRowLength))
        return filterBadParameters;
    record.outData = outData.empty() ? nullptr : outData.data();
    record.outRowBytes = servedOutRowBytes;
    NotePeak();
    return noErr;
}

void TestHost::State::End() {
    State& s = *this;
    FilterRecord& r = record;
    RunResult& run = *this->run;
    // The plug-in may have made or replaced its parameter handle, so the next run has to start
    // from the record's value.
    s.parameters = r.parameters;
    PIDescriptorParameters& dp = s.descriptorParameters;
    if (options->scripting && dp.descriptor != nullptr) {
        // The handed descriptor still in place means that nothing was recorded, and run.recorded
        // keeps its value.
        if (dp.descriptor != handed) {
            auto it = s.handles.find(dp.descriptor);
            if (it != s.handles.end()) run.recorded = DecodeDescriptor(it->second->bytes.data(), it->second->bytes.size());
        }
        // The host keeps the action, not the handle.
        s.handles.erase(dp.descriptor);
        dp.descriptor = nullptr;
    }
    s.inData.clear();
    s.inData.shrink_to_fit();
    s.outData.clear();
    s.outData.shrink_to_fit();
    {
        std::lock_guard lock(bufferMutex);
        // Buffers the plug-in did not free are counted here, not freed.
        run.liveBuffers = static_cast<int>(buffers.size());
    }
    s.doc = nullptr;
    s.options = nullptr;
    s.run = nullptr;
    // From here on, late buffer calls find no host and are refused.
    g_state.store(nullptr);
}

TestHost::TestHost(const std::string& pluginPath) : state_(new State) {
    // RTLD_NOW resolves the library's functions at once, so a missing one is reported here and not
    // in the middle of a run.
    library_ = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* why = dlerror();
        // A constructor that throws gets no destructor call, so the state, and further down the
        // library, are released by hand.
        delete state_;
        throw HostError(pluginPath + ": the plug-in cannot be loaded: " + (why ? why : "unknown reason"));
    }
    main_ = reinterpret_cast<PluginMainProc>(dlsym(library_, "PluginMain"));
    if (main_ == nullptr) {
        dlclose(library_);
        delete state_;
        throw HostError(pluginPath + ": the plug-in has no PluginMain");
    }
}

TestHost::~TestHost() {
    // The handles the plug-in kept die with the host; the code stays mapped (the
    // face library's threads and tables may outlive a dlclose).
    delete state_;
}

int TestHost::LiveBuffers() const {
    std::lock_guard lock(state_->bufferMutex);
    return static_cast<int>(state_->buffers.size());
}

int TestHost::LiveHandles() const { return static_cast<int>(state_->handles.size()); }

namespace {

// A host calls its plug-ins on its main thread; the editor bundle shows its
// windows there and refuses other threads.
void RequireMainThread() {
    // On Linux the main thread is the one whose thread id equals the process id.
    if (gettid() != getpid()) throw HostError("the plug-in is called on the process's main thread only");
}

}  // namespace

OSErr TestHost::About(int* handleCalls) {
    RequireMainThread();
    State& s = *state_;
    RunOptions options;
    RunResult run;
    s.options = &options;
    s.run = &run;
    g_state.store(&s);
    AboutRecord about{};
    int16_t result = 0;
    const int before = s.handleLockUnlock;
    main_(filterSelectorAbout, &about, &s.dataWord, &result);
    if (handleCalls) *handleCalls = s.handleLockUnlock - before;
    s.options = nullptr;
    s.run = nullptr;
    g_state.store(nullptr);
    return result;
}

void TestHost::State::Begin(Document& doc_, const RunOptions& options_, RunResult& run_) {
    State& s = *this;
    Document& doc = doc_;
    const RunOptions& options = options_;
    RunResult& run = run_;
    s.SetDisplayProfile(options.displayProfile);  // throws before anything is served
    s.displayCalls = 0;
    s.doc = &doc;
    s.options = &options;
    s.run = &run;
    s.hostThread = std::this_thread::get_id();
    // Starting again from zero makes the planned failures count calls within this run.
    s.bufferAllocateCalls = s.bufferLockCalls = s.handleNewCalls = s.handleLockCalls = s.putCalls = 0;
    g_state.store(&s);

    // A reported size changes only what the record says; the pixels served still come from doc.
    const int32_t width = options.reportedSize ? options.reportedSize->first : doc.width;
    const int32_t height = options.reportedSize ? options.reportedSize->second : doc.height;
    const VRect filter = options.rect.value_or(VRect{0, 0, height, width});
    // The record's older fields have 16 bits, so a width of 40000 is shown there as 32767. The big
    // document structure carries the full value.
    const auto to16 = [](int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); };

    FilterRecord& r = s.record;
    r = FilterRecord{};
    r.serialNumber = 0;
    r.bufferProcs = &g_bufferProcs;
    r.handleProcs = &g_handleProcs;
    r.abortProc = TestAbort;
    r.progressProc = Progress;
    r.advanceState = AdvanceState;
    r.parameters = s.parameters;
    r.imageSize = {to16(height), to16(width)};
    r.planes = static_cast<int16_t>(doc.planes);
    r.filterRect = {to16(filter.top), to16(filter.left), to16(filter.bottom), to16(filter.right)};
    r.imageMode = doc.mode;
    r.depth = static_cast<int16_t>(doc.depth);
    r.maxSpace = options.maxSpace;
    r.inputRate = r.maskRate = 0x00010000;
    s.big = BigDocumentStruct{};
    s.big.imageSize32 = {height, width};
    s.big.filterRect32 = filter;
    r.bigDocumentData = options.bigDocument ? &s.big : nullptr;
    r.displayPixels = DisplayPixels;

    s.descriptorParameters = PIDescriptorParameters{};
    if (options.scripting) {
        PIDescriptorParameters& dp = s.descriptorParameters;
        dp.descriptorParametersVersion = 1;
        dp.playInfo = options.play == Play::Dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
        dp.recordInfo = plugInDialogOptional;
        dp.readDescriptorProcs = &g_readProcs;
        dp.writeDescriptorProcs = &g_writeProcs;
        // A replay hands over its items, and a run that is neither a replay nor a repeat gets an
        // empty descriptor. A repeat without a replay gets none, so the plug-in sees a null
        // handle.
        if (options.replay || !options.repeat) {
            const std::vector<uint8_t> bytes = EncodeDescriptor(options.replay.value_or(Descriptor{}));
            auto h = std::make_unique<HostHandle>();
            h->bytes = bytes;
            dp.descriptor = h.get();
            s.handles.emplace(h.get(), std::move(h));
        }
        r.descriptorParameters = &dp;
    }
    handed = s.descriptorParameters.descriptor;
    (void)run;
}

// Takes the plug-in through one run: Parameters only when a dialog is asked for, then Prepare,
// Start, Continue as often as data is wanted, and Finish. The first result other than noErr skips
// the remaining selectors, but End still runs.
RunResult TestHost::Run(Document& doc, const RunOptions& options) {
    RequireMainThread();
    State& s = *state_;
    RunResult run;
    s.Begin(doc, options, run);
    FilterRecord& r = s.record;

    const auto call = [&](int16_t selector) {
        int16_t result = 0;
        if (selector == filterSelectorStart) s.startBegan = std::chrono::steady_clock::now();
        main_(selector, &r, &s.dataWord, &result);
        // Output the plug-in filled without a further advance is written back here, at the end of
        // each selector. For Start this falls within the measured time.
        s.CommitOut();
        if (selector == filterSelectorStart)
            run.startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.startBegan).count();
        if (selector == filterSelectorPrepare) run.maxSpaceAfterPrepare = r.maxSpace;
        run.selectors.push_back(selector);
        run.results.push_back(result);
        run.result = result;
        return result == noErr;
    };

    bool ok = true;
    if (options.play == Play::Dialog) ok = call(filterSelectorParameters);
    if (ok) ok = call(filterSelectorPrepare);
    if (ok && options.loseParametersBeforeStart && r.parameters != nullptr) {
        // Takes the parameter handle away between Prepare and Start, so the plug-in has to manage
        // Start without it.
        s.handles.erase(r.parameters);
        r.parameters = nullptr;
    }
    if (ok) ok = call(filterSelectorStart);
    // Continue while the plug-in asks for data (a bounded number of times).
    for (int i = 0; ok && i < 1000; ++i) {
        // A rectangle left non-empty in the record is the request for more. The mask rectangle
        // counts as well, though Advance serves no mask.
        const bool wants = !Empty(s.InRect()) || !Empty(s.OutRect()) ||
                           !(s.Uses32() ? Empty(s.big.maskRect32)
                                        : Empty(VRect{r.maskRect.top, r.maskRect.left, r.maskRect.bottom, r.maskRect.right}));
        if (!wants) break;
        ok = call(filterSelectorContinue);
    }
    if (ok) ok = call(filterSelectorFinish);

    s.End();
    return run;
}

Session::Session(Document& doc, const RunOptions& options) : state_(new TestHost::State), run_(new RunResult) {
    // A second state would replace the first in g_state, so it is refused before anything is set
    // up.
    if (g_state.load() != nullptr) {
        delete state_;
        delete run_;
        throw HostError("another host is serving a run");
    }
    try {
        state_->Begin(doc, options, *run_);
    } catch (...) {
        // The destructor does not run after a failed constructor, so both objects are deleted
        // here.
        delete state_;
        delete run_;
        throw;
    }
}

Session::~Session() {
    // Must come first, since it writes to the result and takes the state out of g_state before
    // either is deleted.
    state_->End();
    delete state_;
    delete run_;
}

FilterRecord* Session::Record() { return &state_->record; }
RunResult& Session::Result() { return *run_; }
intptr_t* Session::DataWord() { return &state_->dataWord; }

// Makes a handle directly, without NewHandle, so it neither counts as a call nor meets a planned
// failure. The session's state owns it.
Handle Session::DescriptorHandle(const std::vector<uint8_t>& bytes) {
    auto h = std::make_unique<HostHandle>();
    h->bytes = bytes;
    Handle key = h.get();
    state_->handles.emplace(key, std::move(h));
    return key;
}

// Decodes the descriptor the plug-in's code has left so far, without ending the session. Gives
// nothing when there is none, when it is still the one handed over or when its handle is gone.
std::optional<Descriptor> Session::Written() const {
    const Handle d = state_->descriptorParameters.descriptor;
    if (d == nullptr || d == state_->handed) return std::nullopt;
    auto it = state_->handles.find(d);
    if (it == state_->handles.end()) return std::nullopt;
    return DecodeDescriptor(it->second->bytes.data(), it->second->bytes.size());
}

int Session::LiveBuffers() const {
    std::lock_guard lock(state_->bufferMutex);
    return static_cast<int>(state_->buffers.size());
}

// Includes the descriptor handed over at the start, as long as it has not been disposed of.
int Session::LiveHandles() const { return static_cast<int>(state_->handles.size()); }

}  // namespace testhost
