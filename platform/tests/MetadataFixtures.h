// What the tests compare of a photograph's metadata: every EXIF, IPTC and XMP entry
// as exiv2 reads it (what `exiv2 -pa` lists), and the keys that differ between two
// readings.
#pragma once

#include <exiv2/exiv2.hpp>

#include <map>
#include <set>
#include <string>

namespace metadata_fixtures {

// key -> value text; a key that stands more than once gets each value, each ended by ";".
inline std::map<std::string, std::string> AllMetadata(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    std::map<std::string, std::string> all;
    for (const auto& d : image->exifData()) all[d.key()] += d.toString() + ";";
    for (const auto& d : image->iptcData()) all[d.key()] += d.toString() + ";";
    for (const auto& d : image->xmpData()) all[d.key()] += d.toString() + ";";
    return all;
}

// Entries that say where a file keeps its parts rather than anything about the
// picture: a rewritten file lays them out anew.
inline bool IsLayoutKey(const std::string& key) {
    return key == "Exif.Image.ExifTag" || key == "Exif.Image.GPSTag" || key == "Exif.Photo.InteroperabilityTag" ||
           key == "Exif.Thumbnail.JPEGInterchangeFormat";
}

// AllMetadata without the layout entries.
inline std::map<std::string, std::string> PictureMetadata(const std::string& path) {
    std::map<std::string, std::string> all = AllMetadata(path);
    for (auto it = all.begin(); it != all.end();) it = IsLayoutKey(it->first) ? all.erase(it) : std::next(it);
    return all;
}

// The keys whose values differ between two readings, or that only one has.
inline std::set<std::string> Differences(const std::map<std::string, std::string>& a,
                                         const std::map<std::string, std::string>& b) {
    std::set<std::string> keys;
    for (const auto& [k, v] : a)
        if (!b.count(k) || b.at(k) != v) keys.insert(k);
    for (const auto& [k, v] : b)
        if (!a.count(k)) keys.insert(k);
    return keys;
}

}  // namespace metadata_fixtures
