// Eight pixels in 16-bit lanes, in GCC's generic vectors, so that every target builds the same
// lane code (SSE2 registers on x86-64, pairs of core registers elsewhere).
#pragma once

#include <cstdint>
#include <cstring>

namespace wizard73 {

using ByteLanes8 = std::uint8_t __attribute__((vector_size(8)));
using WordLanes8 = std::uint16_t __attribute__((vector_size(16)));
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte lanes widen by interleaving");

// The eight bytes from p on, each widened to a 16-bit lane. One 8-byte load interleaved with
// zeros: GCC widens __builtin_convertvector of an 8-byte vector through two loads.
[[gnu::always_inline]] inline WordLanes8 LoadWords8(const unsigned char* p)
{
    using Halves = std::uint64_t __attribute__((vector_size(16)));
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    std::uint64_t low;
    std::memcpy(&low, p, sizeof low);
    const Halves h = {low, 0};
    return (WordLanes8)__builtin_shufflevector((Bytes)h, Bytes{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20,
                                               5, 21, 6, 22, 7, 23);
}

// The low bytes of the eight lanes, stored from p on (lanes below 256 keep their value).
[[gnu::always_inline]] inline void StoreLowBytes8(unsigned char* p, WordLanes8 v)
{
    const ByteLanes8 b = __builtin_convertvector(v, ByteLanes8);
    std::memcpy(p, &b, sizeof b);
}

} // namespace wizard73
