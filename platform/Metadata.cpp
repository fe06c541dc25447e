// Metadata with exiv2: the facts the correction uses, and the copy of a source's
// EXIF, IPTC, XMP and ICC profile into a newly encoded file.
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <mutex>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"
#include "platform/ShotFacts.h"

using namespace imagefile_detail;

namespace {

// Run before exiv2 opens an image, because the XMP parser needs a single set-up that is not
// thread-safe. With call_once, threads that arrive together wait until the first one has finished
// it.
void StartExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        // Problems become exceptions here; exiv2's own warnings would only repeat them.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// Strips spaces and NUL bytes from the end but only spaces from the start, so " AB \0" becomes
// "AB". A string of nothing but padding ends up empty, and substr(0) is still valid on it.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return s.substr(b);
}

// Tags of the first directory that describe a file's own pixel layout: a copy of them
// would describe the source's pixels, not the written ones, so they are never copied.
bool IsLayoutTag(const std::string& key) {
    // Keys are compared in full, so only tags of the first directory match. The same tag name in
    // another group, such as Exif.Thumbnail.Compression, is not held back.
    static const char* const kLayout[] = {
        "Exif.Image.NewSubfileType", "Exif.Image.SubfileType", "Exif.Image.ImageWidth", "Exif.Image.ImageLength",
        "Exif.Image.BitsPerSample", "Exif.Image.Compression", "Exif.Image.PhotometricInterpretation",
        "Exif.Image.FillOrder", "Exif.Image.StripOffsets", "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip",
        "Exif.Image.StripByteCounts", "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor",
        "Exif.Image.TileWidth", "Exif.Image.TileLength", "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts",
        "Exif.Image.ExtraSamples", "Exif.Image.SampleFormat", "Exif.Image.JPEGTables", "Exif.Image.YCbCrSubSampling",
        "Exif.Image.InterColorProfile", "Exif.Image.XMLPacket", "Exif.Image.IPTCNAA", "Exif.Image.ImageResources",
        "Exif.Image.SubIFDs", "Exif.Image.TransferFunction"};
    return std::any_of(std::begin(kLayout), std::end(kLayout), [&](const char* k) { return key == k; });
}

}  // namespace

namespace {

// Takes over the opened image and does the reading for both the path and the in-memory variant.
// `path` serves only as the label in errors. A tag that is absent leaves its field at the default,
// so missing metadata is no failure, while an exiv2 exception is.
ImageMetadataFacts FactsOf(Exiv2::Image::AutoPtr image, const std::string& path) {
    ImageMetadataFacts facts;
    try {
        if (!image.get()) Fail(path, "cannot read its metadata");
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const Exiv2::XmpData& xmp = image->xmpData();
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        // The count is tested because toLong(0) needs a first component, and a tag may be present
        // without one. EXIF takes precedence: the XMP orientation is looked up only when EXIF
        // gives no value.
        if (orientation != exif.end() && orientation->count() > 0) {
            facts.orientation = static_cast<int>(orientation->toLong(0));
        } else {
            const auto x = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
            if (x != xmp.end() && x->count() > 0) facts.orientation = static_cast<int>(x->toLong(0));
        }
        const auto iso = exif.findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"));
        if (iso != exif.end() && iso->count() > 0) {
            facts.iso = CappedIso(iso->toLong(0));
        }
        const auto flash = exif.findKey(Exiv2::ExifKey("Exif.Photo.Flash"));
        if (flash != exif.end() && flash->count() > 0) {
            // hasFlash records that the tag exists, not that the flash went off. Firing is bit 0
            // of the value: 25 & 1 is 1, so it fired, while 16 & 1 is 0, so it did not.
            facts.hasFlash = true;
            facts.flashFired = (flash->toLong(0) & 1) != 0;
        }
        const auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
        if (make != exif.end()) facts.make = Trimmed(make->toString());
        const auto model = exif.findKey(Exiv2::ExifKey("Exif.Image.Model"));
        if (model != exif.end()) facts.model = Trimmed(model->toString());
    } catch (const Exiv2::AnyError& e) {
        Fail(path, std::string("cannot read its metadata: ") + e.what());
    }
    return facts;
}

}  // namespace

// Opening has its own try block because the one in FactsOf covers only the reading. Both turn
// exiv2's exceptions into the same message, so callers see one kind of error. Ownership of the
// image moves into FactsOf.
ImageMetadataFacts ReadMetadataFacts(const std::string& path) {
    StartExiv2();
    Exiv2::Image::AutoPtr image;
    try {
        image = Exiv2::ImageFactory::open(path);
    } catch (const Exiv2::AnyError& e) {
        Fail(path, std::string("cannot read its metadata: ") + e.what());
    }
    return FactsOf(std::move(image), path);
}

namespace imagefile_detail {

// Reads from the caller's buffer, which has to stay valid only during the call, since the returned
// facts hold no reference to it. `name` appears only in error messages.
ImageMetadataFacts ReadMetadataFactsBytes(const uint8_t* data, size_t size, const std::string& name) {
    StartExiv2();
    Exiv2::Image::AutoPtr image;
    try {
        image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
    } catch (const Exiv2::AnyError& e) {
        Fail(name, std::string("cannot read its metadata: ") + e.what());
    }
    return FactsOf(std::move(image), name);
}

}  // namespace imagefile_detail

namespace imagefile_detail {

// Collects the wanted tags first, then merges them into what the encoded file already holds, lets
// exiv2 rewrite the file in memory and returns the rewritten bytes. The input comes back unchanged
// when no metadata source, software name or orientation reset is asked for.
std::vector<uint8_t> AddMetadata(std::vector<uint8_t> encoded, ImageFormat format, const WriteOptions& options,
                                 const std::string& name) {
    if (format == ImageFormat::Bmp) return encoded;  // BMP holds no metadata
    const bool wanted = !options.metadataFrom.empty() || !options.software.empty() || options.orientationIsOne;
    if (!wanted) return encoded;
    StartExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::IptcData iptc;
        Exiv2::XmpData xmp;
        if (!options.metadataFrom.empty()) {
            Exiv2::Image::AutoPtr source = Exiv2::ImageFactory::open(options.metadataFrom);
            if (!source.get()) Fail(options.metadataFrom, "cannot read its metadata");
            source->readMetadata();
            // Tags are filtered here, before the merge below, because there a source tag replaces
            // the target's tag of the same key.
            for (const Exiv2::Exifdatum& d : source->exifData())
                if (!IsLayoutTag(d.key())) exif.add(d);
            iptc = source->iptcData();
            xmp = source->xmpData();
        }
        // Software and orientation are set after the copy so that they win over the source's
        // values.
        if (!options.software.empty()) exif["Exif.Image.Software"] = options.software;
        if (options.orientationIsOne) {
            // The uint16_t matters: exiv2 picks the stored type from the C++ type, and Exif
            // defines this tag as a SHORT.
            exif["Exif.Image.Orientation"] = uint16_t{1};
            // XMP may repeat the orientation. A stale 6 left there next to an EXIF 1 would
            // contradict it, so an existing entry is changed too, but none is created.
            if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end()) xmp["Xmp.tiff.Orientation"] = "1";
        }
        Exiv2::Image::AutoPtr target = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
        if (!target.get()) Fail(name, "cannot add metadata to the encoded file");
        // Has to come before exifData() below, which would otherwise lack the layout tags that the
        // encoder wrote.
        target->readMetadata();
        // A TIFF's own directory carries its pixel layout: only the facts are replaced.
        Exiv2::ExifData merged = target->exifData();
        // The old entry is erased first because add() appends without looking for duplicates. If
        // the encoder wrote ImageWidth 4000, that stays, since IsLayoutTag kept the source's width
        // out of `exif`. A key that occurs twice in `exif` ends with its later value.
        for (const Exiv2::Exifdatum& d : exif) {
            auto at = merged.findKey(Exiv2::ExifKey(d.key()));
            if (at != merged.end()) merged.erase(at);
            merged.add(d);
        }
        target->setExifData(merged);
        // IPTC and XMP are replaced whole rather than merged.
        target->setIptcData(iptc);
        target->setXmpData(xmp);
        if (!options.icc.empty()) {
            // The `true` asks exiv2 to test the profile; if it rejects the profile, the exception
            // ends in the Fail below.
            Exiv2::DataBuf profile(options.icc.data(), static_cast<long>(options.icc.size()));
            target->setIccProfile(profile, true);
        }
        // The new file lives in the target's own memory io, not in `encoded`, so it has to be read
        // back from there.
        target->writeMetadata();
        Exiv2::BasicIo& io = target->io();
        if (io.open() != 0) Fail(name, "cannot read back the file with its metadata");
        std::vector<uint8_t> out(static_cast<size_t>(io.size()));
        const long got = out.empty() ? 0 : io.read(out.data(), static_cast<long>(out.size()));
        io.close();
        // A short read is an error, so a truncated file is not returned as a finished one.
        if (got != static_cast<long>(out.size())) Fail(name, "cannot read back the file with its metadata");
        return out;
    } catch (const Exiv2::AnyError& e) {
        Fail(name, std::string("cannot write the metadata: ") + e.what());
    }
}

TiffDescription TiffDescriptionOf(const std::string& path) {
    StartExiv2();
    TiffDescription d;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) Fail(path, "cannot read its metadata");
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        // Appends each component of a tag as a float, so a rational 300/1 gives 300.0. An absent
        // tag leaves its vector empty, which is how the caller tells "not stated" from a value.
        const auto floats = [&](const char* key, std::vector<float>& out) {
            const auto at = exif.findKey(Exiv2::ExifKey(key));
            if (at == exif.end()) return;
            for (long i = 0; i < at->count(); ++i) out.push_back(at->toFloat(i));
        };
        floats("Exif.Image.XResolution", d.xResolution);
        floats("Exif.Image.YResolution", d.yResolution);
        floats("Exif.Image.WhitePoint", d.whitePoint);
        floats("Exif.Image.PrimaryChromaticities", d.primaries);
        const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
        // Taken only when the tag has exactly one component, so resolutionUnit holds either
        // nothing or one entry.
        if (unit != exif.end() && unit->count() == 1) d.resolutionUnit.push_back(static_cast<uint16_t>(unit->toLong(0)));
    } catch (const Exiv2::AnyError& e) {
        Fail(path, std::string("cannot read its metadata: ") + e.what());
    }
    return d;
}

}  // namespace imagefile_detail

// An ImageFileError does not leave this function: its text goes into `note`, and the other facts
// are reset to their defaults.
FileShotFacts ReadShotFacts(const std::string& path) {
    FileShotFacts facts;
    try {
        const ImageMetadataFacts m = ReadMetadataFacts(path);
        facts.iso = m.iso;
        facts.flashFired = m.flashFired;
        facts.cameraModel = m.model;
    } catch (const ImageFileError& e) {
        facts = FileShotFacts{};
        facts.note = e.what();
    }
    return facts;
}

// The minimum is taken as a long, before the cast, so a huge reading is capped instead of wrapping
// in int. Readings of 0 or below become -1, the mark for no usable ISO.
int CappedIso(long reading) { return reading <= 0 ? -1 : static_cast<int>(std::min<long>(reading, kMaxShotIso)); }
