// 64-bit operations in the form the target's word size makes cheap: where words
// are 32 bits (32-bit Arm), a 64-bit division, bit search or conversion to double is a library
// call and a 64-bit turn a long branch-free sequence, and each helper takes a 32-bit form there
// when the values allow, with the same result.
// Words32 selects the form (the target's by default; tests run both).
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace wordops {

inline constexpr bool WORDS_32 = sizeof(void*) < 8;

// The word in which a 64-bit bit set is gathered bit by bit: the set itself, or its two 32-bit
// halves where words are 32 bits (a variable 64-bit shift is a long sequence there); join64
// makes the 64-bit set of the words at the end.
using SetWord = std::conditional_t<WORDS_32, std::uint32_t, std::uint64_t>;
inline constexpr unsigned SET_WORD_BITS = 8 * sizeof(SetWord);
inline constexpr unsigned SET_WORDS_PER_64 = 64 / SET_WORD_BITS;
static_assert(SET_WORDS_PER_64 == 1 || SET_WORDS_PER_64 == 2, "a 64-bit set is one or two words");

// The 64-bit set that the SET_WORDS_PER_64 words at w make, the first the lowest.
[[gnu::always_inline]] inline std::uint64_t join64(const SetWord* w)
{
    if constexpr (SET_WORDS_PER_64 == 1) {
        return w[0];
    } else {
        return w[0] | static_cast<std::uint64_t>(w[SET_WORDS_PER_64 - 1]) << 32;
    }
}

// The index of the lowest set bit of x (not 0).
template <bool Words32 = WORDS_32> [[gnu::always_inline]] inline int lowestBit64(std::uint64_t x)
{
    if constexpr (Words32) {
        const auto low = static_cast<std::uint32_t>(x);
        return low != 0 ? __builtin_ctz(low)
                        : 32 + __builtin_ctz(static_cast<std::uint32_t>(x >> 32));
    }
    return __builtin_ctzll(x);
}

// f(k) for each set bit k of x, lowest first. Where words are 32 bits, the two halves of x are
// walked one after the other, each in one word.
template <bool Words32 = WORDS_32, class F>
[[gnu::always_inline]] inline void forEachBit64(std::uint64_t x, F f)
{
    if constexpr (Words32) {
        for (auto w = static_cast<std::uint32_t>(x); w != 0; w &= w - 1) {
            f(__builtin_ctz(w));
        }
        for (auto w = static_cast<std::uint32_t>(x >> 32); w != 0; w &= w - 1) {
            f(32 + __builtin_ctz(w));
        }
    } else {
        for (; x != 0; x &= x - 1) {
            f(__builtin_ctzll(x));
        }
    }
}

// x turned left by n bits, 0 <= n < 64.
template <bool Words32 = WORDS_32>
[[gnu::always_inline]] inline std::uint64_t rotateLeft64(std::uint64_t x, unsigned n)
{
    if constexpr (Words32) {
        // By halves: a turn by 32 swaps them, the rest moves bits between them.
        auto low = static_cast<std::uint32_t>(x);
        auto high = static_cast<std::uint32_t>(x >> 32);
        if (n >= 32) {
            const std::uint32_t t = low;
            low = high;
            high = t;
            n -= 32;
        }
        if (n != 0) {
            const std::uint32_t turnedLow = (low << n) | (high >> (32 - n));
            high = (high << n) | (low >> (32 - n));
            low = turnedLow;
        }
        return (static_cast<std::uint64_t>(high) << 32) | low;
    }
    return (x << n) | (x >> ((64 - n) & 63));
}

// a / b truncated toward zero (b not 0, not INT32_MIN / -1). Where words are 32 bits the
// quotient is taken in double precision, one instruction in place of a library call, and
// truncates to the same integer: both operands are exact, a quotient that is no integer lies
// at least 1 / |b| from the next one, and its rounding error stays below |a / b| 2^-53 <
// 2^-22 / |b|.
template <bool Words32 = WORDS_32>
[[gnu::always_inline]] inline std::int32_t divide32(std::int32_t a, std::int32_t b)
{
    if constexpr (Words32) {
        return static_cast<std::int32_t>(static_cast<double>(a) / static_cast<double>(b));
    }
    return a / b;
}

// a / b of unsigned operands (b not 0), taken as divide32 takes it: the same bound holds for
// a below 2^32.
template <bool Words32 = WORDS_32>
[[gnu::always_inline]] inline std::uint32_t divideUnsigned32(std::uint32_t a, std::uint32_t b)
{
    if constexpr (Words32) {
        return static_cast<std::uint32_t>(static_cast<double>(a) / static_cast<double>(b));
    }
    return a / b;
}

// a / b truncated toward zero (b not 0).
template <bool Words32 = WORDS_32>
[[gnu::always_inline]] inline std::int64_t divide64(std::int64_t a, std::int64_t b)
{
    if constexpr (Words32) {
        if (a >= INT32_MIN && a <= INT32_MAX && b > 0 && b <= INT32_MAX) {
            return divide32<true>(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
        }
    }
    return a / b;
}

// a / b of unsigned operands (b not 0), as divide64 takes it: in 32 bits where a fits them.
template <bool Words32 = WORDS_32>
[[gnu::always_inline]] inline std::uint64_t divideUnsigned64(std::uint64_t a, std::uint32_t b)
{
    if constexpr (Words32) {
        if (a <= UINT32_MAX) {
            return divideUnsigned32<true>(static_cast<std::uint32_t>(a), b);
        }
    }
    return a / b;
}

// x rounded to single precision. An int32 converts exactly as the int64 of the same value
// (both round to nearest), and in one instruction where words are 32 bits.
template <bool Words32 = WORDS_32> [[gnu::always_inline]] inline float floatOf64(std::int64_t x)
{
    if constexpr (Words32) {
        if (x >= INT32_MIN && x <= INT32_MAX) {
            return static_cast<float>(static_cast<std::int32_t>(x));
        }
    }
    return static_cast<float>(x);
}

// x rounded to double precision (to nearest, as the plain conversion). Where words are 32 bits
// it is taken from its halves in two one-instruction conversions: the high half times 2^32 and
// the low half are both exact doubles, so their sum is rounded once, to the double nearest x.
template <bool Words32 = WORDS_32> [[gnu::always_inline]] inline double doubleOf64(std::int64_t x)
{
    if constexpr (Words32) {
        return static_cast<double>(static_cast<std::int32_t>(x >> 32)) * 4294967296.0 +
               static_cast<double>(static_cast<std::uint32_t>(x));
    }
    return static_cast<double>(x);
}

// d truncated toward zero (d within the int64 range). Where words are 32 bits a d strictly
// between -2^31 - 1 and 2^31 truncates to the same integer through an int32, in one
// instruction; NaN and larger values take the plain conversion.
template <bool Words32 = WORDS_32> [[gnu::always_inline]] inline std::int64_t truncate64(double d)
{
    if constexpr (Words32) {
        if (d > -2147483649.0 && d < 2147483648.0) {
            return static_cast<std::int32_t>(d);
        }
    }
    return static_cast<std::int64_t>(d);
}

} // namespace wordops
