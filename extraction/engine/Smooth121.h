// The [1 2 1] x [1 2 1] rounded mean, (sum + 8) >> 4, of a byte plane at an inner pixel (rows w
// apart; the rows above and below and the columns either side are read): one pixel, and eight
// in 16-bit lanes (each column sum at most 4 * 255, the weighted row of them at most
// 16 * 255 + 8). Shared by the flow stages Respon and Curvat.
#pragma once

#include "extraction/engine/WordLanes.h"

#include <cstddef>

namespace wizard73 {

inline int Smooth121(const unsigned char* p, std::ptrdiff_t w)
{
    auto col = [p, w](int k) { return p[k - w] + 2 * p[k] + p[k + w]; };
    return (col(-1) + 2 * col(0) + col(1) + 8) >> 4;
}

// Smooth121 of the eight pixels from p on.
[[gnu::always_inline]] inline WordLanes8 Smooth121x8(const unsigned char* p, std::ptrdiff_t w)
{
    auto col = [w](const unsigned char* q) {
        const WordLanes8 m = LoadWords8(q);
        return LoadWords8(q - w) + LoadWords8(q + w) + (m + m);
    };
    const WordLanes8 c = col(p);
    return (col(p - 1) + col(p + 1) + (c + c) + 8) >> 4;
}

} // namespace wizard73
