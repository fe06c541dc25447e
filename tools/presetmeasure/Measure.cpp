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

Difference Compare(const RasterImage& picture, const RasterImage& reference, int threads) {
    if (picture.width != reference.width || picture.height != reference.height ||
        picture.channels != reference.channels || picture.bits != reference.bits)
        throw std::invalid_argument("Compare: the pictures differ in size or layout");
    const int h = picture.height, w = picture.width;
    if (w == 0 || h == 0) return {};
    const SrgbToLab convert(picture.channels, picture.bits);
    std::vector<float> deltaE(static_cast<size_t>(w) * static_cast<size_t>(h));
    const int parts = WorkerThreads(threads, h);
    std::vector<double> sumL(static_cast<size_t>(parts), 0.0);
    RunParts(parts, [&](int part) {
        std::vector<Lab> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
        for (int y = h * part / parts; y < h * (part + 1) / parts; ++y) {
            convert.Convert(picture.Row(y), a.data(), w);
            convert.Convert(reference.Row(y), b.data(), w);
            double rowL = 0;
            for (int x = 0; x < w; ++x) {
                deltaE[static_cast<size_t>(y) * w + x] = static_cast<float>(Ciede2000(a[x], b[x]));
                rowL += a[x].L - b[x].L;
            }
            sumL[static_cast<size_t>(part)] += rowL;
        }
    });
    Difference d;
    const size_t mid = deltaE.size() / 2;
    std::nth_element(deltaE.begin(), deltaE.begin() + static_cast<std::ptrdiff_t>(mid), deltaE.end());
    d.medianDeltaE = deltaE[mid];
    if (deltaE.size() % 2 == 0) {
        const float below = *std::max_element(deltaE.begin(), deltaE.begin() + static_cast<std::ptrdiff_t>(mid));
        d.medianDeltaE = (d.medianDeltaE + below) / 2.0;
    }
    double total = 0;
    for (double s : sumL) total += s;
    d.meanDeltaL = total / (static_cast<double>(w) * h);
    return d;
}

AnalysedPicture::AnalysedPicture(RasterImage image, const ShotFacts& facts, const std::string& what)
    : image_(std::move(image)), cache_(std::make_unique<PrecalcParams>()), what_(what) {
    if (facts.cameraModel) cameraModel_ = facts.cameraModel;
    RasterImage copy = ReducedCopy(image_, kAnalysisMaxSide);
    ZentrovaImageTransfer full = image_.Transfer(), reduced = copy.Transfer();
    if (!cache_->precalculateParams(&full, &reduced, facts.iso, cameraModel_.empty() ? nullptr : cameraModel_.c_str(),
                                    !facts.flashFired, nullptr, true, true, true, true))
        throw std::runtime_error(what + ": the tone and colour analysis failed");
}

RasterImage AnalysedPicture::Correct(const ParametersZV& record) const {
    RasterImage out = image_;
    ZentrovaImageTransfer transfer = out.Transfer();
    const ChainReport r = RunCorrectionChain(EffectiveRecord(record), &transfer, cache_.get());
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
        ++number;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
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

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}
