/*
 * Turns pictures into CIELAB samples on a grid, reduces their distance from a reference to two
 * numbers, corrects pictures analysed beforehand and reads candidate records from text. Compare
 * samples a result on the grid of the LabPicture it is given, so one conversion of the reference
 * serves many results. AnalysedPicture runs the analysis in its constructor and keeps it in
 * cache_, which Correct hands to the chain with a fresh copy of the pixels. Worker parts take
 * separate bands of rows and write separate ranges of the shared vectors, so they need no lock.
 */
#include "tools/presetmeasure/Measure.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tools/testsupport/ColourDifference.h"
#include "tools/zvdev/RecordFields.h"

using orcada::testsupport::Ciede2000;
using orcada::testsupport::Lab;
using orcada::testsupport::SrgbToLab;

namespace {

// Converts the samples of rows first .. last - 1 of the sampled grid.
void ConvertSamples(const SrgbToLab& convert, const RasterImage& picture, int step, int first, int last, Lab* out) {
    // Rounded up so that the last partial step still gives a sample: 7 pixels at step 2 give
    // columns 0, 2, 4 and 6.
    const int w = (picture.width + step - 1) / step;
    const size_t bytes = static_cast<size_t>(picture.channels) * picture.BytesPerSample();
    std::vector<uint8_t> row(static_cast<size_t>(w) * bytes);
    // `out` is the start of the whole grid, not of this band: grid row j lands at j * w.
    for (int j = first; j < last; ++j) {
        const uint8_t* src = picture.Row(j * step);
        const uint8_t* in = src;
        // With a step the chosen pixels are first packed side by side, as Convert takes w adjacent
        // pixels; at step 1 the row already has that form.
        if (step > 1) {
            for (int i = 0; i < w; ++i)
                std::memcpy(row.data() + static_cast<size_t>(i) * bytes, src + static_cast<size_t>(i) * step * bytes, bytes);
            in = row.data();
        }
        convert.Convert(in, out + static_cast<size_t>(j) * w, w);
    }
}

}  // namespace

LabPicture::LabPicture(const RasterImage& picture, int step_, int threads)
    : width(picture.width), height(picture.height), channels(picture.channels), bits(picture.bits),
      step(std::max(1, step_)) {
    const int w = (width + step - 1) / step, h = (height + step - 1) / step;
    samples.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    // Stops before the rows are divided among workers; Compare recognises the empty samples and
    // returns zeros.
    if (samples.empty()) return;
    const SrgbToLab convert(channels, bits);
    const int parts = WorkerThreads(threads, h);
    // The integer bounds leave no gap or overlap: 10 rows in 3 parts are 0..2, 3..5 and 6..9.
    RunParts(parts, [&](int part) {
        ConvertSamples(convert, picture, step, h * part / parts, h * (part + 1) / parts, samples.data());
    });
}

Difference Compare(const RasterImage& picture, const LabPicture& reference, int threads) {
    // Equal shape plus the reference's own step make index i name the same pixel in both sample
    // vectors.
    if (picture.width != reference.width || picture.height != reference.height ||
        picture.channels != reference.channels || picture.bits != reference.bits)
        throw std::invalid_argument("Compare: the pictures differ in size or layout");
    if (reference.samples.empty()) return {};
    const int step = reference.step;
    const int w = (picture.width + step - 1) / step, h = (picture.height + step - 1) / step;
    const SrgbToLab convert(picture.channels, picture.bits);
    std::vector<Lab> lab(reference.samples.size());
    std::vector<float> deltaE(lab.size());
    const int parts = WorkerThreads(threads, h);
    // One slot per part, added up after RunParts, so that no two threads add to the same double.
    std::vector<double> sumL(static_cast<size_t>(parts), 0.0);
    RunParts(parts, [&](int part) {
        const int first = h * part / parts, last = h * (part + 1) / parts;
        ConvertSamples(convert, picture, step, first, last, lab.data());
        double s = 0;
        for (size_t i = static_cast<size_t>(first) * w; i < static_cast<size_t>(last) * w; ++i) {
            deltaE[i] = static_cast<float>(Ciede2000(lab[i], reference.samples[i]));
            s += lab[i].L - reference.samples[i].L;
        }
        sumL[static_cast<size_t>(part)] = s;
    });
    Difference d;
    // nth_element leaves nothing greater before position mid, so for an even count the lower
    // middle value is the largest of that front. Of {4, 1, 3, 2} it puts 3 at position 2, the
    // front's largest is 2, and the median is 2.5.
    const size_t mid = deltaE.size() / 2;
    std::nth_element(deltaE.begin(), deltaE.begin() + static_cast<std::ptrdiff_t>(mid), deltaE.end());
    d.medianDeltaE = deltaE[mid];
    if (deltaE.size() % 2 == 0) {
        const float below = *std::max_element(deltaE.begin(), deltaE.begin() + static_cast<std::ptrdiff_t>(mid));
        d.medianDeltaE = (d.medianDeltaE + below) / 2.0;
    }
    double total = 0;
    for (double s : sumL) total += s;
    d.meanDeltaL = total / static_cast<double>(deltaE.size());
    return d;
}

Difference Compare(const RasterImage& picture, const RasterImage& reference, int threads) {
    if (picture.width != reference.width || picture.height != reference.height ||
        picture.channels != reference.channels || picture.bits != reference.bits)
        throw std::invalid_argument("Compare: the pictures differ in size or layout");
    return Compare(picture, LabPicture(reference, 1, threads), threads);
}

AnalysedPicture::AnalysedPicture(RasterImage image, const ShotFacts& facts, const std::string& what)
    : image_(std::move(image)), cache_(std::make_unique<PrecalcParams>()), what_(what) {
    // Kept as a string of its own, so the object does not depend on the caller's pointer; an
    // unknown model stays empty and is passed on as null.
    if (facts.cameraModel) cameraModel_ = facts.cameraModel;
    RasterImage copy = ReducedCopy(image_, kAnalysisMaxSide);
    ZentrovaImageTransfer full = image_.Transfer(), reduced = copy.Transfer();
    if (!cache_->precalculateParams(&full, &reduced, facts.iso, cameraModel_.empty() ? nullptr : cameraModel_.c_str(),
                                    !facts.flashFired, nullptr, true, true, true, true))
        throw std::runtime_error(what + ": the tone and colour analysis failed");
}

RasterImage AnalysedPicture::Correct(const ParametersZV& record) const {
    // The chain changes the pixels of this copy, so image_ stays as analysed for the next record.
    RasterImage out = image_;
    ZentrovaImageTransfer transfer = out.Transfer();
    const ChainReport r = RunCorrectionChain(EffectiveRecord(record), &transfer, cache_.get());
    // A tone stage that did not run is no error; one that ran without finishing is.
    if (r.tone.ran && !r.tone.done) throw std::runtime_error(what_ + ": the tone and colour correction failed");
    return out;
}

std::vector<Candidate> ParseCandidates(const std::string& text, const std::string& origin) {
    std::vector<Candidate> out;
    std::set<std::string> names;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    const auto fail = [&](const std::string& why) {
        throw std::runtime_error(origin + ":" + std::to_string(number) + ": " + why);
    };
    while (std::getline(in, line)) {
        // Counted before blank lines and comments are skipped, so that messages give the line's
        // place in the text.
        ++number;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        // The first colon ends the name, so a name cannot contain one.
        const auto colon = line.find(':');
        if (colon == std::string::npos) fail("expected \"Name: field=value ...\"");
        std::string name = line.substr(first, colon - first);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name.empty() || colon < first) fail("the line names no preset");
        if (!names.insert(name).second) fail("the preset \"" + name + "\" is named twice");
        Candidate c;
        c.name = name;
        std::istringstream fields(line.substr(colon + 1));
        std::string field;
        while (fields >> field) {
            std::string error;
            if (!SetRecordField(c.record, field, &error)) fail(error);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Taken by value because sorting reorders it.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}
