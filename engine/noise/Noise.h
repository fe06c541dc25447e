// Noise reduction of the engine: the noise parameters and profiles, noise
// detection (a profile measured from the image, or built in for two phone
// cameras) and noise filtering (a four-level Laplacian pyramid per Y, U, V plane
// whose detail is thresholded against the profile and smoothed along edges).
#pragma once

#include <cstddef>
#include <cstdint>

// How hard to filter an image. A plain record owned by the caller.
struct ZVFNParams {
    int32_t iso;          // ISO speed of the shot; -1 when unknown
    int32_t sensitivity;  // detection sensitivity 0 .. 5 (5 the most sensitive)
    int32_t strength;     // filter strength 0 .. 100
    int32_t detail;       // detail to keep, 0 .. 20
    char* cameraModel;    // "maker model" or a device name, borrowed; may be null
};
static_assert(sizeof(ZVFNParams) == 24);
static_assert(offsetof(ZVFNParams, iso) == 0);
static_assert(offsetof(ZVFNParams, sensitivity) == 4);
static_assert(offsetof(ZVFNParams, strength) == 8);
static_assert(offsetof(ZVFNParams, detail) == 12);
static_assert(offsetof(ZVFNParams, cameraModel) == 16);

constexpr int kNoiseLevels = 4;  // index 0 the coarsest detail band, 3 the finest
constexpr int kNoiseBands = 9;   // intensity bands of 28 sample values (the last 252 .. 255)

// The noise of one image: per channel of its YUV copy, the standard deviation of
// the noise per pyramid level and intensity band (8-bit units; 0 or less = not
// measured), and a threshold scale per channel and level.
struct ZVFNProfile {
    double sigmaY[kNoiseLevels][kNoiseBands];
    double sigmaU[kNoiseLevels][kNoiseBands];
    double sigmaV[kNoiseLevels][kNoiseBands];
    double scaleY[kNoiseLevels];
    double scaleU[kNoiseLevels];
    double scaleV[kNoiseLevels];
};
static_assert(sizeof(ZVFNProfile) == 960);
static_assert(offsetof(ZVFNProfile, sigmaU) == 288);
static_assert(offsetof(ZVFNProfile, sigmaV) == 576);
static_assert(offsetof(ZVFNProfile, scaleY) == 864);
static_assert(offsetof(ZVFNProfile, scaleU) == 896);
static_assert(offsetof(ZVFNProfile, scaleV) == 928);

// Intensity band of a local mean v (0 .. 255).
constexpr int NoiseBand(int v) { return v < 252 ? v / 28 : 8; }

// Noise pixel format word: describes interleaved pixels to detection and filtering.
enum : unsigned long {
    kNoiseRGB = 1,         // red first (R, G, B); clear: B, G, R
    kNoiseFourSamples = 2, // four samples per pixel; the extra one is never touched
    kNoiseExtraFirst = 4,  // with kNoiseFourSamples: the extra sample comes first
    kNoise16Bit = 8,       // 16 bits per sample
    kNoiseSecondByte = 16  // with kNoise16Bit: work on the second byte of each sample
};

// Byte offsets of R, G and B inside a pixel and the pixel step, from a format word.
struct NoisePixelLayout {
    int r, g, b, step;
};
NoisePixelLayout NoiseLayoutFromFormat(unsigned long format);

// Progress callback of the noise functions: (done, total); true cancels.
using NoiseProgress = bool (*)(int done, int total);

// --- parameters and built-in profiles -------------------------------------------

// Camera type 1 .. 3 of a model name (compared ignoring case), 0 when unknown.
int CameraTypeFromModelString(const char* model);

// Sets sensitivity, strength and detail from iso and cameraModel, then applies the
// noise preset (0 default, 1 portrait, 2 night scene, 3 camera phone, 4 strongest).
void PrefillParams(ZVFNParams* params, int preset);

// Built-in profile index: phone3GS 1 for "iPhone 3GS" (by ISO), 0 for "iPhone";
// a negative phone3GS gives -1.
int GetProfileIndex(int iso, int phone3GS);

// Fills `profile` with built-in profile `index` (0 for an index outside 0 .. 6)
// and returns the strength to use with it. Entry 3 of each scale vector holds the
// profile's detail encoded as 3 + (20 - detail) / 10.
double GetProfileParams(int index, ZVFNProfile* profile);

// `out` becomes the profile of a copy `scale` times the size of the image `in` was
// measured on. 0 done, 3 done with the scale clamped, 4 `in` null (`out` untouched).
int ScaledownNoiseProfile(ZVFNProfile* out, const ZVFNProfile* in, double scale);

// --- working memory ---------------------------------------------------------------

// The host record the noise functions allocate through (null: the heap). Set by
// NoiseDetect and NoiseFilter from their argument.
void SetNoiseFilterRecord(void* filterRecord);
void* GetNoiseFilterRecord();

// Working memory of the noise functions: from the host while a record is set (the
// heap when the host refuses), else from the heap. Null when no memory can be had;
// never throws. Each block records where it came from, so MyDelete releases it
// correctly whatever the record is by then.
unsigned char* MyNew(std::size_t size);
void MyDelete(void* block);

// --- detection --------------------------------------------------------------------

// Results of NoiseDetect.
enum : int {
    kNoiseDetectDone = 0,
    kNoiseDetectCancelled = 1,
    kNoiseDetectBadParams = 3,
    kNoiseDetectNoProfile = 4  // no usable block, or no memory for the measurement
};

// The noise profile of an image: built in for "iPhone" and "iPhone 3GS" (then
// strength and detail of `params` are set too), else measured from the pixels.
int NoiseDetect(ZVFNParams* params, const uint8_t* pixels, unsigned long format, int width, int height,
                int rowBytes, NoiseProgress progress, void* filterRecord, ZVFNProfile* profile);

// Measures a profile: 1 measured, 0 nothing measurable (or no memory), 2 cancelled.
int CalcNoiseProfile(const uint8_t* pixels, unsigned long format, int width, int height, int rowBytes,
                     int sensitivity, int iso, NoiseProgress progress, ZVFNProfile* profile);

// Standard deviation of an n x n block (rows n apart).
double BlockSigma(const uint8_t* block, int n);

// Pixels of an n x n block (n at most 32) that look like signal or outliers at
// threshold factor k.
int TestNoiseBlock(const uint8_t* block, int n, double k, double probLimit, double sigma);

// Cleans one nine-band row of deviations in place.
void RefineSigmaProfile(double row[kNoiseBands], double scale, bool chroma, double ceiling);

// --- filtering ---------------------------------------------------------------------

// Results of NoiseFilter.
enum : int {
    kNoiseFilterDone = 0,
    kNoiseFilterCancelled = 1,
    kNoiseFilterTooLarge = 2,
    kNoiseFilterFailed = 3  // no profile, strength or detail out of range, or no memory
};

// Removes noise from the pixels in place, guided by `profile`, the strength and
// the detail of `params`. stripLimit > 0 bounds the working planes (megabytes).
int NoiseFilter(const ZVFNParams* params, int preset, uint8_t* pixels, unsigned long format, int width, int height,
                int rowBytes, NoiseProgress progress, void* filterRecord, const ZVFNProfile* profile,
                double stripLimit);

// The strips NoiseFilterInternal works in: rows per strip (a multiple of 16),
// the step from one strip to the next, the overlap rows and the strip count.
struct NoiseStripGeometry {
    int rows, step, overlap, count;
};
NoiseStripGeometry NoiseStrips(int height, int rowBytes, double stripLimit);

// 1 done, 0 cancelled, 3 failed (no memory). Nothing is changed when it fails.
int NoiseFilterInternal(uint8_t* pixels, unsigned long format, int width, int height, int rowBytes, int levels,
                        double divisor, int strength, int detail, double stripLimit, NoiseProgress progress,
                        ZVFNProfile* profile);
