/*
 * Pulls ISO, flash and camera model out of a photo's EXIF block with exiv2. An exception on the
 * way becomes a note beside default values, so a caller always gets a usable result.
 */
#include "platform/ShotFacts.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>

// 0 gives -1, 400 stays 400 and 6400 gives 3200. The cap is applied while the value is still a
// long, so the narrowing to int cannot overflow.
int CappedIso(long reading) { return reading <= 0 ? -1 : static_cast<int>(std::min<long>(reading, kMaxShotIso)); }

FileShotFacts ReadShotFacts(const std::string& path) {
    FileShotFacts facts;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) {
            facts.note = "no EXIF data";
            return facts;
        }
        auto iso = exif.findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"));
        if (iso != exif.end() && iso->count() > 0) facts.iso = CappedIso(iso->toLong(0));
        auto flash = exif.findKey(Exiv2::ExifKey("Exif.Photo.Flash"));
        if (flash != exif.end() && flash->count() > 0) facts.flashFired = (flash->toLong(0) & 1) != 0;
        // The model text as the camera writes it ("Canon EOS 5D", "iPhone 3GS"): the
        // noise module's camera lists use these names.
        auto md = exif.findKey(Exiv2::ExifKey("Exif.Image.Model"));
        if (md != exif.end()) {
            std::string model = md->toString();
            while (!model.empty() && (model.back() == ' ' || model.back() == '\0')) model.pop_back();
            facts.cameraModel = model;
        }
    } catch (const Exiv2::AnyError& e) {
        // Facts set before the throw are dropped, so a note never accompanies half-read values.
        facts = FileShotFacts{};
        facts.note = e.what();
    } catch (const std::exception& e) {
        facts = FileShotFacts{};
        facts.note = e.what();
    }
    return facts;
}
