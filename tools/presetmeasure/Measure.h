// Measuring correction records on photographs: the colour difference of a result
// against a reference picture, one correction run through the pipeline's chain, and
// the candidate records of a measurement.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Zentrova.h"
#include "pipeline/Chain.h"
#include "pipeline/PrecalcParams.h"
#include "platform/ImageFile.h"
#include "tools/testsupport/ColourDifference.h"

// How far a picture lies from its reference: the median CIEDE2000 over its pixels and
// the mean of L*(picture) - L*(reference), both on the sRGB values.
struct Difference {
    double medianDeltaE = 0;
    double meanDeltaL = 0;
};

// A picture in CIELAB, sampled at every `step`-th pixel of every `step`-th row
// (from the first), for comparing many results with one reference.
struct LabPicture {
    LabPicture(const RasterImage& picture, int step, int threads = 0);
    int width = 0, height = 0, channels = 0, bits = 0, step = 1;
    std::vector<orcada::testsupport::Lab> samples;  // row by row
};

// The difference at the reference's samples. Throws std::invalid_argument when the
// picture differs from the reference in size, channels or depth.
Difference Compare(const RasterImage& picture, const LabPicture& reference, int threads = 0);
// The same at every pixel.
Difference Compare(const RasterImage& picture, const RasterImage& reference, int threads = 0);

// One picture analysed as the pipeline does before it corrects: the tone and colour
// analysis of the copy whose longer side is at most kAnalysisMaxSide, noise, red eye
// (when the flash fired) and faces on the full picture. Every part is analysed, so
// one analysis serves every record, as the editor's analysis serves every preset.
class AnalysedPicture {
public:
    // Throws std::runtime_error naming `what` when the tone analysis fails.
    AnalysedPicture(RasterImage image, const ShotFacts& facts, const std::string& what);
    AnalysedPicture(const AnalysedPicture&) = delete;
    AnalysedPicture& operator=(const AnalysedPicture&) = delete;

    const RasterImage& image() const { return image_; }
    int faces() const { return cache_->sfbFaceCount; }

    // The picture corrected with `record` (its master strength applied first) by the
    // whole chain. Throws std::runtime_error when the tone stage fails.
    RasterImage Correct(const ParametersZV& record) const;

private:
    RasterImage image_;
    std::string cameraModel_;
    std::unique_ptr<PrecalcParams> cache_;
    std::string what_;
};

// A record to measure, by name. `correct` false stands for the uncorrected picture.
struct Candidate {
    std::string name;
    ParametersZV record;
    bool correct = true;
};

// Candidates from text: one per line, "Name: field=value field=value ...", the fields
// set on a default record by the development command's names; blank lines and lines
// starting with '#' are skipped. Throws std::runtime_error naming origin and line for
// a line without a name, a repeated name or a field that cannot be set.
std::vector<Candidate> ParseCandidates(const std::string& text, const std::string& origin);

// The median of the values (the mean of the middle two for an even count); 0 when empty.
double Median(std::vector<double> values);
