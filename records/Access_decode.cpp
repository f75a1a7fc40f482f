// Section decoders of the record reader. Bit streams are least significant bit first, byte
// after byte; every read is checked against the section's end before it is made, so a
// damaged section is refused (0) and never read past. Integers only, except an exact
// integer square root seeded from double.

#include "records/Access_decode.h"

#include "records/TemplateFormat.h"

#include "platform/WordOps.h"

#include <array>
#include <cmath>
#include <cstring>

namespace ESK {
namespace {

// The eight bytes at p as a little-endian integer.
template <typename Byte> std::uint64_t Load64(const Byte* p)
{
    static_assert(sizeof(Byte) == 1, "sections are byte arrays");
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
        w = __builtin_bswap64(w);
    }
    return w;
}

// Bit cursor over one section; the position is counted in bits from the section's start.
template <typename Byte> class BitCursor {
public:
    BitCursor(const Byte* data, std::uint32_t size, std::uint64_t pos)
        : m_data(data), m_size(size), m_bits(8ull * size), m_pos(pos)
    {
    }

    // Bits of the section after the position.
    std::uint64_t Left() const { return m_pos > m_bits ? 0 : m_bits - m_pos; }

    // The next 57 bits or more from the position, the first in bit 0; bits past the
    // section's end read as 0. Reads only bytes of the section.
    std::uint64_t Peek() const
    {
        const std::uint64_t byte = m_pos >> 3;
        std::uint64_t w = 0;
        if (byte + 8 <= m_size) {
            w = Load64(m_data + byte);
        } else {
            for (std::uint64_t k = byte; k < m_size; ++k) {
                w |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_data[k]))
                     << (8 * (k - byte));
            }
        }
        return w >> (m_pos & 7);
    }

    // Moves past n bits the caller has found inside the section (n <= Left()).
    void Skip(unsigned n) { m_pos += n; }

    // Reads n bits into v when n <= 32 and they lie inside the section; false (nothing
    // read) otherwise.
    bool Read(unsigned n, std::uint32_t& v)
    {
        if (n > 32 || n > Left()) {
            return false;
        }
        v = static_cast<std::uint32_t>(Peek() & ((std::uint64_t{1} << n) - 1));
        m_pos += n;
        return true;
    }

    std::uint64_t Pos() const { return m_pos; }

private:
    const Byte* m_data;
    std::uint64_t m_size;
    std::uint64_t m_bits;
    std::uint64_t m_pos;
};

// One form of a link slot's code, from the slot's first four bits: the code, the bits the
// code takes (2 for an empty slot, 3 for codes 1, 2, 5, 6, 4 for codes 3, 7, 11, 15) and
// the width of the extra bits that follow it.
struct alignas(8) SlotForm { // eight bytes: a form is found by a shift
    std::uint8_t code;
    std::uint8_t codeBits;
    std::uint8_t extraBits;
    std::uint8_t taken;     // codeBits + extraBits
    std::uint8_t extraMask; // the low 8 bits of (1 << extraBits) - 1: the bits a slot keeps
};

// The 16 slot forms of a link section whose head gives extra width w3: with w3 = 1 only
// codes whose first two bits are 3 carry one extra bit, otherwise every non-empty code
// carries w3 bits.
void SlotForms(unsigned w3, SlotForm forms[16])
{
    for (unsigned nib = 0; nib < 16; ++nib) {
        const unsigned c = nib & 3u;
        SlotForm& f = forms[nib];
        if (c == 3) {
            f.code = static_cast<std::uint8_t>(4 * ((nib >> 2) & 3u) + 3);
            f.codeBits = 4;
        } else if (c != 0) {
            f.code = static_cast<std::uint8_t>(c + 4 * ((nib >> 2) & 1u));
            f.codeBits = 3;
        } else {
            f.code = 0;
            f.codeBits = 2;
        }
        f.extraBits =
            static_cast<std::uint8_t>(w3 == 1 ? (c == 3 ? 1 : 0) : (f.code != 0 ? w3 : 0));
        f.taken = static_cast<std::uint8_t>(f.codeBits + f.extraBits);
        f.extraMask = static_cast<std::uint8_t>((1u << f.extraBits) - 1);
    }
}

// Writes a slot given as one word, the fields at their byte offsets in LinkSlot: code bits
// 0-7, direction 8-15, turn 16-23, extra 24-31, distance 32-47, neighbour 48-63.
inline void StoreSlot(LinkSlot& slot, std::uint64_t word)
{
    static_assert(sizeof(LinkSlot) == sizeof word, "a slot is one 64-bit word");
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        std::memcpy(&slot, &word, sizeof word);
    } else {
        slot.code = static_cast<std::uint8_t>(word);
        slot.direction = static_cast<std::uint8_t>(word >> 8);
        slot.turn = static_cast<std::uint8_t>(word >> 16);
        slot.extra = static_cast<std::uint8_t>(word >> 24);
        slot.distance = static_cast<std::uint16_t>(word >> 32);
        slot.neighbour = static_cast<std::uint16_t>(word >> 48);
    }
}

// Empties every slot of a link. One store per slot: the compiler merges them into a few wide
// stores, where a memset of the whole list would become a string instruction whose start-up
// costs more than the stores.
inline void ClearSlots(Link& link)
{
    static_assert(ESK_LINK_SLOTS == 35, "the unroll count below is the slot count");
#pragma GCC unroll 35
    for (LinkSlot& slot : link.slot) {
        StoreSlot(slot, 0);
    }
}

// A slot read from the low bits of a window: its word (code, and extra bits at bits 24-31)
// and the bits it takes.
struct SlotRead {
    std::uint32_t word;
    std::uint32_t taken;
};

// Reads slots through their forms: any extra width.
struct SlotFormReader {
    const SlotForm* forms;

    SlotRead operator()(std::uint64_t window) const
    {
        const SlotForm& f = forms[window & 15u];
        return SlotRead{
            f.code | ((static_cast<std::uint32_t>(window >> f.codeBits) & f.extraMask) << 24),
            f.taken};
    }
};

// Reads slots whole through a table by their first bits, as many as the longest slot takes;
// for the extra widths whose slots take at most SLOT_TABLE_BITS bits (w3 up to 4).
constexpr unsigned SLOT_TABLE_BITS = 8;

struct SlotTableReader {
    const SlotRead* table;
    std::uint64_t mask; // 2^(bits of the longest slot) - 1

    SlotRead operator()(std::uint64_t window) const { return table[window & mask]; }
};

// Fills table with the slots of every value of the longest slot's bits, and answers its
// reader; a reader without a table when a slot takes more than SLOT_TABLE_BITS bits.
SlotTableReader SlotTable(const SlotForm forms[16], SlotRead table[1u << SLOT_TABLE_BITS])
{
    unsigned bits = 0;
    for (int k = 0; k < 16; ++k) {
        bits = forms[k].taken > bits ? forms[k].taken : bits;
    }
    if (bits > SLOT_TABLE_BITS) {
        return SlotTableReader{nullptr, 0};
    }
    // A slot's word depends on its own bits only, which the first `bits` bits hold.
    const SlotFormReader read{forms};
    for (std::uint32_t v = 0; v < (1u << bits); ++v) {
        table[v] = read(v);
    }
    return SlotTableReader{table, (std::uint64_t{1} << bits) - 1};
}

// The slot forms and, where the slots fit one, the slot table of every extra width w3 (the
// head's nibble 3), made once: a section takes those of its own width.
struct SlotCodeTables {
    SlotForm forms[16][16];
    SlotRead reads[16][1u << SLOT_TABLE_BITS];
    std::uint64_t mask[16]; // the table reader's mask, 0 for a width without a table
};

SlotCodeTables SlotFillCodeTables()
{
    SlotCodeTables t{};
    for (unsigned w3 = 0; w3 < 16; ++w3) {
        SlotForms(w3, t.forms[w3]);
        t.mask[w3] = SlotTable(t.forms[w3], t.reads[w3]).mask;
    }
    return t;
}

// The tables, filled on first use (a local static: thread-safe); kept out of line as
// ArNearLinks is.
[[gnu::noinline]] const SlotCodeTables& SlotCodeTablesOnce()
{
    static const SlotCodeTables tables = SlotFillCodeTables();
    return tables;
}

// 57 / w for the index widths w = 1 .. 32 (entry 0 is not used).
constexpr auto INDEXES_PER_WINDOW = [] {
    std::array<std::uint8_t, 33> t{};
    for (unsigned w = 1; w < t.size(); ++w) {
        t[w] = static_cast<std::uint8_t>(57 / w);
    }
    return t;
}();

// Bits a link block's slot codes take at most: 35 slots of 4 code and 15 extra bits.
constexpr std::uint64_t MAX_SLOT_BITS = ESK_LINK_SLOTS * 19ull;

// Reads the codes and extra bits of one minutia's `slots` slots: the index and word (code,
// and extra bits at bits 24-31) of each non-empty slot go to filled and words, their number
// to nFilled. False, with the section refused, when a slot would reach past its end.
// Codes are taken through a window of 57 bits or more (or all that is left), refilled once
// more than 38 of its bits are used: a slot takes at most 4 + 15 bits. With nearEnd false
// the caller has found MAX_SLOT_BITS + 57 bits or more left, so every refill finds 57 bits
// and no slot can reach past the end: the checks against the end fall away.
template <bool nearEnd, typename Byte, typename Reader>
[[gnu::always_inline]] inline bool SlotCodes(BitCursor<Byte>& bits, const Reader& read, int slots,
                                             std::uint8_t* filled, std::uint32_t* words,
                                             unsigned& nFilled)
{
    constexpr std::uint64_t FAR = 57;
    std::uint64_t window = bits.Peek();
    std::uint64_t left = nearEnd ? bits.Left() : FAR;
    unsigned used = 0;
    unsigned n = 0;
    for (int s = 0; s < slots; ++s) {
        if (used > 38) {
            bits.Skip(used);
            window = bits.Peek();
            left = nearEnd ? bits.Left() : FAR;
            used = 0;
        }
        if ((window & 3u) == 0) {
            // A run of empty slots (two 0 bits each) is passed at once, as far as the
            // window's valid bits (57, or all that is left) and the minutia's slots go. When
            // not even one fits, the check below refuses the section.
            const std::uint64_t valid = left < 57 ? left : 57;
            const unsigned fit = static_cast<unsigned>((valid - used) / 2);
            const std::uint64_t stopped = window | (std::uint64_t{1} << 63);
            unsigned run = static_cast<unsigned>(wordops::lowestBit64(stopped)) / 2;
            run = run < fit ? run : fit;
            run = run < static_cast<unsigned>(slots - s) ? run : static_cast<unsigned>(slots - s);
            if (run != 0) {
                window >>= 2 * run;
                used += 2 * run;
                s += static_cast<int>(run) - 1;
                continue;
            }
        }
        const SlotRead slot = read(window);
        if (nearEnd && left < 57 && slot.taken > left - used) {
            return false;
        }
        // Only a non-empty slot gets here: an empty one starts a run of at least itself
        // unless none fits, and then it is refused above.
        filled[n] = static_cast<std::uint8_t>(s);
        words[n++] = slot.word;
        window >>= slot.taken;
        used += slot.taken;
    }
    bits.Skip(used);
    nFilled = n;
    return true;
}

// Reads one minutia's slot codes (SlotCodes), checking against the section's end only near it.
template <typename Byte, typename Reader>
[[gnu::always_inline]] inline bool SlotCodesAt(BitCursor<Byte>& bits, const Reader& read, int slots,
                                               std::uint8_t* filled, std::uint32_t* words,
                                               unsigned& nFilled)
{
    return bits.Left() < MAX_SLOT_BITS + 57
               ? SlotCodes<true>(bits, read, slots, filled, words, nFilled)
               : SlotCodes<false>(bits, read, slots, filled, words, nFilled);
}

// Bytes a stream has used once it stands at bit p: 4 per completed 32-bit word, then 1 for
// bits 1..7 of the current word and p / 8 + 1 from bit 8 on (so a stream ending on a byte
// boundary inside a word counts one byte more than it filled).
std::uint64_t UsedBytes(std::uint64_t p)
{
    const unsigned r = static_cast<unsigned>(p % 32);
    return 4 * (p / 32) + (r == 0 ? 0 : r / 8 + 1);
}

// Bytes that bits [0, p) fill. A stream takes another item only while a whole byte is left
// after them, so the last item is never dropped however it falls on byte boundaries.
std::uint64_t FilledBytes(std::uint64_t p)
{
    return (p + 7) / 8;
}

// A stream that stands at bit p after its last item ends with a section of `size` bytes.
bool EndsWith(std::uint64_t p, std::uint32_t size)
{
    const std::uint64_t used = UsedBytes(p);
    return used == size || used == size + 1ull;
}

template <typename Byte> std::uint32_t Read32(const Byte* p)
{
    unsigned char b[4];
    for (int k = 0; k < 4; ++k) {
        b[k] = static_cast<unsigned char>(p[k]);
    }
    return TfRead32(b);
}

// The eight field widths of a point section's head.
template <typename Byte> void PointWidths(const Byte* sec, unsigned widths[TF_POINT_FIELD_COUNT])
{
    const std::uint32_t head = Read32(sec);
    for (int k = 0; k < TF_POINT_FIELD_COUNT; ++k) {
        widths[k] = (head >> (4 * k)) & 15u;
    }
}

// Decoded angle from the stored angle field.
short PointAngle(std::uint32_t stored, bool layoutI, bool factor)
{
    std::uint32_t a = stored;
    if (!factor) {
        a = layoutI ? stored * 2 : (stored * 45) >> 5; // degrees
    } else if (layoutI) {
        a = ((((stored * 2) & 0xFFFFu) * 365) >> 9) & 255u; // 256 units a turn
    }
    return static_cast<short>(static_cast<std::uint16_t>(a));
}

} // namespace

// clang-format off
const std::uint8_t TbArctg[257] = {
    /*   0 */  0,  0,  0,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  2,  2,  2,
    /*  16 */  3,  3,  3,  3,  3,  3,  4,  4,  4,  4,  4,  4,  5,  5,  5,  5,
    /*  32 */  5,  5,  5,  6,  6,  6,  6,  6,  6,  7,  7,  7,  7,  7,  7,  7,
    /*  48 */  8,  8,  8,  8,  8,  8,  9,  9,  9,  9,  9,  9,  9, 10, 10, 10,
    /*  64 */ 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12,
    /*  80 */ 12, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 15,
    /*  96 */ 15, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17,
    /* 112 */ 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 18, 18, 19, 19, 19,
    /* 128 */ 19, 19, 19, 19, 19, 20, 20, 20, 20, 20, 20, 20, 20, 21, 21, 21,
    /* 144 */ 21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22, 23, 23,
    /* 160 */ 23, 23, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 24, 24, 24, 24,
    /* 176 */ 25, 25, 25, 25, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26,
    /* 192 */ 26, 26, 26, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 28, 28, 28,
    /* 208 */ 28, 28, 28, 28, 28, 28, 28, 29, 29, 29, 29, 29, 29, 29, 29, 29,
    /* 224 */ 29, 29, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 31, 31,
    /* 240 */ 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 32, 32, 32, 32, 32, 32,
    /* 256 */ 32,
};
// clang-format on

namespace {

// Direction of (ax, ay), both >= 0 and not both 0, within the first quadrant (0..64): the
// first octant's from the table, folded past the diagonal by the slope.
inline int ArQuadrantDirection(int ax, int ay)
{
    const bool steep = ax < ay;
    const int large = steep ? ay : ax;
    const int small = steep ? ax : ay;
    // The slope's quotient needs no library call on 32-bit targets (divide32 is exact for any
    // int32 operands; large is never 0).
    const int t = TbArctg[wordops::divide32(256 * small, large)];
    return steep ? 64 - t : t;
}

// The first quadrant's direction q of (|dx|, |dy|) folded into the left half and below the
// axis by the signs of (dx, dy), mod 256.
inline int ArFoldedDirection(int q, int dx, int dy)
{
    int t = dx < 0 ? 128 - q : q;
    t = dy < 0 ? -t : t;
    return t & 255; // mod 256, also for a negative value
}

// Writes n cells of value v at out, where room >= n cells may be written. Most area runs are
// short, and a memset call costs more than a few stores: a run of fewer than FILL_CALL cells
// is written as FILL_CALL cells while the room holds them (the runs that follow write the cells
// past it again), and near the mask's end 8 cells at a time while whole groups of 8 fit, then
// the last cells exactly.
constexpr std::uint32_t FILL_CALL = 32;

inline void FillCells(unsigned char* out, unsigned char v, std::uint32_t n, std::uint32_t room)
{
    if (n >= FILL_CALL) {
        std::memset(out, v, n);
        return;
    }
    const std::uint64_t word = 0x0101010101010101ull * v;
    if (room >= FILL_CALL) {
        for (std::uint32_t k = 0; k < FILL_CALL; k += 8) {
            std::memcpy(out + k, &word, sizeof word);
        }
        return;
    }
    std::uint32_t k = 0;
    for (; k < n && k + 8 <= room; k += 8) {
        std::memcpy(out + k, &word, sizeof word);
    }
    if (k < n) {
        std::memset(out + k, v, n - k);
    }
}

// Direction of a vector other than (0, 0), for the decoders of this file.
inline int ArNonNullDirection(int dx, int dy)
{
    return ArFoldedDirection(ArQuadrantDirection(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy), dx, dy);
}

// Links join nearby minutiae: for magnitudes (ax, ay) both below AR_NEAR the first
// quadrant's direction and the link length are read from a table filled by the functions
// they replace, so a lookup answers exactly what they would. (0, 0) holds 0, 0.
constexpr int AR_NEAR = 128;

struct ArNearLink {
    std::uint8_t direction; // 0..64
    std::uint8_t distance;  // floor(sqrt(ax^2 + ay^2)) <= 179
};

struct ArNearTable {
    ArNearLink at[AR_NEAR][AR_NEAR];
};

ArNearTable ArFillNear()
{
    ArNearTable table{};
    for (int ax = 0; ax < AR_NEAR; ++ax) {
        for (int ay = 0; ay < AR_NEAR; ++ay) {
            if (ax != 0 || ay != 0) {
                const auto d2 = static_cast<std::uint64_t>(ax * ax + ay * ay);
                table.at[ax][ay] =
                    ArNearLink{static_cast<std::uint8_t>(ArQuadrantDirection(ax, ay)),
                               static_cast<std::uint8_t>(LinkDistance(d2))};
            }
        }
    }
    return table;
}

// The table, filled on first use (a local static: thread-safe, and nothing reads it before it
// is filled). A decoder takes the reference once per section; kept out of line so that the
// filling code stays out of the decoder's loops.
[[gnu::noinline]] const ArNearTable& ArNearLinks()
{
    static const ArNearTable table = ArFillNear();
    return table;
}

// All of a slot's word but its code and extra bits for a link from the minutia at (mx, my)
// with angle ma to minutia j: the neighbour's type flag (code bit 3), distance and index, and
// with `angles` the direction and turn, nearby ones from `near`. A neighbour on the minutia
// itself has only its type flag and index (its distance is 0).
template <bool angles>
inline std::uint64_t LinkTo(const ArNearTable& near, const Lot<short>& n, unsigned j, int mx,
                            int my, int ma)
{
    const int dx = n.x - mx;
    const int dy = n.y - my;
    std::uint64_t to = (n.type == 1 ? 8u : 0u) | (static_cast<std::uint64_t>(j & 0x7FFF) << 48);
    const int ax = dx < 0 ? -dx : dx;
    const int ay = dy < 0 ? -dy : dy;
    const bool isNear = ax < AR_NEAR && ay < AR_NEAR;
    if constexpr (!angles) {
        const unsigned length =
            isNear ? near.at[ax][ay].distance
                   : LinkDistance(static_cast<std::uint64_t>(static_cast<std::int64_t>(dx) * dx +
                                                             static_cast<std::int64_t>(dy) * dy));
        return to | (static_cast<std::uint64_t>(length) << 32);
    }
    if (dx != 0 || dy != 0) {
        int q;
        unsigned length;
        if (isNear) {
            q = near.at[ax][ay].direction;
            length = near.at[ax][ay].distance;
        } else {
            q = ArQuadrantDirection(ax, ay);
            length = LinkDistance(static_cast<std::uint64_t>(static_cast<std::int64_t>(dx) * dx +
                                                             static_cast<std::int64_t>(dy) * dy));
        }
        const unsigned direction = (ArFoldedDirection(q, dx, dy) - ma) & 255;
        const unsigned turn = (n.angle - ma) & 255;
        to |= (direction << 8) | (turn << 16) | (static_cast<std::uint64_t>(length) << 32);
    }
    return to;
}

} // namespace

int Arctg(int dx, int dy)
{
    return dx == 0 && dy == 0 ? 0 : ArNonNullDirection(dx, dy);
}

// Below 512^2 the correctly rounded double root of v is never pushed up to the next integer
// (it stays at least 1/1024 below it), so truncation gives the integer root.
unsigned LinkDistance(std::uint64_t v)
{
    constexpr std::uint64_t cap = 511;
    if (v >= (cap + 1) * (cap + 1)) {
        return static_cast<unsigned>(cap);
    }
    return static_cast<unsigned>(std::sqrt(static_cast<double>(static_cast<std::uint32_t>(v))));
}

template <typename Byte>
unsigned Access_decode<Byte>::PointCount(const Byte* sec, std::uint32_t size, unsigned cap) const
{
    if (sec == nullptr || size < 4) {
        return 0;
    }
    unsigned widths[TF_POINT_FIELD_COUNT];
    PointWidths(sec, widths);
    unsigned sum = 0;
    for (unsigned w : widths) {
        sum += w;
    }
    if (sum == 0) {
        return 0;
    }
    // size >= 4 bytes holds the head's 32 bits; the rest is below 2^35 bits.
    const std::uint64_t n = wordops::divideUnsigned64(8ull * size - TF_POINT_HEAD_BITS, sum);
    return n > cap ? 0 : static_cast<unsigned>(n);
}

template <typename Byte>
unsigned Access_decode<Byte>::Points(Lot<short>* out, const Byte* sec, std::uint32_t size,
                                     unsigned cap, bool layoutI, bool factor) const
{
    // Only points whose bits lie wholly inside the section are decoded: that is exactly
    // the count query's answer.
    const unsigned n = PointCount(sec, size, cap);
    if (sec == nullptr || size < 4 || out == nullptr) {
        return 0;
    }
    unsigned widths[TF_POINT_FIELD_COUNT];
    PointWidths(sec, widths);
    std::uint32_t masks[TF_POINT_FIELD_COUNT];
    unsigned offsets[TF_POINT_FIELD_COUNT]; // of each field within a point
    unsigned pointBits = 0;
    for (int k = 0; k < TF_POINT_FIELD_COUNT; ++k) {
        masks[k] = (1u << widths[k]) - 1;
        offsets[k] = pointBits;
        pointBits += widths[k];
    }
    // The fields lie inside the section (decoded < n) and take at most 15 bits each: one
    // window of 57 bits or more serves them until the next would pass its end, and so serves
    // a whole point that takes 57 bits or fewer, its fields read at their offsets.
    const bool oneWindow = pointBits <= 57;
    BitCursor<Byte> bits(sec, size, TF_POINT_HEAD_BITS);
    unsigned decoded = 0;
    while (decoded < n && FilledBytes(bits.Pos()) < size) {
        std::uint32_t f[TF_POINT_FIELD_COUNT];
        if (oneWindow) {
            const std::uint64_t window = bits.Peek();
#pragma GCC unroll 8
            for (int k = 0; k < TF_POINT_FIELD_COUNT; ++k) {
                f[k] = static_cast<std::uint32_t>(window >> offsets[k]) & masks[k];
            }
            bits.Skip(pointBits);
        } else {
            std::uint64_t window = bits.Peek();
            unsigned used = 0;
            for (int k = 0; k < TF_POINT_FIELD_COUNT; ++k) {
                if (used + widths[k] > 57) {
                    bits.Skip(used);
                    window = bits.Peek();
                    used = 0;
                }
                f[k] = static_cast<std::uint32_t>(window) & masks[k];
                window >>= widths[k];
                used += widths[k];
            }
            bits.Skip(used);
        }
        Lot<short>& p = out[decoded++];
        p.x = static_cast<short>(f[TF_FIELD_X]);
        p.y = static_cast<short>(f[TF_FIELD_Y]);
        p.type = static_cast<std::uint8_t>(f[TF_FIELD_TYPE]);
        p.level = static_cast<std::uint8_t>(f[TF_FIELD_LEVEL] + (layoutI ? TF_DENSITY_BIAS : 0));
        p.quality = static_cast<std::uint8_t>(f[TF_FIELD_QUALITY]);
        p.angle = PointAngle(f[TF_FIELD_ANGLE], layoutI, factor);
        p.axis = static_cast<std::uint8_t>(f[TF_FIELD_AXIS]);
        p.aux = static_cast<std::uint8_t>(f[TF_FIELD_AUX]);
    }
    return EndsWith(bits.Pos(), size) ? decoded : 0;
}

namespace {

// A minutia's set of non-empty slots is gathered in SetWords.
using wordops::SET_WORD_BITS;
using wordops::SET_WORDS_PER_64;
using wordops::SetWord;

// The indexes of a link block from the low bits of a window of 57 bits or more, each taken
// with Next, `width` (0..32) bits at a time: in one 64-bit word, or in two 32-bit halves where
// words are 32 bits (a variable 64-bit shift is a long sequence there). A window of 32-bit
// indexes serves one index and is never read after it, so the halves move by width % 32.
class IndexWindow {
public:
    explicit IndexWindow(std::uint64_t window)
        : m_low(static_cast<SetWord>(window)), m_high(static_cast<std::uint32_t>(window >> 32))
    {
    }

    SetWord Next(SetWord mask, unsigned width)
    {
        const SetWord index = m_low & mask;
        if constexpr (SET_WORDS_PER_64 == 1) {
            m_low >>= width;
        } else {
            const unsigned w = width % 32;
            m_low = (m_low >> w) | ((m_high << 1) << (31 - w));
            m_high >>= w;
        }
        return index;
    }

private:
    SetWord m_low;        // the whole window where SetWord is 64 bits
    std::uint32_t m_high; // its upper half where SetWord is 32 bits
};

// The tags of the link cache of DecodeLinks: (minutia << half the tag's bits) | neighbour, each
// index below 2^(half the bits); the all-ones tag marks an empty entry. 32 bits serve sections
// of fewer than 2^16 minutiae, 64 bits any other.
template <typename Tag> constexpr Tag EMPTY_TAG = ~Tag{0};
template <typename Tag> constexpr unsigned TAG_SHIFT = 4 * sizeof(Tag);

// Links without its argument checks: with `angles` every slot gets its direction and turn,
// without them both stay 0; slotSets, when not null, receives each minutia's non-empty slots.
// Tag: the link cache's tag type (32 bits only for fewer than 2^16 minutiae).
template <bool angles, typename Tag, typename Byte>
unsigned DecodeLinks(Link* out, std::uint64_t* slotSets, const Lot<short>* minutiae, unsigned count,
                     unsigned linkno, const Byte* sec, std::uint32_t size)
{
    // 1. Head: six nibbles; the three word widths must not be 0.
    BitCursor<Byte> bits(sec, size, 0);
    std::uint32_t head = 0;
    if (!bits.Read(TF_NEST_HEAD_BITS, head)) {
        return 0;
    }
    if ((head & 15u) == 0 || ((head >> 4) & 15u) == 0 || ((head >> 8) & 15u) == 0) {
        return 0;
    }
    const SlotCodeTables& codeTables = SlotCodeTablesOnce();
    const unsigned w3 = (head >> 12) & 15u;
    const SlotTableReader tableReader{codeTables.mask[w3] != 0 ? codeTables.reads[w3] : nullptr,
                                      codeTables.mask[w3]};
    const SlotFormReader formReader{codeTables.forms[w3]};
    const unsigned w4 = (head >> 16) & 15u;
    const unsigned w5 = (head >> 20) & 15u;
    // The slots of a minutia name the same neighbour several times: the link to a neighbour
    // (all of a slot's word but its code and extra bits) is kept in a small cache by
    // (minutia, neighbour) and worked out once.
    constexpr unsigned CACHE_SIZE = 64;
    Tag cacheTag[CACHE_SIZE];
    std::uint64_t cacheLink[CACHE_SIZE];
    for (Tag& t : cacheTag) {
        t = EMPTY_TAG<Tag>; // no (minutia, neighbour) pair has it
    }
    const ArNearTable& near = ArNearLinks();

    for (unsigned i = 0; i < count; ++i) {
        const Lot<short>& m = minutiae[i];
        Link& link = out[i];
        // Every slot starts empty; only the non-empty ones are written, in step 3.
        ClearSlots(link);
        // 2. Slot codes and their extra bits: the non-empty slots are kept, with their words,
        // for step 3. Far from the section's end no slot needs a check against it.
        const int slots =
            m.type != 0 ? 2 * static_cast<int>(linkno) - 1 : 2 * static_cast<int>(linkno) + 1;
        std::uint8_t filled[ESK_LINK_SLOTS];
        std::uint32_t words[ESK_LINK_SLOTS];
        unsigned nFilled = 0;
        if (!(tableReader.table != nullptr
                  ? SlotCodesAt(bits, tableReader, slots, filled, words, nFilled)
                  : SlotCodesAt(bits, formReader, slots, filled, words, nFilled))) {
            return 0;
        }
        link.count = static_cast<std::uint8_t>(nFilled == 0 ? 0 : filled[nFilled - 1] + 1);

        // 3. Base and index width, then one index per non-empty slot; the indexes are taken
        // all or the section is refused.
        // Both words are read at once (w4 + w5 <= 30 bits): the section is refused when they
        // do not both fit, as when either does not.
        std::uint32_t words45 = 0;
        if (!bits.Read(w4 + w5, words45)) {
            return 0;
        }
        const std::uint32_t base = words45 & ((1u << w4) - 1);
        const std::uint32_t iw = words45 >> w4;
        if (nFilled == 0) {
            if (slotSets != nullptr) {
                slotSets[i] = 0;
            }
            continue;
        }
        if (iw > 32 || std::uint64_t{iw} * nFilled > bits.Left()) {
            return 0;
        }
        // Every index is base + a stored value (up to 32 bits). Where SetWord is 32 bits that
        // sum could wrap, so there a stored value is checked against `limit` instead: the
        // same indexes are refused (all of them when base >= count).
        const std::uint32_t limit = base < count ? count - base : 0;
        const auto indexMask = static_cast<SetWord>((std::uint64_t{1} << iw) - 1);
        const int mx = m.x;
        const int my = m.y;
        const int ma = m.angle;
        // The tag of (i, j) is (i << TAG_SHIFT) | j = (i << TAG_SHIFT) + base + stored for an
        // index j in range (below 2^TAG_SHIFT), and its cache entry j % CACHE_SIZE the tag's.
        const Tag tagOfBase = static_cast<Tag>((Tag{i} << TAG_SHIFT<Tag>)+base);
        // One window of 57 bits or more serves 57 / iw indexes (from a table: a division
        // per minutia costs more than the lookup).
        const unsigned perWindow = iw == 0 ? nFilled : INDEXES_PER_WINDOW[iw];
        SetWord set[SET_WORDS_PER_64] = {}; // the non-empty slots
        for (unsigned k = 0; k < nFilled;) {
            IndexWindow window(bits.Peek());
            const unsigned end = nFilled - k < perWindow ? nFilled : k + perWindow;
            bits.Skip((end - k) * iw);
            for (; k < end; ++k) {
                const SetWord stored = window.Next(indexMask, iw);
                if (SET_WORDS_PER_64 == 1 ? base + stored >= count : stored >= limit) {
                    return 0;
                }
                const Tag tag = static_cast<Tag>(tagOfBase + stored);
                const unsigned entry = static_cast<unsigned>(tag) & (CACHE_SIZE - 1);
                if (cacheTag[entry] != tag) {
                    cacheTag[entry] = tag;
                    const SetWord j = base + stored;
                    cacheLink[entry] =
                        LinkTo<angles>(near, minutiae[j], static_cast<unsigned>(j), mx, my, ma);
                }
                const unsigned slot = filled[k];
                set[slot / SET_WORD_BITS] |= SetWord{1} << (slot % SET_WORD_BITS);
                StoreSlot(link.slot[slot], words[k] | cacheLink[entry]);
            }
        }
        if (slotSets != nullptr) {
            slotSets[i] = wordops::join64(set);
        }
    }
    return EndsWith(bits.Pos(), size) ? count : 0;
}

} // namespace

template <typename Byte>
unsigned Access_decode<Byte>::Links(Link* out, const Lot<short>* minutiae, unsigned count,
                                    unsigned linkno, const Byte* sec, std::uint32_t size,
                                    LinkFields fields, std::uint64_t* slotSets) const
{
    if (out == nullptr || minutiae == nullptr || sec == nullptr || count == 0 ||
        linkno > TF_MAX_LINKNO) {
        return 0; // more rings than a Link has slots for
    }
    // Below 2^16 minutiae every index fits half a 32-bit tag (and no tag is all ones).
    if (count < (1u << TAG_SHIFT<std::uint32_t>)) {
        return fields == LinkFields::All
                   ? DecodeLinks<true, std::uint32_t>(out, slotSets, minutiae, count, linkno, sec,
                                                      size)
                   : DecodeLinks<false, std::uint32_t>(out, slotSets, minutiae, count, linkno, sec,
                                                       size);
    }
    return fields == LinkFields::All
               ? DecodeLinks<true, std::uint64_t>(out, slotSets, minutiae, count, linkno, sec, size)
               : DecodeLinks<false, std::uint64_t>(out, slotSets, minutiae, count, linkno, sec,
                                                   size);
}

template <typename Byte>
unsigned Access_decode<Byte>::RidgeCounts(unsigned char* out, const Byte* sec,
                                          std::uint32_t size) const
{
    if (out == nullptr || sec == nullptr) {
        return 0;
    }
    BitCursor<Byte> bits(sec, size, 0);
    unsigned n = 0;
    while (FilledBytes(bits.Pos()) < size) {
        BitCursor<Byte> next = bits; // an entry is taken only when all its bits fit
        std::uint32_t c = 0;
        std::uint32_t v = 0;
        if (!next.Read(TF_ABAC_SPREAD_BITS, c) ||
            (c != 0 && !next.Read(TF_ABAC_COUNT_BITS - TF_ABAC_SPREAD_BITS, v))) {
            break;
        }
        bits = next;
        out[n++] = static_cast<unsigned char>(4 * v + c);
    }
    return EndsWith(bits.Pos(), size) ? n : 0;
}

template <typename Byte>
std::uint32_t Access_decode<Byte>::AreaCells(const Byte* sec, std::uint32_t size) const
{
    if (sec == nullptr || size < TF_AREA_HEAD_SIZE) {
        return 0;
    }
    const std::uint32_t head = Read32(sec);
    return (head & 0xFFFFu) * (head >> 16);
}

template <typename Byte>
std::uint32_t Access_decode<Byte>::Area(unsigned char* out, const Byte* sec,
                                        std::uint32_t size) const
{
    // The head and the first run byte must be there.
    if (out == nullptr || sec == nullptr || size < TF_AREA_HEAD_SIZE + 1) {
        return 0;
    }
    const std::uint32_t cells = AreaCells(sec, size);
    if (cells > ESK_MAX_AREA_CELLS) {
        return 0;
    }
    unsigned char state = TF_CELL_OUTSIDE; // the first run counts cells outside the finger
    std::uint32_t filled = 0;
    std::uint32_t pos = TF_AREA_HEAD_SIZE;
    for (;;) {
        const std::uint32_t run = static_cast<unsigned char>(sec[pos++]);
        if (run > cells - filled) {
            return 0; // a run past the mask's last cell
        }
        FillCells(out + filled, state, run, cells - filled);
        filled += run;
        if (filled == cells) {
            break;
        }
        if (pos >= size) {
            return 0; // the runs end before the mask does
        }
        state = state == TF_CELL_OUTSIDE ? TF_CELL_INSIDE : TF_CELL_OUTSIDE;
    }
    if (pos != size && pos + 1 != size) {
        return 0;
    }
    return Read32(sec);
}

template class Access_decode<unsigned char>;

} // namespace ESK
