// 3-D colour look-up: the colour-fidelity tables (standard and vivid) and light
// diffusion. The RGB cube is cut into cells; inside a cell every output channel
// is a trilinear polynomial in the pixel's offsets from the cell's lower corner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Zentrova.h"

constexpr int kLutMaxCells = 512;
constexpr int kLutCoefficients = 8;  // dr dg db, dr dg, dr db, dr, dg db, dg, db, 1
constexpr int kLutFractionBits = 22;

// Fixed-point table: coefficients with 22 fraction bits in 8-bit sample units.
// Cell (i, j, k) (i along red, j green, k blue) is entry (i nG + j) nB + k of
// every block.
struct s_TribecaCoeffs {
    uint8_t kind;
    uint8_t nR, nG, nB;  // cells per axis; nR nG nB <= 512
    uint8_t nodeR[9];    // ascending node positions in 8-bit sample units
    uint8_t nodeG[9];
    uint8_t nodeB[9];
    uint8_t padding;
    int32_t coeffs[3][kLutMaxCells][kLutCoefficients];  // red, green, blue blocks
};
static_assert(sizeof(s_TribecaCoeffs) == 49184);
static_assert(offsetof(s_TribecaCoeffs, nR) == 1);
static_assert(offsetof(s_TribecaCoeffs, nodeR) == 4);
static_assert(offsetof(s_TribecaCoeffs, nodeG) == 13);
static_assert(offsetof(s_TribecaCoeffs, nodeB) == 22);
static_assert(offsetof(s_TribecaCoeffs, padding) == 31);
static_assert(offsetof(s_TribecaCoeffs, coeffs) == 32);

// The double-precision form of one table, for the 16-bit path.
struct s_TribecaCoeffsFloat {
    uint8_t header[4];
    double nodeR[9];
    double nodeG[9];
    double nodeB[9];
    double coeffs[3][kLutMaxCells][kLutCoefficients];
};

// The built-in tables (designed; generated into data/ by tools/zvtablegen).
extern const s_TribecaCoeffs coeffs_full;       // standard colour fidelity
extern const s_TribecaCoeffs coeffs_vivid;      // vivid colour fidelity
extern const s_TribecaCoeffs coeffs_diffusion;  // light diffusion

// Derived, process-wide tables. They are filled once (TribecaInit8/16) and never
// change afterwards; read them only after one of the init functions returned.
extern s_TribecaCoeffsFloat coeffs_full_float;
extern s_TribecaCoeffsFloat coeffs_vivid_float;
extern s_TribecaCoeffsFloat coeffs_diffusion_float;
extern uint8_t search_Rlut[256];
extern uint8_t search_Glut[256];
extern uint8_t search_Blut[256];

// Make the derived tables ready. Safe to call from any number of threads at once:
// the first caller derives them, the others wait until they are complete.
void TribecaInit8();   // search tables
void TribecaInit16();  // float forms and search tables

void convert_fixed_to_float(const s_TribecaCoeffs* source, s_TribecaCoeffsFloat* target);
double convert_coefftype_to_double(int coefficient);

// One pixel through a table (the search tables must be ready).
void TribecaLookup8(const s_TribecaCoeffs& table, uint8_t& r, uint8_t& g, uint8_t& b);
void TribecaLookup16(const s_TribecaCoeffsFloat& table, uint16_t& r, uint16_t& g, uint16_t& b);

// Steps count samples; width before height. All return 1.
int DCF_correction8(DCFMODE mode, int diffusion, unsigned char* r, unsigned char* g, unsigned char* b, int width,
                    int height, int pixelStep, int rowStep);
int DCF_correction16(DCFMODE mode, int diffusion, unsigned short* r, unsigned short* g, unsigned short* b, int width,
                     int height, int pixelStep, int rowStep);
int LightDiffusion8(unsigned char* r, unsigned char* g, unsigned char* b, int width, int height, int pixelStep,
                    int rowStep);
int LightDiffusion16(unsigned short* r, unsigned short* g, unsigned short* b, int width, int height, int pixelStep,
                     int rowStep);
