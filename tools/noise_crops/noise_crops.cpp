// Denoises a JPEG photograph the way the correction pipeline does (detection at
// sensitivities 0 and 5, the profile of the preset's sensitivity, filtering in
// bands) and writes a before/after crop side by side as PNG.
//
// usage: noise_crops <photo.jpg> <out.png> <iso> <x0> <y0> <size> [sensitivity]
//   iso -1 when unknown; sensitivity 0 or 5 overrides the preset's choice.
#include <png.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/noise/Noise.h"
#include "pipeline/NoiseBands.h"

namespace {

// Reads the whole file into memory, then decodes in two steps: the header supplies the dimensions,
// and only then can rgb be sized for the pixels. Any failed step gives false, and width and height
// are to be used only after true.
bool readJpeg(const char* path, std::vector<uint8_t>& rgb, int& width, int& height) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::vector<unsigned char> data;
    std::fseek(f, 0, SEEK_END);
    data.resize(static_cast<std::size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const bool read = std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    if (!read) return false;
    tjhandle h = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(h, data.data(), data.size(), &width, &height, &subsampling, &colorspace) == 0;
    if (ok) {
        rgb.resize(static_cast<std::size_t>(width) * height * 3);
        // The pitch of width * 3 leaves no padding between rows; the detection, the filter and the
        // crop loop in main all index the image on that basis.
        ok = tjDecompress2(h, data.data(), data.size(), rgb.data(), width, width * 3, height, TJPF_RGB, 0) == 0;
    }
    // Reached on success and failure alike, which is why the decode result is carried in ok
    // instead of returning early.
    tjDestroy(h);
    return ok;
}

bool writePng(const char* path, const std::vector<uint8_t>& rgb, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // The stride counts components, not pixels, hence width * 3. libpng reports failure as zero,
    // turned into false here.
    return png_image_write_to_file(&image, path, 0, rgb.data(), width * 3, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s <photo.jpg> <out.png> <iso> <x0> <y0> <size> [sensitivity]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    if (!readJpeg(argv[1], rgb, width, height)) {
        std::fprintf(stderr, "%s: cannot read the JPEG\n", argv[1]);
        return 1;
    }
    const int iso = std::atoi(argv[3]), x0 = std::atoi(argv[4]), y0 = std::atoi(argv[5]), size = std::atoi(argv[6]);
    // A crop may touch the right and bottom edges: on a 4000-pixel-wide image, x0 = 3900 with size
    // 100 passes and 3901 does not. The crop loop below relies on this and does no bounds checks.
    if (x0 < 0 || y0 < 0 || size < 1 || x0 + size > width || y0 + size > height) {
        std::fprintf(stderr, "the crop lies outside the %d x %d image\n", width, height);
        return 2;
    }

    ZVFNParams params{iso, 0, 0, 0, nullptr};
    ZVFNProfile profiles[2];
    int results[2];
    const auto t0 = std::chrono::steady_clock::now();
    // Index 0 holds the detection at sensitivity 0 and index 1 the one at 5; `which` and the
    // printed which * 5 depend on that mapping.
    for (int i = 0; i < 2; ++i) {
        params.sensitivity = i * 5;
        results[i] = NoiseDetect(&params, rgb.data(), kNoiseRGB, width, height, width * 3, nullptr, nullptr, &profiles[i]);
    }
    const auto t1 = std::chrono::steady_clock::now();
    PrefillParams(&params, 0);
    // Read after PrefillParams, since the loop above left its own value of 5 in
    // params.sensitivity. The argument selects a profile only and is not stored in params.
    const int sensitivity = argc > 7 ? std::atoi(argv[7]) : params.sensitivity;
    // With just two profiles measured, values round to one of them: 3 selects index 0, 7 selects
    // index 1.
    const int which = sensitivity >= 5 ? 1 : 0;
    std::printf("%s: %d x %d, ISO %d, detection %d (sensitivity 0) %d (sensitivity 5) in %.0f ms\n", argv[1], width,
                height, iso, results[0], results[1], std::chrono::duration<double, std::milli>(t1 - t0).count());
    // Zero means a usable profile. Only the selected detection has to succeed; the other may have
    // failed.
    if (results[which] != 0) {
        std::printf("no noise profile at sensitivity %d: the pipeline would leave the image as it is\n", which * 5);
        return 3;
    }
    const ZVFNProfile& profile = profiles[which];
    std::printf("sensitivity %d, strength %d, detail %d; finest luma deviations", which * 5, params.strength,
                params.detail);
    for (double s : profile.sigmaY[3]) std::printf(" %.2f", s);
    std::printf("\n");

    // The filter works in place, so it gets a copy and rgb stays as the "before" half.
    std::vector<uint8_t> filtered = rgb;
    const auto t2 = std::chrono::steady_clock::now();
    const bool ok = NoiseFilterInBands(params, 0, filtered.data(), kNoiseRGB, width, height, width * 3, profile, nullptr)
                         .AllFiltered();
    const auto t3 = std::chrono::steady_clock::now();
    std::printf("filtered in %zu bands in %.0f ms%s\n", NoiseBandsFor(height).size(),
                std::chrono::duration<double, std::milli>(t3 - t2).count(), ok ? "" : " (a band failed)");

    // Two squares next to each other make each output row 2 * size pixels: size 100 needs 200 *
    // 100 * 3 = 60000 bytes.
    std::vector<uint8_t> crop(static_cast<std::size_t>(size) * 2 * size * 3);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t src = (static_cast<std::size_t>(y0 + y) * width + x0 + x) * 3 + c;
                // The left half starts at column 0 of the output row and the right half at column
                // size, both taken from the same source pixel.
                crop[(static_cast<std::size_t>(y) * 2 * size + x) * 3 + c] = rgb[src];
                crop[(static_cast<std::size_t>(y) * 2 * size + size + x) * 3 + c] = filtered[src];
            }
    if (!writePng(argv[2], crop, 2 * size, size)) {
        std::fprintf(stderr, "%s: cannot write the PNG\n", argv[2]);
        return 1;
    }
    std::printf("before | after: %s\n", argv[2]);
    // A failed band still yields a PNG for inspection, but the exit code tells a calling script
    // about it.
    return ok ? 0 : 1;
}
