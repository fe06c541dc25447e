// Scripting descriptors of the test host: the keyed values a recorded filter run
// carries, their files (JSON: a list of {"key", "type", "value"}) and the bytes the
// host keeps in a descriptor handle (per item: key, type, then the value as an
// 8-byte double or integer, native order).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "psplugin/host/FilterHost.h"

namespace testhost {

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DescriptorItem {
    DescriptorKeyID key = 0;
    DescriptorTypeID type = typeInteger;  // typeBoolean, typeInteger or typeFloat
    double value = 0;                     // booleans 0 / 1, integers whole

    bool operator==(const DescriptorItem&) const = default;
};
using Descriptor = std::vector<DescriptorItem>;

// "bTi0" <-> 0x62546930. KeyFromText throws HostError unless the text has four
// characters.
DescriptorKeyID KeyFromText(const std::string& text);
std::string KeyText(DescriptorKeyID key);

DescriptorItem BooleanItem(const char* key, bool v);
DescriptorItem IntegerItem(const char* key, int32_t v);
DescriptorItem FloatItem(const char* key, double v);

// JSON text and files. Parsing throws HostError naming `source` and the item at
// fault (unknown type, value of the wrong kind, an integer outside int32).
Descriptor ParseDescriptor(const std::string& json, const std::string& source);
std::string DescriptorJson(const Descriptor& d);
Descriptor ReadDescriptorFile(const std::string& path);
// Written to a temporary file beside `path`, then renamed over it.
void WriteDescriptorFile(const std::string& path, const Descriptor& d);

// The bytes of a descriptor handle, and back. DecodeDescriptor reads whole items and
// ignores a trailing partial item.
std::vector<uint8_t> EncodeDescriptor(const Descriptor& d);
Descriptor DecodeDescriptor(const uint8_t* bytes, size_t size);
constexpr size_t kDescriptorItemBytes = 16;

}  // namespace testhost
