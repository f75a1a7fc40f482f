// Eight pixels in 16-bit lanes, in GCC's generic vectors, so that every target builds the same
// lane code (SSE2 registers on x86-64, NEON registers on 32-bit Arm).
#pragma once

#include <cstdint>
#include <cstring>

namespace wizard73 {

using ByteLanes8 = std::uint8_t __attribute__((vector_size(8)));
using WordLanes8 = std::uint16_t __attribute__((vector_size(16)));
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte lanes widen by interleaving");

// The eight bytes from p on, each widened to a 16-bit lane: one 8-byte load interleaved with
// zero bytes, which both targets do in one instruction (punpcklbw, vzip.8). GCC widens
// __builtin_convertvector of an 8-byte vector on SSE2 through two unpacks and a shuffle.
[[gnu::always_inline]] inline WordLanes8 LoadWords8(const unsigned char* p)
{
    ByteLanes8 b;
    std::memcpy(&b, p, sizeof b);
    return (WordLanes8)__builtin_shufflevector(b, ByteLanes8{}, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5,
                                               13, 6, 14, 7, 15);
}

// The low bytes of the eight lanes, stored from p on (lanes below 256 keep their value).
[[gnu::always_inline]] inline void StoreLowBytes8(unsigned char* p, WordLanes8 v)
{
    const ByteLanes8 b = __builtin_convertvector(v, ByteLanes8);
    std::memcpy(p, &b, sizeof b);
}

} // namespace wizard73
