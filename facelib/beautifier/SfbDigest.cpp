/*
 * Hashes a byte buffer into 16 bytes by folding 64-byte blocks into four 32-bit state words.
 * SfbDigest runs Block over the whole blocks straight from the input, then over a padded copy of
 * the remainder. The chosen word order applies alike to message words, the length field and the
 * output, so both sides of a comparison must use the same one. No state outlives a call.
 */
#include "facelib/beautifier/SfbDigest.h"

#include <cstring>

namespace {

constexpr uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// s must stay within 1..31: a shift by 32 is undefined. The table holds 4..23.
uint32_t Rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

uint32_t ReadWord(const uint8_t* p, SfbWordOrder order) {
  if (order == SfbWordOrder::Big)
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}
void WriteWord(uint32_t v, uint8_t* p, SfbWordOrder order) {
  for (int i = 0; i < 4; ++i) {
    const int shift = order == SfbWordOrder::Big ? 24 - 8 * i : 8 * i;
    p[i] = (uint8_t)(v >> shift);
  }
}

void Block(uint32_t h[4], const uint8_t* block, SfbWordOrder order) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = ReadWord(block + 4 * i, order);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    const int round = i / 16;
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    // Sums wrap modulo 2^32. a must still hold its old value here, which is why the old d waits in
    // t until afterwards.
    b = b + Rotl(a + f + kK[i] + m[g], kShift[round][i % 4]);
    a = t;
  }
  // Adding to the previous state chains the blocks, so they must be processed in order.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

}  // namespace

void SfbDigest(const uint8_t* data, size_t length, SfbWordOrder order, uint8_t out[16]) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t done = 0;
  for (; length - done >= 64; done += 64) Block(h, data + done, order);
  // The tail, the byte 0x80, zeros up to 56 mod 64, and the length in bits as two
  // words, low word first.
  uint8_t tail[128] = {};
  // 0..63 bytes remain; with none, data is not read, so an empty input may be null.
  const size_t rest = length - done;
  if (rest) std::memcpy(tail, data + done, rest);
  tail[rest] = 0x80;
  // The marker and length need 9 bytes: a rest of 55 fills 64 exactly, 56 needs a second block.
  const size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = (uint64_t)length * 8;
  WriteWord((uint32_t)bits, tail + total - 8, order);
  WriteWord((uint32_t)(bits >> 32), tail + total - 4, order);
  Block(h, tail, order);
  if (total == 128) Block(h, tail + 64, order);
  for (int i = 0; i < 4; ++i) WriteWord(h[i], out + 4 * i, order);
}
