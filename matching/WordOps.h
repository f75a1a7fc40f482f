// The matcher's word operations: the target-sized forms of 64-bit operations (platform) under
// the matcher's names, and the matcher's own evidence product.
#pragma once

#include "platform/WordOps.h"

#include <cmath>
#include <cstdint>

namespace accelMatch {

using wordops::divide32;
using wordops::divide64;
using wordops::divideUnsigned32;
using wordops::divideUnsigned64;
using wordops::doubleOf64;
using wordops::floatOf64;
using wordops::forEachBit64;
using wordops::join64;
using wordops::lowestBit64;
using wordops::rotateLeft64;
using wordops::SET_WORD_BITS;
using wordops::SET_WORDS_PER_64;
using wordops::SetWord;
using wordops::truncate64;
using wordops::WORDS_32;

// The evidence of a nest comparison's hit of quality weight w (0..131070) from its three
// factors a, b and c (0 to below 2^16; 256 less a difference on the 256 scale): w sqrt(c b a)
// / 256, truncated. With every factor at most 256 the product and the result fit in 32 bits;
// otherwise the product is exact in 64 bits as it is in double precision.
template <bool Words32 = WORDS_32>
[[gnu::always_inline]] inline std::int64_t hitEvidence(int w, int a, int b, int c)
{
    if constexpr (Words32) {
        if (a <= 256 && b <= 256 && c <= 256) {
            return static_cast<std::int32_t>(w * std::sqrt(static_cast<double>(c * b * a)) / 256.0);
        }
    }
    return static_cast<std::int64_t>(
        w * std::sqrt(static_cast<double>(static_cast<std::int64_t>(c) * b * a)) / 256.0);
}

} // namespace accelMatch
