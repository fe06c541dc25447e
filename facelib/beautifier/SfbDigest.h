// The MD5 message digest (RFC 1321) with a choice of word byte order. The engine
// state blob uses the big-endian word order; the little-endian order is the
// published algorithm exactly. The digest detects accidental damage of a blob only:
// it is no protection against deliberate changes, which anyone can re-digest.
#pragma once

#include <cstddef>
#include <cstdint>

enum class SfbWordOrder { Little, Big };

void SfbDigest(const uint8_t* data, size_t length, SfbWordOrder order, uint8_t out[16]);
