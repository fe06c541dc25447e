// presetmeasure: measures correction presets on the test photographs and on degraded
// copies of them (see Degrade.h), and reports per preset and per degradation the
// median CIEDE2000 and the mean L* shift against the undegraded photograph.
//
//   presetmeasure (--candidates FILE | --presets FILE.xml) [--photos a,b,...]
//                 [--out TABLE.md] [--pictures DIR --picture-presets A,B,... [--picture-photos a,b,...]]
//
// Every photograph and every degraded copy is analysed once (as the editor analyses
// an image once for all presets) and corrected with each preset by the pipeline's
// whole chain, faces included.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ImageRead.h"
#include "platform/ImageWrite.h"
#include "platform/ShotFacts.h"
#include "tools/presetmeasure/Degrade.h"
#include "tools/presetmeasure/Measure.h"
#include "tools/presetmeasure/PresetSource.h"
#include "tools/testdata/TestData.h"

namespace {

// Portraits, snapshots and group photographs with faces, at the size they are stored
// (the group photographs are 1920 pixels wide, so their analysis runs on a reduced copy).
const char* const kDefaultPhotos[] = {
    "original/face-api/sample1.jpg",     "original/face-api/sample2.jpg",
    "original/face-api/sample4.jpg",     "original/face-api/sample5.jpg",
    "original/kphotoalbum/anne_helene.jpg", "original/kphotoalbum/jesper.jpg",
    "original/kphotoalbum/cold_water.jpg",  "original/kphotoalbum/grand_canyon_2.jpg",
    "original/kphotoalbum/bar55.jpg",    "original/skimage/astronaut.png",
    "original/matplotlib/grace_hopper.jpg", "original/opencv-doc/227943776_1.jpg",
};

// Returns 2 as the exit status for a wrong command line; main returns 1 when the work itself
// fails.
int Usage() {
    std::fprintf(stderr,
                 "usage: presetmeasure (--candidates FILE | --presets FILE.xml) [--photos a,b,...]\n"
                 "                     [--out TABLE.md] [--pictures DIR --picture-presets A,B,...\n"
                 "                     [--picture-photos a,b,...]]\n"
                 "  --candidates: one preset a line, \"Name: field=value ...\" (zvdev field names)\n"
                 "  --presets:    a preset file (\"profiles\" of \"profile\" elements)\n"
                 "  --photos:     files in the photograph cache (default: twelve photographs with faces)\n"
                 "  --out:        also write the table there\n"
                 "  --pictures:   before/after sheets (DIR/sysprest-<photo>.png) of the photographs named\n"
                 "                by --picture-photos (default: the first three) for the presets named\n"
                 "                by --picture-presets; --picture-crop x,y,w,h shows only that part\n"
                 "                (fractions of the picture)\n");
    return 2;
}

// Empty items are dropped: "a,,b," gives a and b, and "," gives nothing, which main refuses for
// --photos. Spaces are kept as part of an item.
std::vector<std::string> SplitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// Reads the bytes as stored; carriage returns stay in the text, and ParseCandidates treats them as
// blanks.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The part of `image` given by fractions of its width and height (x, y, w, h).
RasterImage Crop(const RasterImage& image, const std::vector<double>& box) {
    // An empty box means no crop, so callers can pass the box on whether or not --picture-crop was
    // given.
    if (box.empty()) return image;
    // The fractions are truncated to whole pixels: 0.25,0.5,0.5,0.25 of a 1000 x 800 picture
    // starts at 250,400 and is 500 x 200. The inner limit keeps the part from running past the
    // right and bottom edges, the outer one gives a very narrow box at least one pixel.
    const int x0 = static_cast<int>(box[0] * image.width), y0 = static_cast<int>(box[1] * image.height);
    const int w = std::max(1, std::min(image.width - x0, static_cast<int>(box[2] * image.width)));
    const int h = std::max(1, std::min(image.height - y0, static_cast<int>(box[3] * image.height)));
    RasterImage out;
    out.Allocate(w, h, image.channels, image.bits);
    const size_t pixel = static_cast<size_t>(image.channels) * image.BytesPerSample();
    // Copied row by row because the part's rows are shorter than the picture's; x0 * pixel is an
    // offset in bytes.
    for (int y = 0; y < h; ++y) std::memcpy(out.Row(y), image.Row(y0 + y) + x0 * pixel, w * pixel);
    return out;
}

// The count is tested first, so the indexing after it is valid. A number that std::stod cannot
// read throws too, and main reports it like the other errors.
std::vector<double> ParseBox(const std::string& text) {
    std::vector<double> box;
    for (const std::string& s : SplitList(text)) box.push_back(std::stod(s));
    if (box.size() != 4 || box[0] < 0 || box[1] < 0 || box[2] <= 0 || box[3] <= 0 || box[0] + box[2] > 1 ||
        box[1] + box[3] > 1)
        throw std::runtime_error("--picture-crop takes x,y,w,h as fractions of the picture: " + text);
    return box;
}

// A sheet of cells `cell` pixels wide: rows of pictures side by side, 8-bit RGB.
RasterImage Sheet(const std::vector<std::vector<const RasterImage*>>& rows, int cell) {
    // Works in two passes: the first reduces the pictures and adds up the space they need, the
    // second copies them into a sheet of exactly that size. The gaps must be counted alike in
    // both, or the copying would leave the sheet.
    std::vector<std::vector<RasterImage>> small;
    int width = 0, height = 0;
    for (const auto& row : rows) {
        small.emplace_back();
        int w = 0, h = 0;
        for (const RasterImage* p : row) {
            RasterImage r = ReducedCopy(*p, cell);
            // The second pass copies single bytes, so deeper pictures are brought to 8 bits first.
            if (r.bits != 8) r = ConvertBits(r, 8);
            // Four pixels of gap follow each picture and each row: two pictures of 480 x 320 make
            // a row 968 wide and 324 high.
            w += r.width + 4;
            h = std::max(h, r.height);
            small.back().push_back(std::move(r));
        }
        width = std::max(width, w);
        height += h + 4;
    }
    RasterImage sheet;
    sheet.Allocate(width, height, 3, 8);
    // White shows in the gaps, below lower pictures and to the right of shorter rows.
    std::fill(sheet.data.begin(), sheet.data.end(), uint8_t{255});
    int y0 = 0;
    for (const auto& row : small) {
        int x0 = 0, h = 0;
        for (const RasterImage& r : row) {
            // The source is indexed by its own channel count and the sheet by 3, so a fourth
            // channel is left out.
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x)
                    for (int c = 0; c < 3; ++c) sheet.Row(y0 + y)[3 * (x0 + x) + c] = r.Row(y)[r.channels * x + c];
            x0 += r.width + 4;
            h = std::max(h, r.height);
        }
        y0 += h + 4;
    }
    return sheet;
}

}  // namespace

// Reads the options, builds the candidates and then nests three loops: photographs, their
// degradations, and the candidates. The results collect in one array that is turned into the table
// after the last photograph, while the sheets are written photograph by photograph.
int main(int argc, char** argv) {
    std::string candidatesFile, presetsFile, out, picturesDir, crop;
    std::vector<std::string> photos(std::begin(kDefaultPhotos), std::end(kDefaultPhotos)), picturePresets,
        picturePhotos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a lone last argument leads to the usage text. An option
        // given twice keeps its last value.
        if (i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        if (a == "--candidates") candidatesFile = v;
        else if (a == "--presets") presetsFile = v;
        else if (a == "--photos") photos = SplitList(v);
        else if (a == "--out") out = v;
        else if (a == "--pictures") picturesDir = v;
        else if (a == "--picture-presets") picturePresets = SplitList(v);
        else if (a == "--picture-photos") picturePhotos = SplitList(v);
        else if (a == "--picture-crop") crop = v;
        else return Usage();
    }
    // The two are equal when neither or both files were named; exactly one is wanted.
    if (candidatesFile.empty() == presetsFile.empty() || photos.empty()) return Usage();
    // The limit guards a --photos list with fewer than three names.
    if (picturePhotos.empty()) picturePhotos.assign(photos.begin(), photos.begin() + std::min<size_t>(3, photos.size()));

    try {
        // The crop, the candidates and the preset names are checked before the first photograph is
        // read, so a mistake in them does not surface after long measuring.
        const std::vector<double> box = crop.empty() ? std::vector<double>{} : ParseBox(crop);
        std::vector<Candidate> candidates = candidatesFile.empty()
                                                ? PresetsFromFile(presetsFile)
                                                : ParseCandidates(ReadText(candidatesFile), candidatesFile);
        for (const std::string& p : picturePresets) {
            bool found = false;
            for (const Candidate& c : candidates) found = found || c.name == p;
            if (!found) throw std::runtime_error("--picture-presets: no preset named \"" + p + "\"");
        }
        // Added in front, so it becomes the table's first row and shows how far each degradation
        // alone moves the photographs. It comes after the name check, so its label does not count
        // there as a preset.
        Candidate none;
        none.name = "(uncorrected)";
        none.correct = false;
        candidates.insert(candidates.begin(), none);

        const auto degradations = Degradations();
        // results[candidate][degradation] = one Difference per photograph
        std::vector<std::vector<std::vector<Difference>>> results(
            candidates.size(), std::vector<std::vector<Difference>>(degradations.size()));
        int faces = 0;
        for (const std::string& name : photos) {
            const std::string path = orcada::testdata::photoPath(name).string();
            const RasterImage original = ReadImageFile(path);
            const FileShotFacts file = ReadShotFacts(path);
            ShotFacts facts;
            facts.iso = file.iso;
            // Points into `file`, which therefore has to live as long as `facts` is used; both
            // last for this photograph's whole pass.
            facts.cameraModel = file.cameraModel.empty() ? nullptr : file.cameraModel.c_str();
            facts.flashFired = file.flashFired;
            // Every second pixel of every second row: a quarter of the pixels, ample for a
            // median and a mean, and four times faster.
            const LabPicture reference(original, 2);
            const bool pictured = std::find(picturePhotos.begin(), picturePhotos.end(), name) != picturePhotos.end();
            // Cells by preset name, in the order in which the columns appear. It stays empty
            // unless this photograph gets a sheet.
            std::map<std::string, std::vector<RasterImage>> sheetCells;
            for (size_t d = 0; d < degradations.size(); ++d) {
                // Made outside the candidate loop, so 20 presets still cost one analysis. The
                // degraded copy is what gets analysed and corrected, but the result is compared
                // with the undegraded reference.
                const AnalysedPicture picture(Degrade(original, degradations[d].kind), facts,
                                              name + " (" + degradations[d].name + ")");
                // Counted on the first degradation, None, so that a face is not counted again in
                // the degraded copies.
                if (d == 0) faces += picture.faces();
                for (size_t c = 0; c < candidates.size(); ++c) {
                    const RasterImage result = candidates[c].correct ? picture.Correct(candidates[c].record)
                                                                     : picture.image();
                    results[c][d].push_back(Compare(result, reference));
                    const bool sheetDegradation = degradations[d].kind == Degradation::None ||
                                                  degradations[d].kind == Degradation::Underexposed;
                    if (!picturesDir.empty() && pictured && sheetDegradation) {
                        for (const std::string& p : picturePresets)
                            if (p == candidates[c].name) {
                                // Relies on None coming first. That pass adds the original and its
                                // correction; the Underexposed pass finds the list filled and adds
                                // the darkened copy and its correction, which makes the four
                                // columns.
                                if (sheetCells[p].empty()) sheetCells[p].push_back(Crop(picture.image(), box));
                                if (degradations[d].kind == Degradation::Underexposed)
                                    sheetCells[p].push_back(Crop(picture.image(), box));
                                sheetCells[p].push_back(Crop(result, box));
                            }
                    }
                }
            }
            std::fprintf(stderr, "presetmeasure: %s measured\n", name.c_str());
            if (!sheetCells.empty()) {
                std::vector<std::vector<const RasterImage*>> rows;
                // Goes by the option's list and not by the map, whose order is alphabetical, so
                // the rows stand as the user named them.
                for (const std::string& p : picturePresets) {
                    rows.emplace_back();
                    // These are pointers into sheetCells, which must not change until Sheet has
                    // returned.
                    for (const RasterImage& r : sheetCells[p]) rows.back().push_back(&r);
                }
                // "original/kphotoalbum/bar55.jpg" becomes sysprest-bar55.png. For a name without
                // a slash, npos + 1 wraps to 0 and the whole name is kept.
                const std::string base = name.substr(name.find_last_of('/') + 1);
                const std::string file = picturesDir + "/sysprest-" + base.substr(0, base.find('.')) + ".png";
                WriteImageFile(file, Sheet(rows, 480));
                std::fprintf(stderr, "presetmeasure: wrote %s (rows: %zu presets; columns: original, corrected, "
                                     "underexposed, corrected)\n", file.c_str(), rows.size());
            }
        }

        // Built in memory so that standard output and the --out file get the same text. Progress
        // goes to stderr and stays out of the table.
        std::ostringstream table;
        table << "Median CIEDE2000 / mean L* shift against the undegraded photograph (" << photos.size()
              << " photographs, " << faces << " faces found).\n\n| preset |";
        for (const DegradationInfo& d : degradations) table << ' ' << d.name << " |";
        table << "\n|---|";
        for (size_t d = 0; d < degradations.size(); ++d) table << "---|";
        table << '\n';
        for (size_t c = 0; c < candidates.size(); ++c) {
            table << "| " << candidates[c].name << " |";
            for (size_t d = 0; d < degradations.size(); ++d) {
                // The photographs weigh equally whatever their size: the cell holds the median of
                // their medians and the mean of their mean shifts. Medians 2, 3 and 7 with shifts
                // 1, -2 and 4 print as 3.00 / +1.0. The list cannot be empty, because main refuses
                // an empty photograph list.
                std::vector<double> de;
                double shift = 0;
                for (const Difference& r : results[c][d]) {
                    de.push_back(r.medianDeltaE);
                    shift += r.meanDeltaL;
                }
                char cell[64];
                std::snprintf(cell, sizeof cell, " %.2f / %+.1f |", Median(de), shift / static_cast<double>(de.size()));
                table << cell;
            }
            table << '\n';
        }
        // Printed before the file is opened, so a failed write does not lose the measurement.
        std::fputs(table.str().c_str(), stdout);
        if (!out.empty()) {
            std::ofstream f(out, std::ios::binary);
            f << table.str();
            // A stream that failed to open is still in the failed state here, so one test covers
            // opening and writing.
            if (!f) throw std::runtime_error(out + ": cannot be written");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "presetmeasure: %s\n", e.what());
        return 1;
    }
    return 0;
}
