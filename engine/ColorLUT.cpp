/*
 * Maps RGB pixels in place through precomputed tables that cut the colour cube into cells, one
 * trilinear polynomial per cell and output channel. The entry points at the end first make the
 * derived tables ready, then choose a table and hand the image to LookUpImage, which runs one full
 * pass, or two when diffusion is asked for. 8-bit samples use wrapping fixed-point arithmetic,
 * with an AVX2 row routine where the processor has it; 16-bit samples use doubles. Both paths find
 * their cell through the shared search tables, so no lookup may run before its init function has
 * returned.
 */
#include "engine/ColorLUT.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <mutex>

// The float tables hold zeros until TribecaInit16 has filled them.
s_TribecaCoeffsFloat coeffs_full_float;
s_TribecaCoeffsFloat coeffs_vivid_float;
s_TribecaCoeffsFloat coeffs_diffusion_float;
// These map an 8-bit value to its cell number on one axis, and the 8-bit and 16-bit lookups both
// read them.
uint8_t search_Rlut[256];
uint8_t search_Glut[256];
uint8_t search_Blut[256];

namespace {

// Cell of every 8-bit value along one axis. The first cell starts at 0 whatever
// the first node holds.
void BuildSearch(uint8_t* table, int cells, const uint8_t* nodes) {
    // p runs once through the 256 values across all cells. With nodes 0, 32, 64, values 0 to 31
    // get cell 0 and 32 starts cell 1, so a node belongs to the cell above it. The nodes must
    // ascend, and there must be one more of them than cells.
    int p = 0;
    for (int c = 0; c < cells; ++c) {
        while (p < 256 && p < nodes[c + 1]) table[p++] = static_cast<uint8_t>(c);
    }
    // Values at or above the final node stay in the last cell. A final node of 255 therefore still
    // leaves 255 itself with a valid index.
    const uint8_t last = static_cast<uint8_t>(cells == 0 ? 255 : cells - 1);
    while (p < 256) table[p++] = last;
}

// Only the nodes of coeffs_full are searched, yet the result serves whichever table a lookup is
// given. The vivid and diffusion tables must therefore use the same nodes and cell counts, or
// their offsets would be taken from the wrong corner.
void BuildSearchTables() {
    BuildSearch(search_Rlut, coeffs_full.nR, coeffs_full.nodeR);
    BuildSearch(search_Glut, coeffs_full.nG, coeffs_full.nodeG);
    BuildSearch(search_Blut, coeffs_full.nB, coeffs_full.nodeB);
}

// The derived tables depend on the constant tables alone, so they are made once;
// std::call_once publishes them completely to every thread that passes through.
std::once_flag g_searchOnce;
// A flag separate from the search tables' lets 8-bit callers skip the float conversion.
std::once_flag g_floatOnce;

// Any mode other than DCF_VIVID selects the standard table.
const s_TribecaCoeffs& FixedTable(DCFMODE mode) { return mode == DCF_VIVID ? coeffs_vivid : coeffs_full; }
const s_TribecaCoeffsFloat& FloatTable(DCFMODE mode) {
    return mode == DCF_VIVID ? coeffs_vivid_float : coeffs_full_float;
}

// Blue varies fastest. With 8 cells on green and blue, cell (1, 2, 3) is (1 x 8 + 2) x 8 + 3 = 83.
inline int CellIndex(int i, int j, int k, int nG, int nB) { return (i * nG + j) * nB + k; }

// The lookup receives references into the image, so it overwrites each pixel where it lies.
template <typename T, typename Lookup>
void ForEachPixel(T* r, T* g, T* b, int width, int height, int pixelStep, int rowStep, Lookup lookup) {
    for (int y = 0; y < height; ++y) {
        // The offset is widened before multiplying, because y times rowStep can exceed an int on a
        // large image.
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * rowStep;
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(x) * pixelStep;
            lookup(r[at], g[at], b[at]);
        }
    }
}

}  // namespace

double convert_coefftype_to_double(int coefficient) {
    // 512 / 2^31 equals 2^-22, which undoes the 22 fraction bits: 4194304 becomes 1.0. The factor
    // has to change together with kLutFractionBits. Scaling by a power of two is exact in a
    // double.
    return static_cast<double>(coefficient) * (1.0 / 2147483648.0) * 512.0;
}

// The header keeps the source's byte order, and TribecaLookup16 relies on that when it takes nG
// from header[2] and nB from header[3].
void convert_fixed_to_float(const s_TribecaCoeffs* source, s_TribecaCoeffsFloat* target) {
    target->header[0] = source->kind;
    target->header[1] = source->nR;
    target->header[2] = source->nG;
    target->header[3] = source->nB;
    for (int n = 0; n < 9; ++n) {
        target->nodeR[n] = source->nodeR[n];
        target->nodeG[n] = source->nodeG[n];
        target->nodeB[n] = source->nodeB[n];
    }
    for (int ch = 0; ch < 3; ++ch) {
        // All 512 cells are converted, including those beyond nR nG nB that a smaller table leaves
        // unused.
        for (int cell = 0; cell < kLutMaxCells; ++cell) {
            for (int c = 0; c < kLutCoefficients; ++c) {
                target->coeffs[ch][cell][c] = convert_coefftype_to_double(source->coeffs[ch][cell][c]);
            }
        }
    }
}

void TribecaInit8() { std::call_once(g_searchOnce, BuildSearchTables); }

void TribecaInit16() {
    std::call_once(g_floatOnce, [] {
        convert_fixed_to_float(&coeffs_full, &coeffs_full_float);
        convert_fixed_to_float(&coeffs_vivid, &coeffs_vivid_float);
        convert_fixed_to_float(&coeffs_diffusion, &coeffs_diffusion_float);
    });
    // The 16-bit lookup finds its cells through the 8-bit search tables, so these must be ready as
    // well.
    TribecaInit8();
}

void TribecaLookup8(const s_TribecaCoeffs& t, uint8_t& r, uint8_t& g, uint8_t& b) {
    const int i = search_Rlut[r], j = search_Glut[g], k = search_Blut[b];
    // A negative offset wraps to a large unsigned number, but products keep the right low 32 bits:
    // -3 times 5 still reads as -15 once converted back to signed.
    const uint32_t dr = static_cast<uint32_t>(r - t.nodeR[i]);
    const uint32_t dg = static_cast<uint32_t>(g - t.nodeG[j]);
    const uint32_t db = static_cast<uint32_t>(b - t.nodeB[k]);
    const uint32_t drdg = dr * dg, drdb = dr * db, dgdb = dg * db, drdgdb = drdg * db;
    const int cell = CellIndex(i, j, k, t.nG, t.nB);
    uint8_t out[3];
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t* c = t.coeffs[ch][cell];
        // Signed 32-bit arithmetic that wraps, done in unsigned to stay defined.
        const uint32_t s = static_cast<uint32_t>(c[0]) * drdgdb + static_cast<uint32_t>(c[1]) * drdg +
                           static_cast<uint32_t>(c[2]) * drdb + static_cast<uint32_t>(c[3]) * dr +
                           static_cast<uint32_t>(c[4]) * dgdb + static_cast<uint32_t>(c[5]) * dg +
                           static_cast<uint32_t>(c[6]) * db + static_cast<uint32_t>(c[7]);
        // The shift rounds down and adds no half, so 1.75 becomes 1. A negative sum stays negative
        // and is then clamped to 0.
        const int32_t v = static_cast<int32_t>(s) >> kLutFractionBits;
        out[ch] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    r = out[0];
    g = out[1];
    b = out[2];
}

void TribecaLookup16(const s_TribecaCoeffsFloat& t, uint16_t& r, uint16_t& g, uint16_t& b) {
    // The 8-bit value rounded up; samples above the working range stay in the last cell.
    const int i = search_Rlut[std::min((r + 255) >> 8, 255)];
    const int j = search_Glut[std::min((g + 255) >> 8, 255)];
    const int k = search_Blut[std::min((b + 255) >> 8, 255)];
    // Dividing by 256 brings the sample to the nodes' 8-bit units. As the cell comes from the
    // rounded-up value, an offset can be slightly negative: with a node at 32, sample 8191
    // (31.996) uses the cell that starts at 32 and gives -0.004.
    const double dr = r * 0.00390625 - t.nodeR[i];
    const double dg = g * 0.00390625 - t.nodeG[j];
    const double db = b * 0.00390625 - t.nodeB[k];
    const int cell = CellIndex(i, j, k, t.header[2], t.header[3]);
    uint16_t out[3];
    for (int ch = 0; ch < 3; ++ch) {
        const double* c = t.coeffs[ch][cell];
        double v = c[0] * (dr * dg * db) + c[1] * (dr * dg) + c[2] * (dr * db) + c[3] * dr + c[4] * (dg * db) +
                   c[5] * dg + c[6] * db + c[7];
        // Clamping comes before the cast, since converting an out-of-range double to uint16_t is
        // undefined. Full scale is 255 x 256 = 65280, not 65535.
        if (v >= 255.0) {
            out[ch] = 65280;
        } else if (v <= 0.0) {
            out[ch] = 0;
        } else {
            // Adding a half rounds to nearest: 100.3 gives 25676.8 and is stored as 25677.
            out[ch] = static_cast<uint16_t>(v * 256.0 + 0.5);
        }
    }
    r = out[0];
    g = out[1];
    b = out[2];
}

namespace {

// The eight coefficients of one channel in one cell.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Coefficients8(const s_TribecaCoeffs& t, int ch, int cell) {
    // The load is unaligned because the table type only guarantees the alignment of its int32_t
    // members.
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.coeffs[ch][cell]));
}

// TribecaLookup8 over a row of pixels with each channel's eight products in one
// 256-bit vector: the products and their sum wrap modulo 2^32 exactly as the
// scalar unsigned arithmetic does (the order of the additions cannot matter), so
// the pixels are the same. For processors with AVX2 only.
[[gnu::target("avx2")]] void TribecaRow8Avx2(const s_TribecaCoeffs& t, uint8_t* r, uint8_t* g, uint8_t* b, int width,
                                            std::ptrdiff_t pixelStep) {
    const __m128i low = _mm_setzero_si128(), high = _mm_set1_epi32(255);
    std::ptrdiff_t at = 0;
    for (int x = 0; x < width; ++x, at += pixelStep) {
        const int R = r[at], G = g[at], B = b[at];
        const int i = search_Rlut[R], j = search_Glut[G], k = search_Blut[B];
        const uint32_t dr = static_cast<uint32_t>(R - t.nodeR[i]);
        const uint32_t dg = static_cast<uint32_t>(G - t.nodeG[j]);
        const uint32_t db = static_cast<uint32_t>(B - t.nodeB[k]);
        const uint32_t drdg = dr * dg, drdb = dr * db, dgdb = dg * db, drdgdb = drdg * db;
        // The terms must stand in the order of the stored coefficients. The closing 1 carries the
        // constant coefficient into the sum.
        const __m256i terms = _mm256_setr_epi32(static_cast<int>(drdgdb), static_cast<int>(drdg),
                                                static_cast<int>(drdb), static_cast<int>(dr), static_cast<int>(dgdb),
                                                static_cast<int>(dg), static_cast<int>(db), 1);
        const int cell = CellIndex(i, j, k, t.nG, t.nB);
        const __m256i p0 = _mm256_mullo_epi32(Coefficients8(t, 0, cell), terms);
        const __m256i p1 = _mm256_mullo_epi32(Coefficients8(t, 1, cell), terms);
        const __m256i p2 = _mm256_mullo_epi32(Coefficients8(t, 2, cell), terms);
        // Horizontal adds work within each 128-bit half, so h holds per half the partial sums of
        // red, green, blue and blue again. Adding the two halves completes the three sums; the
        // fourth element is not used.
        const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(p0, p1), _mm256_hadd_epi32(p2, p2));
        const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        // The arithmetic shift keeps the sign as the scalar code does, so negative sums clamp to 0
        // here too.
        const __m128i v = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(sum, kLutFractionBits), low), high);
        r[at] = static_cast<uint8_t>(_mm_extract_epi32(v, 0));
        g[at] = static_cast<uint8_t>(_mm_extract_epi32(v, 1));
        b[at] = static_cast<uint8_t>(_mm_extract_epi32(v, 2));
    }
}

// These overloads let LookUpImage pick fixed-point or double arithmetic from the table's type.
inline void Lookup(const s_TribecaCoeffs& t, uint8_t& r, uint8_t& g, uint8_t& b) { TribecaLookup8(t, r, g, b); }
inline void Lookup(const s_TribecaCoeffsFloat& t, uint16_t& r, uint16_t& g, uint16_t& b) {
    TribecaLookup16(t, r, g, b);
}

// Every pixel through `table`, then, when given, every pixel of the result through
// the diffusion table in a second full pass.
template <typename T, typename Table>
int LookUpImage(const Table& table, const Table* diffusion, T* r, T* g, T* b, int width, int height, int pixelStep,
                int rowStep) {
    if (height < 1) return 1;
    // The branch must be resolved at compile time, because the AVX2 row routine accepts only bytes
    // and would not compile for 16-bit samples.
    if constexpr (sizeof(T) == 1) {
        // The processor is asked once, on the first 8-bit call that gets here, and the answer is
        // kept.
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2) {
            // The main table covers the whole image before diffusion starts, the same order as the
            // scalar path below.
            for (const Table* pass : {&table, diffusion}) {
                if (pass == nullptr) continue;
                for (int y = 0; y < height; ++y) {
                    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * rowStep;
                    TribecaRow8Avx2(*pass, r + row, g + row, b + row, width, pixelStep);
                }
            }
            return 1;
        }
    }
    ForEachPixel(r, g, b, width, height, pixelStep, rowStep, [&](T& pr, T& pg, T& pb) { Lookup(table, pr, pg, pb); });
    if (diffusion != nullptr) {
        ForEachPixel(r, g, b, width, height, pixelStep, rowStep,
                     [&](T& pr, T& pg, T& pb) { Lookup(*diffusion, pr, pg, pb); });
    }
    return 1;
}

}  // namespace

int DCF_correction8(DCFMODE mode, int diffusion, unsigned char* r, unsigned char* g, unsigned char* b, int width,
                    int height, int pixelStep, int rowStep) {
    TribecaInit8();
    return LookUpImage(FixedTable(mode), diffusion != 0 ? &coeffs_diffusion : nullptr, r, g, b, width, height,
                       pixelStep, rowStep);
}

int LightDiffusion8(unsigned char* r, unsigned char* g, unsigned char* b, int width, int height, int pixelStep,
                    int rowStep) {
    TribecaInit8();
    // The template arguments are spelled out because the compiler cannot deduce Table from a plain
    // nullptr.
    return LookUpImage<uint8_t, s_TribecaCoeffs>(coeffs_diffusion, nullptr, r, g, b, width, height, pixelStep,
                                                 rowStep);
}

int DCF_correction16(DCFMODE mode, int diffusion, unsigned short* r, unsigned short* g, unsigned short* b, int width,
                     int height, int pixelStep, int rowStep) {
    // This has to come before the lookup, which reads both the float tables and the search tables.
    TribecaInit16();
    return LookUpImage(FloatTable(mode), diffusion != 0 ? &coeffs_diffusion_float : nullptr, r, g, b, width, height,
                       pixelStep, rowStep);
}

int LightDiffusion16(unsigned short* r, unsigned short* g, unsigned short* b, int width, int height, int pixelStep,
                     int rowStep) {
    TribecaInit16();
    return LookUpImage<uint16_t, s_TribecaCoeffsFloat>(coeffs_diffusion_float, nullptr, r, g, b, width, height,
                                                       pixelStep, rowStep);
}
