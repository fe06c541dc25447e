// testhost: runs a filter plug-in on an image file as a filter host would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/testhost/TestHost.h"

namespace {

// The status 2 it returns stands for arguments that cannot be used, so main can end with `return
// Usage()`; 1 is kept for work that was tried and failed.
int Usage() {
    std::fprintf(stderr,
                 "usage: testhost --plugin Orcada.so [--about]\n"
                 "       testhost --write-test-display-profile FILE\n"
                 "       testhost --plugin Orcada.so --in FILE --out FILE [options]\n"
                 "  Loads the plug-in and calls it as a host does (Parameters when the dialog is\n"
                 "  asked for, Prepare, Start, Continue while it asks for data, Finish) on the\n"
                 "  document read from FILE (8- or 16-bit RGB; 16-bit samples are served in the\n"
                 "  host range 0..32768). OUT (.tif, .jpg, .png or .bmp, with the input's colour\n"
                 "  profile and metadata) is written only after a run that returned 0.\n"
                 "  --rect x,y,w,h        filter only this rectangle (default: the whole image)\n"
                 "  --mode cmyk|gray|rgb96 serve the picture in a mode the plug-in leaves alone\n"
                 "  --replay FILE         hand the recorded descriptor FILE (JSON) to the plug-in\n"
                 "  --record FILE         store the descriptor the plug-in records at Finish\n"
                 "  --play dialog|silent  whether the replayed step shows the dialog (silent)\n"
                 "  --repeat              then run the filter again as \"repeat filter\" does (no\n"
                 "                        Parameters, no descriptor); OUT holds the second result\n"
                 "  --fail-alloc N        the N-th buffer allocation fails\n"
                 "  --fail-advance N      the N-th advanceState fails\n"
                 "  --display-profile FILE  the display's ICC profile: the editor's preview is\n"
                 "                        converted to it from sRGB (default: shown unconverted)\n"
                 "  --dialog              the same as --play dialog: the editor is shown\n"
                 "  --write-test-display-profile FILE  writes the tests' display profile (sRGB\n"
                 "                        with red and blue exchanged, linear) to FILE\n"
                 "  Without --replay the host hands a recorded step without values.\n");
    return 2;
}

// Accepts a string only when strtol consumes it to its end: "12" passes, "12x", "" and "-1" do
// not. The range is 0 to 2^30, so a number too large for long, which strtol clamps to an extreme,
// is refused as well. `v` keeps its old value on failure, and 0 is allowed, meaning that no call
// fails.
bool ParseInt(const char* s, int& v) {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || n < 0 || n > 1 << 30) return false;
    v = static_cast<int>(n);
    return true;
}

// The fifth conversion exists to detect trailing text: "0,0,10,10" converts four items, while
// "0,0,10,10x" also fills `tail`, gives 5 and is refused. `r` is written only on success. The size
// of the image is not known here, so main compares the far edges with it after loading.
bool ParseRect(const std::string& s, VRect& r) {
    int x, y, w, h;
    char tail;
    if (std::sscanf(s.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &tail) != 4 || x < 0 || y < 0 || w < 0 || h < 0)
        return false;
    // The order is top, left, bottom, right, with edges in place of sizes: "10,20,100,50" becomes
    // {20, 10, 70, 110}.
    r = {y, x, y + h, x + w};
    return true;
}

void PrintRun(const char* label, const testhost::RunResult& r) {
    std::printf("%s: result %d; selectors", label, r.result);
    for (int16_t s : r.selectors) std::printf(" %d", s);
    std::printf("; Start %.3f s; %d advanceState calls; peak host memory %.1f MB\n", r.startSeconds, r.advanceCalls,
                r.peakHostBytes / 1e6);
    // Starting from 0 makes the first bracketed figure the time since Start began; later ones are
    // the time since the previous report. Reports at 0.5 s and 0.8 s print +0.500 and +0.300.
    double last = 0;
    for (const auto& p : r.progress) {
        std::printf("  progress %d/%d at %.3f s (+%.3f)\n", p.done, p.total, p.seconds, p.seconds - last);
        last = p.seconds;
    }
    if (r.displayCalls != 0) {
        std::printf("  displayPixels: %d calls; tiles", r.displayCalls);
        for (const auto& [w, h] : r.displayTiles) std::printf(" %dx%d", w, h);
        std::printf("\n");
    }
    if (r.strideFaults != 0) std::printf("  %d output rows written beyond their row length\n", r.strideFaults);
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin, in, out, mode, replay, record, displayProfile, writeProfile;
    bool about = false, repeat = false;
    testhost::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures `i` by reference and moves it onto the value, so the loop's own ++i then steps
        // past both. At the end of argv it answers null and leaves `i` alone.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--about") about = true;
        else if (a == "--dialog") options.play = testhost::Play::Dialog;
        else if (a == "--repeat") repeat = true;
        else if ((a == "--plugin" || a == "--in" || a == "--out" || a == "--mode" || a == "--replay" ||
                  a == "--record" || a == "--play" || a == "--rect" || a == "--fail-alloc" || a == "--fail-advance" ||
                  a == "--display-profile" || a == "--write-test-display-profile")) {
            if ((v = value()) == nullptr) return Usage();
            // A name in the list above that has no branch here falls through to the last one,
            // which reads its value as a count for advanceState. A new option that takes a value
            // therefore needs its own branch before that one.
            if (a == "--plugin") plugin = v;
            else if (a == "--in") in = v;
            else if (a == "--out") out = v;
            else if (a == "--mode") mode = v;
            else if (a == "--replay") replay = v;
            else if (a == "--record") record = v;
            else if (a == "--display-profile") displayProfile = v;
            else if (a == "--write-test-display-profile") writeProfile = v;
            else if (a == "--play") {
                if (std::strcmp(v, "dialog") == 0) options.play = testhost::Play::Dialog;
                else if (std::strcmp(v, "silent") == 0) options.play = testhost::Play::Silent;
                else {
                    std::fprintf(stderr, "testhost: --play takes dialog or silent, not %s\n", v);
                    return 2;
                }
            } else if (a == "--rect") {
                VRect r;
                if (!ParseRect(v, r)) {
                    std::fprintf(stderr, "testhost: --rect takes x,y,w,h (whole numbers, not %s)\n", v);
                    return 2;
                }
                options.rect = r;
            } else if (!ParseInt(v, a == "--fail-alloc" ? options.fail.bufferAllocate : options.fail.advance)) {
                std::fprintf(stderr, "testhost: %s takes a count, not %s\n", a.c_str(), v);
                return 2;
            }
        } else {
            std::fprintf(stderr, "testhost: unknown argument %s\n", a.c_str());
            return Usage();
        }
    }
    // Handled before the check for --plugin, because writing the profile needs neither a plug-in
    // nor an image; the program ends here whatever else was asked for.
    if (!writeProfile.empty()) {
        try {
            const std::vector<uint8_t> icc = testhost::TestDisplayProfile();
            std::FILE* f = std::fopen(writeProfile.c_str(), "wb");
            const bool ok = f != nullptr && std::fwrite(icc.data(), 1, icc.size(), f) == icc.size();
            // fwrite may only have filled the stream's buffer, so a full disk can first show in
            // fclose. The file is closed before `ok` is looked at, which also releases it after a
            // short write.
            if (f != nullptr && std::fclose(f) != 0) throw testhost::HostError(writeProfile + ": cannot be written");
            if (!ok) throw testhost::HostError(writeProfile + ": cannot be written");
            std::printf("wrote %s (%zu bytes)\n", writeProfile.c_str(), icc.size());
            return 0;
        } catch (const testhost::HostError& e) {
            std::fprintf(stderr, "testhost: %s\n", e.what());
            return 1;
        }
    }
    // --about needs only the plug-in; a run needs both files as well.
    if (plugin.empty() || (!about && (in.empty() || out.empty()))) return Usage();

    try {
        // Read before the plug-in is loaded, so an unusable profile ends the program without
        // running any plug-in code.
        if (!displayProfile.empty()) options.displayProfile = testhost::ReadDisplayProfile(displayProfile);
        testhost::TestHost host(plugin);
        if (about) {
            const OSErr r = host.About();
            std::printf("About: result %d\n", r);
            return r == noErr ? 0 : 1;
        }
        // Tested before the run, so that a mistyped extension is reported at once and not after
        // the filter has done its work.
        if (!testhost::KnownDocumentType(out)) {
            std::fprintf(stderr, "testhost: %s: unknown output type (use .tif, .jpg, .png or .bmp)\n", out.c_str());
            return 2;
        }
        std::error_code ec;
        // equivalent compares the files themselves, not the spelling of the paths, so a link to
        // the input is caught too. The error_code forms do not throw: a missing input gives false
        // here and is reported by LoadDocument instead.
        if (std::filesystem::exists(out, ec) && std::filesystem::equivalent(in, out, ec)) {
            std::fprintf(stderr, "testhost: the output would overwrite the input %s\n", in.c_str());
            return 2;
        }
        if (!replay.empty()) options.replay = testhost::ReadDescriptorFile(replay);
        const testhost::Document original = testhost::LoadDocument(in);
        if (options.rect) {
            // right and bottom are exclusive and may equal the image size: on an image 100 wide, x
            // 10 with w 90 passes and w 91 does not. ParseRect has already refused negative
            // values.
            const VRect& r = *options.rect;
            if (r.bottom > original.height || r.right > original.width) {
                std::fprintf(stderr, "testhost: --rect lies outside the %d x %d image of %s\n", original.width,
                             original.height, in.c_str());
                return 2;
            }
        }
        testhost::Document doc = mode.empty() ? original : testhost::DocumentInMode(original, mode);
        // Run changes `doc` in place, so this copy is what the --mode check below compares
        // against.
        const testhost::Document served = doc;
        testhost::RunResult run = host.Run(doc, options);
        PrintRun("run", run);
        if (run.result == noErr && repeat) {
            // The second run starts from the pixels the first one left in `doc`, so the filter is
            // applied twice. The rectangle, the display profile and the failure counts carry over;
            // the descriptor and the dialog do not.
            testhost::RunOptions again = options;
            again.repeat = true;
            again.replay.reset();
            again.play = testhost::Play::Silent;
            // Kept aside because the assignment below replaces the whole result. When the second
            // run records nothing, the first run's values are what --record stores.
            const testhost::Descriptor firstRecord = run.recorded.value_or(testhost::Descriptor{});
            run = host.Run(doc, again);
            PrintRun("repeat", run);
            if (!run.recorded) run.recorded = firstRecord;
        }
        if (run.result != noErr) {
            std::fprintf(stderr, "testhost: the plug-in answered %d; %s not written\n", run.result, out.c_str());
            return 1;
        }
        // A result of 0 does not rule this out: the plug-in can report success after writing into
        // the guard bytes, so the count is tested separately.
        if (run.strideFaults != 0) {
            std::fprintf(stderr, "testhost: the plug-in wrote beyond its output rows; %s not written\n", out.c_str());
            return 1;
        }
        if (!mode.empty()) {
            // The comparison covers every field of Document, so a changed size or mode counts as
            // well as a changed pixel.
            if (!(doc == served)) {
                std::fprintf(stderr, "testhost: the plug-in changed a %s document; %s not written\n", mode.c_str(),
                             out.c_str());
                return 1;
            }
            std::printf("the %s document was left as it was\n", mode.c_str());
            // The output gets the input's own pixels, not the CMYK, grey or float rendering that
            // was served.
            doc = original;
        }
        if (!record.empty()) {
            // Tested before either file is written, so a run without a recording leaves no image
            // behind. The descriptor goes out first and stays on disk if saving the image then
            // fails.
            if (!run.recorded) {
                std::fprintf(stderr, "testhost: the plug-in recorded nothing; %s not written\n", record.c_str());
                return 1;
            }
            testhost::WriteDescriptorFile(record, *run.recorded);
            std::printf("recorded %zu values to %s\n", run.recorded->size(), record.c_str());
        }
        testhost::SaveDocument(out, doc, in);
        std::printf("wrote %s\n", out.c_str());
        return 0;
    } catch (const testhost::HostError& e) {
        std::fprintf(stderr, "testhost: %s\n", e.what());
        return 1;
    }
}
