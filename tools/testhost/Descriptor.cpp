/*
 * Converts scripting descriptors between the list of items in memory, the JSON text of descriptor
 * files and the packed bytes of a descriptor handle. Reading a file hands its text to
 * ParseDescriptor with the path as the source for messages, and writing one stores what
 * DescriptorJson returns. An item holds its value as a double whatever its type, so the type
 * decides how the value is written in both outer forms. Parsing checks kinds and ranges, while the
 * byte functions copy what they are given.
 */
#include "tools/testhost/Descriptor.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace testhost {

// The size is counted in bytes, so a character that takes several bytes in UTF-8 counts more than
// once.
DescriptorKeyID KeyFromText(const std::string& t) {
    if (t.size() != 4) throw HostError("a descriptor key has four characters, not \"" + t + "\"");
    return ORCADA_FOUR_CC(t[0], t[1], t[2], t[3]);
}

std::string KeyText(DescriptorKeyID k) {
    std::string s(4, ' ');
    // Takes the highest byte first, with shifts of 24, 16, 8 and 0: 0x62546930 gives 0x62, which
    // is 'b', as the first character.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((k >> (24 - 8 * i)) & 0xFF);
    return s;
}

DescriptorItem BooleanItem(const char* key, bool v) { return {KeyFromText(key), typeBoolean, v ? 1.0 : 0.0}; }
DescriptorItem IntegerItem(const char* key, int32_t v) { return {KeyFromText(key), typeInteger, static_cast<double>(v)}; }
DescriptorItem FloatItem(const char* key, double v) { return {KeyFromText(key), typeFloat, v}; }

namespace {

const char* TypeName(DescriptorTypeID t) {
    switch (t) {
        case typeBoolean: return "boolean";
        case typeInteger: return "integer";
        default: return "float";
    }
}

}  // namespace

Descriptor ParseDescriptor(const std::string& text, const std::string& source) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // also numbers beyond a double
        throw HostError(source + ": not a descriptor (JSON): " + e.what());
    }
    if (!j.is_array()) throw HostError(source + ": a descriptor is a list of {\"key\", \"type\", \"value\"} items");
    Descriptor d;
    for (size_t i = 0; i < j.size(); ++i) {
        const auto& item = j[i];
        // Items are counted from 1 in messages.
        const std::string where = source + ": item " + std::to_string(i + 1);
        if (!item.is_object() || !item.contains("key") || !item.contains("type") || !item.contains("value") ||
            !item["key"].is_string() || !item["type"].is_string())
            throw HostError(where + ": needs a \"key\" text, a \"type\" text and a \"value\"");
        DescriptorItem out;
        try {
            // KeyFromText knows nothing of the file, so its error is caught and thrown again with
            // the source and item in front.
            out.key = KeyFromText(item["key"].get<std::string>());
        } catch (const HostError& e) {
            throw HostError(where + ": " + e.what());
        }
        const std::string type = item["type"].get<std::string>();
        const auto& v = item["value"];
        if (type == "boolean") {
            if (!v.is_boolean()) throw HostError(where + ": a boolean value is true or false");
            out.type = typeBoolean;
            out.value = v.get<bool>() ? 1 : 0;
        } else if (type == "integer") {
            // A number written as 3.0 is parsed as floating point and refused here, although its
            // value is whole.
            if (!v.is_number_integer()) throw HostError(where + ": an integer value is a whole number");
            // An unsigned value is compared before it is read as signed: 18446744073709551615
            // would otherwise turn into -1 and pass the range test.
            const bool tooLarge = v.is_number_unsigned() && v.get<uint64_t>() > uint64_t{INT32_MAX};
            const int64_t n = tooLarge ? 0 : v.get<int64_t>();
            if (tooLarge || n < INT32_MIN || n > INT32_MAX) throw HostError(where + ": the integer lies outside 32 bits");
            out.type = typeInteger;
            out.value = static_cast<double>(n);
        } else if (type == "float") {
            // Whole numbers are accepted too, so 3 is read as 3.0.
            if (!v.is_number()) throw HostError(where + ": a float value is a number");
            out.type = typeFloat;
            out.value = v.get<double>();
        } else {
            throw HostError(where + ": unknown type \"" + type + "\" (boolean, integer or float)");
        }
        d.push_back(out);
    }
    return d;
}

std::string DescriptorJson(const Descriptor& d) {
    nlohmann::json j = nlohmann::json::array();
    for (const DescriptorItem& item : d) {
        nlohmann::json o;
        o["key"] = KeyText(item.key);
        o["type"] = TypeName(item.type);
        // The value goes out in the JSON kind its type demands. An integer is cast so that it
        // prints as 3 and not 3.0, which ParseDescriptor would refuse for that type.
        if (item.type == typeBoolean) o["value"] = item.value != 0;
        else if (item.type == typeInteger) o["value"] = static_cast<int64_t>(item.value);
        else o["value"] = item.value;
        j.push_back(o);
    }
    return j.dump(1) + "\n";
}

Descriptor ReadDescriptorFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError(path + ": cannot be read");
    std::stringstream s;
    s << in.rdbuf();
    return ParseDescriptor(s.str(), path);
}

void WriteDescriptorFile(const std::string& path, const Descriptor& d) {
    // The temporary file lies in the same directory, so the rename does not have to cross file
    // systems.
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << DescriptorJson(d);
        // Closing flushes the buffered text, so a write that fails only at that point still shows
        // in the stream state tested next.
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            throw HostError(path + ": cannot be written");
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw HostError(path + ": cannot be written (" + ec.message() + ")");
    }
}

std::vector<uint8_t> EncodeDescriptor(const Descriptor& d) {
    std::vector<uint8_t> bytes(d.size() * kDescriptorItemBytes);
    for (size_t i = 0; i < d.size(); ++i) {
        uint8_t* p = bytes.data() + i * kDescriptorItemBytes;
        std::memcpy(p, &d[i].key, 4);
        std::memcpy(p + 4, &d[i].type, 4);
        if (d[i].type == typeFloat) {
            std::memcpy(p + 8, &d[i].value, 8);
        } else {
            // Booleans and integers are stored as a 64-bit integer in the same eight bytes a float
            // uses for its double; DecodeDescriptor picks the reading by the type at offset 4.
            const int64_t n = static_cast<int64_t>(d[i].value);
            std::memcpy(p + 8, &n, 8);
        }
    }
    return bytes;
}

Descriptor DecodeDescriptor(const uint8_t* bytes, size_t size) {
    Descriptor d;
    // Stops before an item that would run past the end: of 40 bytes, the items at 0 and 16 are
    // read and the last 8 bytes are left.
    for (size_t off = 0; off + kDescriptorItemBytes <= size; off += kDescriptorItemBytes) {
        DescriptorItem item;
        std::memcpy(&item.key, bytes + off, 4);
        std::memcpy(&item.type, bytes + off + 4, 4);
        if (item.type == typeFloat) {
            std::memcpy(&item.value, bytes + off + 8, 8);
        } else {
            int64_t n;
            std::memcpy(&n, bytes + off + 8, 8);
            item.value = static_cast<double>(n);
        }
        d.push_back(item);
    }
    return d;
}

}  // namespace testhost
