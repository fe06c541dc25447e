/*
 * Builds image files in memory and returns their bytes in a std::string: uncompressed TIFFs laid
 * out by hand, and JPEGs and PNGs encoded by libjpeg and libpng. The TIFF writer makes the pixel
 * chunks first, since the directory in front of them has to state their places and sizes, and then
 * writes header, directory, long values and chunks in that order. The JPEG and PNG functions
 * choose a colour type and leave the work to one shared encoder for each format. PngDeclaring
 * instead alters a finished PNG so that its header states a different size from the one its pixel
 * data was made for.
 */
#include "platform/tests/CodecFixtures.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace codec_fixtures {

namespace {

// Writes the low byte first: 42 becomes 2A 00. The string has to be long enough already, since
// indexing does not grow it, and bits above the lowest 16 are dropped.
void Put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// PNG stores its numbers with the high byte first, unlike the TIFFs written here.
void PutBe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// The low byte comes first, to match the "II" byte order mark in the TIFF header.
void AppendSample(std::string& out, int v, int bits) {
    out += static_cast<char>(v & 0xFF);
    if (bits == 16) out += static_cast<char>((v >> 8) & 0xFF);
}

}  // namespace

std::string DirectoryFirstTiff(const TiffLayout& l) {
    // The chunks' bytes, plane after plane.
    std::vector<std::string> chunks;
    // Three samples stored separately give three planes with one sample per pixel; stored together
    // they give one plane with three.
    const int planes = l.separate ? l.spp : 1;
    const int samples = l.separate ? 1 : l.spp;
    // A strip is as wide as the image. The chunk height, and for tiles the chunk width, must not
    // be 0, or the loops below would never advance.
    const uint32_t cw = l.tiled ? l.chunkWidth : l.width, ch = l.chunkHeight;
    for (int p = 0; p < planes; ++p)
        for (uint32_t y0 = 0; y0 < l.height; y0 += ch)
            for (uint32_t x0 = 0; x0 < l.width; x0 += cw) {
                std::string c;
                if (!l.writePixels) {
                    // One byte stands in for the chunk, so that a huge image can be declared by a
                    // small file and each chunk still has an offset of its own.
                    chunks.push_back(std::string(1, '\0'));
                    continue;
                }
                // Only the last strip is cut short: a height of 10 with chunks of 4 gives strips
                // of 4, 4 and 2 rows. Tiles keep their full size, so their samples run past the
                // edges of the image.
                const uint32_t rows = l.tiled ? ch : std::min(ch, l.height - y0);
                for (uint32_t r = 0; r < rows; ++r)
                    for (uint32_t x = 0; x < cw; ++x)
                        for (int s = 0; s < samples; ++s)
                            AppendSample(c, SampleValue(static_cast<int>(x0 + x), static_cast<int>(y0 + r),
                                                        l.separate ? p : s, l.bits),
                                         l.bits);
                chunks.push_back(c);
            }
    const auto n = static_cast<uint32_t>(chunks.size());
    // Tags, with the chunk places filled in below.
    std::map<uint16_t, std::pair<uint16_t, std::vector<uint32_t>>> tags;  // tag -> (type, values)
    // The map keeps the tags in ascending order, as TIFF requires of a directory. Type 3 values
    // take 2 bytes each and type 4 values take 4.
    tags[256] = {4, {l.width}};
    tags[257] = {4, {l.height}};
    tags[258] = {3, std::vector<uint32_t>(l.spp, l.bits)};
    tags[259] = {3, {1}};
    tags[262] = {3, {l.photometric}};
    tags[277] = {3, {l.spp}};
    tags[284] = {3, {l.separate ? 2u : 1u}};
    if (!l.extraSamples.empty()) tags[338] = {3, std::vector<uint32_t>(l.extraSamples.begin(), l.extraSamples.end())};
    const uint16_t offsetsTag = l.tiled ? 324 : 273, countsTag = l.tiled ? 325 : 279;
    if (l.tiled) {
        tags[322] = {4, {l.chunkWidth}};
        tags[323] = {4, {l.chunkHeight}};
    } else {
        tags[278] = {4, {l.chunkHeight}};
    }
    // The zeros hold the places. The number of values has to be final here, because it sets the
    // size of the directory area and so the offsets themselves.
    tags[offsetsTag] = {4, std::vector<uint32_t>(n, 0)};
    tags[countsTag] = {4, std::vector<uint32_t>(n, 0)};
    const auto bytesOf = [](const std::pair<uint16_t, std::vector<uint32_t>>& t) {
        return t.second.size() * (t.first == 3 ? 2u : 4u);
    };
    // The directory is a 2-byte count, 12 bytes per tag and a 4-byte link to the next directory.
    // Ten tags take 2 + 120 + 4 = 126 bytes.
    const size_t ifdSize = 2 + 12 * tags.size() + 4;
    size_t outOfLine = 0;
    // Up to 4 bytes of values fit in the entry itself. An RGB image with one strip has only its
    // three 2-byte bit depths outside, 6 bytes, so its first chunk starts at 8 + 126 + 6 = 140.
    for (const auto& [tag, t] : tags)
        if (bytesOf(t) > 4) outOfLine += bytesOf(t);
    size_t at = 8 + ifdSize + outOfLine;
    for (uint32_t i = 0; i < n; ++i) {
        tags[offsetsTag].second[i] = static_cast<uint32_t>(at);
        // Without pixels the count still states the size of a full chunk, while the offsets move
        // on by the single byte that is really stored.
        tags[countsTag].second[i] = l.writePixels ? static_cast<uint32_t>(chunks[i].size())
                                                  : static_cast<uint32_t>(cw * ch * samples * (l.bits / 8));
        at += chunks[i].size();
    }
    // The zero fill also supplies the link to the next directory, where 0 means that there is
    // none.
    std::string out(8 + ifdSize + outOfLine, '\0');
    out[0] = 'I';
    out[1] = 'I';
    Put16(out, 2, 42);
    Put32(out, 4, 8);
    Put16(out, 8, static_cast<uint32_t>(tags.size()));
    size_t entry = 10, extra = 8 + ifdSize;
    for (const auto& [tag, t] : tags) {
        Put16(out, entry, tag);
        Put16(out, entry + 2, t.first);
        Put32(out, entry + 4, static_cast<uint32_t>(t.second.size()));
        size_t valueAt = entry + 8;
        if (bytesOf(t) > 4) {
            Put32(out, entry + 8, static_cast<uint32_t>(extra));
            valueAt = extra;
            extra += bytesOf(t);
        }
        for (size_t i = 0; i < t.second.size(); ++i) {
            if (t.first == 3)
                Put16(out, valueAt + 2 * i, t.second[i]);
            else
                Put32(out, valueAt + 4 * i, t.second[i]);
        }
        entry += 12;
    }
    for (const std::string& c : chunks) out += c;
    return out;
}

namespace {

std::string Jpeg(int w, int h, int components, J_COLOR_SPACE space) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself; the pointer and the size are final
    // only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on the input colour space, so that has to be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i * 7 + cinfo.next_scanline * 3) % 256);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    // Destroying the compressor does not release the output buffer, so it is freed here, after the
    // copy.
    std::free(out);
    return bytes;
}

void PngAppend(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

std::string Png(int w, int h, int colourType) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngAppend, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(4);
    for (int i = 0; i < 4; ++i) palette[static_cast<size_t>(i)] = {static_cast<png_byte>(i * 60), 10, 200};
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 4);
    png_write_info(png, info);
    // Only RGB among the colour types used here has more than one byte per pixel; another
    // multi-channel type would need its own count.
    const int channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    std::vector<uint8_t> row(static_cast<size_t>(w) * channels);
    for (int y = 0; y < h; ++y) {
        // Palette indices stay below 4, the number of entries in the palette.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(colourType == PNG_COLOR_TYPE_PALETTE ? (i + y) % 4 : (i * 5 + y) % 256);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::string GreyJpeg(int w, int h) { return Jpeg(w, h, 1, JCS_GRAYSCALE); }
std::string CmykJpeg(int w, int h) { return Jpeg(w, h, 4, JCS_CMYK); }
std::string PalettePng(int w, int h) { return Png(w, h, PNG_COLOR_TYPE_PALETTE); }
std::string GreyPng(int w, int h) { return Png(w, h, PNG_COLOR_TYPE_GRAY); }

std::string PngDeclaring(uint32_t w, uint32_t h) {
    std::string bytes = Png(8, 8, PNG_COLOR_TYPE_RGB);
    // IHDR: length (8), type (12), width (16), height (20), ..., checksum (29).
    PutBe32(bytes, 16, w);
    PutBe32(bytes, 20, h);
    // The checksum covers the 4-byte type and the 13 data bytes, 17 from offset 12, and ends where
    // it is stored: 12 + 17 = 29. It has to be computed after both sizes are written, or a decoder
    // would reject the header as damaged before looking at them.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
    PutBe32(bytes, 29, static_cast<uint32_t>(crc));
    return bytes;
}

}  // namespace codec_fixtures
