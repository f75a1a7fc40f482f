// The decoder: a NIST ten-print card against digests of a reference decode, the size query and
// the checks before decoding, and malformed streams, which must give negative codes and never
// read or write outside the buffers.

#include "tests/support/data_path.h"
#include "tests/support/sha256.h"
#include "tests/wsq/wsq_test_util.h"
#include "wsq/Wsq.h"
#include "tests/support/test_random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wsqtest::Bytes;
using wsqtest::Decode;
using wsqtest::Segment;
using wsqtest::Segments;

struct ManifestRow {
    std::string file;
    int width;
    int height;
    std::string sha256;
};

// Reads the manifest CSV and skips its header line. Each later line is split on commas into file,
// width, height, ppi and digest, and ppi is read only to step past it. A file that cannot be
// opened yields no rows, which the caller's count check then reports. A width or height that is
// not a number makes std::stoi throw.
std::vector<ManifestRow> ReadManifest()
{
    std::vector<ManifestRow> rows;
    std::ifstream f(zftest::TestData("wsq/reference_decode_manifest.csv"));
    std::string line;
    std::getline(f, line); // header
    while (std::getline(f, line)) {
        std::stringstream ss(line);
        ManifestRow r;
        std::string w;
        std::string h;
        std::string ppi;
        std::getline(ss, r.file, ',');
        std::getline(ss, w, ',');
        std::getline(ss, h, ',');
        std::getline(ss, ppi, ',');
        std::getline(ss, r.sha256, ',');
        // Keeps the name after the first '/', so "dir/fp01.wsq" becomes "fp01.wsq". With no '/',
        // find gives npos, npos + 1 wraps to 0, and the whole name is kept.
        r.file = r.file.substr(r.file.find('/') + 1);
        r.width = std::stoi(w);
        r.height = std::stoi(h);
        rows.push_back(r);
    }
    return rows;
}

// Checks the digest helper that the card tests rely on, using three fixed inputs: three bytes,
// zero bytes of the same array, and a million repeated bytes. A fault in the helper then shows up
// here rather than being blamed on the decoder.
TEST(Sha256, KnownDigests)
{
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(zftest::Sha256Hex(abc, 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(zftest::Sha256Hex(abc, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::vector<unsigned char> million(1000000, 'a');
    EXPECT_EQ(zftest::Sha256Hex(million.data(), million.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(WsqDecode, CardImagesMatchTheReferenceDigests)
{
    const std::vector<ManifestRow> rows = ReadManifest();
    // The manifest must list exactly 14 files. An empty or unreadable manifest stops the test here
    // instead of passing with no rows checked.
    ASSERT_EQ(rows.size(), 14u);
    int checked = 0;
    for (const ManifestRow& r : rows) {
        SCOPED_TRACE(r.file);
        Bytes data = zftest::ReadFile(zftest::TestData("wsq/" + r.file));
        ASSERT_FALSE(data.empty());
        int w = 0;
        int h = 0;
        // A null pixel buffer makes the wrapper ask for the size only. The call returns
        // WSQ_SIZE_QUERY and fills width and height, which must match the manifest before the full
        // decode runs.
        ASSERT_EQ(Decode(data, nullptr, &w, &h), WSQ_SIZE_QUERY);
        ASSERT_EQ(w, r.width);
        ASSERT_EQ(h, r.height);
        Bytes pixels;
        // A failed decode is only an expectation, so the digest line still runs and reports the
        // mismatch for this file.
        EXPECT_GE(Decode(data, &pixels, &w, &h), 0);
        EXPECT_EQ(zftest::Sha256Hex(pixels.data(), pixels.size()), r.sha256);
        ++checked;
    }
    // An ASSERT failure leaves the test early, so the count reaches 14 only when every row ran to
    // its last line.
    EXPECT_EQ(checked, 14);
}

// The reference decoders' pixels of three card files, pixel for pixel; a failure tells how many
// pixels differ and by how much, which the digests above cannot.
TEST(WsqDecode, CardImagesEqualTheReferencePixels)
{
    for (const char* name : {"fp01", "fp11", "fp13"}) {
        SCOPED_TRACE(name);
        const std::string ref =
            zftest::SharedData(std::string("fingerprints/wsq/decoded/nist_a025_") + name + ".pgm");
        // SharedData gives an empty path when the file is absent. GTEST_SKIP leaves the whole
        // test, so one missing reference also skips the names after it.
        if (ref.empty()) {
            GTEST_SKIP() << "shared reference decodes not found (set ZF_DATA)";
        }
        Bytes expected;
        int rw = 0;
        int rh = 0;
        ASSERT_TRUE(zftest::ReadPgm(ref, expected, rw, rh));
        Bytes data = zftest::ReadFile(zftest::TestData(std::string("wsq/") + name + ".wsq"));
        Bytes pixels;
        int w = 0;
        int h = 0;
        ASSERT_GE(Decode(data, &pixels, &w, &h), 0);
        // The sizes must agree before the loop indexes both vectors with the same i.
        ASSERT_EQ(pixels.size(), expected.size());
        std::size_t differing = 0;
        std::size_t first = 0;
        int largest = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Both bytes are promoted to int before subtracting, so the difference can be negative
            // and std::abs yields 0..255.
            const int d = std::abs(pixels[i] - expected[i]);
            // The post-increment counts every differing pixel but is 0 only at the first one. With
            // differences at pixels 5 and 9, first is 5 and differing ends at 2.
            if (d != 0 && differing++ == 0) {
                first = i;
            }
            largest = d > largest ? d : largest;
        }
        EXPECT_EQ(differing, 0u) << "first at pixel " << first << ", largest difference "
                                 << largest;
    }
}

TEST(WsqDecode, ChecksComeInOrderNullStreamThenGuard)
{
    void* inst = init_instance();
    ASSERT_NE(inst, nullptr);
    Bytes data = zftest::ReadFile(zftest::TestData("wsq/fp11.wsq"));
    const int size = static_cast<int>(data.size());
    // The guard argument is the stream's checksum, so guard + 1 below is a value known to be
    // wrong.
    const int guard = static_cast<int>(Wsq::wsqCheckSum(data.data(), size));
    int w = -1;
    int h = -1;
    // A null stream gives WSQ_NO_STREAM even with a wrong guard, so the null check runs before the
    // guard check.
    EXPECT_EQ(wsq_decode(inst, nullptr, nullptr, size, &w, &h, guard + 1), WSQ_NO_STREAM);
    EXPECT_EQ(wsq_decode(inst, nullptr, data.data(), size, &w, &h, guard + 1), WSQ_ERR_GUARD);
    // A wrong guard stops before any byte is interpreted, even for a stream that is no WSQ.
    Bytes junk(100, 0x55);
    EXPECT_EQ(wsq_decode(inst, nullptr, junk.data(), 100, &w, &h, 0), WSQ_ERR_GUARD);
    // A null instance is refused as WSQ_NO_STREAM even when the guard is right.
    EXPECT_EQ(wsq_decode(nullptr, nullptr, data.data(), size, &w, &h, guard), WSQ_NO_STREAM);
    // The size query answers the same twice; the guard of an empty buffer is 0.
    for (int i = 0; i < 2; ++i) {
        // Asking twice shows that a size query leaves nothing behind that changes the next answer.
        // fp11 is 392 wide and 1000 high.
        EXPECT_EQ(wsq_decode(inst, nullptr, data.data(), size, &w, &h, guard), WSQ_SIZE_QUERY);
        EXPECT_EQ(w, 392);
        EXPECT_EQ(h, 1000);
    }
    // Size 0 with guard 0 passes the guard check, because the checksum of zero bytes is 0. It then
    // fails while reading the first bytes.
    EXPECT_EQ(wsq_decode(inst, nullptr, data.data(), 0, &w, &h, 0), WSQ_ERR_END_BYTES);
    cancel_instance(inst);
    // cancel_instance must accept null without crashing.
    cancel_instance(nullptr);
}

// One instance serves decodes in any order: nothing of a call carries over to the next.
TEST(WsqDecode, InstanceReuseGivesTheSamePixels)
{
    Bytes a = zftest::ReadFile(zftest::TestData("wsq/fp11.wsq"));
    Bytes b = zftest::ReadFile(zftest::TestData("wsq/fp04.wsq"));
    void* inst = init_instance();
    ASSERT_NE(inst, nullptr);
    // The lambda runs the two-call protocol on the shared instance. A size query with null pixels
    // fills w and h, and then a decode writes into a w * h buffer owned by the caller.
    auto decode = [inst](Bytes& s) {
        const int size = static_cast<int>(s.size());
        const int guard = static_cast<int>(Wsq::wsqCheckSum(s.data(), size));
        int w = 0;
        int h = 0;
        EXPECT_EQ(wsq_decode(inst, nullptr, s.data(), size, &w, &h, guard), WSQ_SIZE_QUERY);
        // w is widened to size_t before the multiply, so the pixel count is not computed in int.
        Bytes px(static_cast<std::size_t>(w) * h);
        EXPECT_GE(wsq_decode(inst, px.data(), s.data(), size, &w, &h, guard), 0);
        return px;
    };
    const Bytes first = decode(a);
    const Bytes other = decode(b);
    // Decoding a again after b must give the same bytes, so nothing that b left in the instance
    // may reach a's pixels.
    EXPECT_EQ(decode(a), first);
    EXPECT_EQ(decode(b), other);
    cancel_instance(inst);
}

TEST(WsqDecode, PixelConversionRoundsHalfUpAndClamps)
{
    // With r_scale 1 and m_shift 0 the sample is the value before the half is added.
    const float samples[] = {-0.4f, -0.6f, 254.6f, 100.4f, 100.5f, 254.4f, -1000.0f, 1e9f};
    // Traced by adding the half and dropping the fraction: 100.4 gives 100, 100.5 gives 101.0 and
    // so 101, 254.4 gives 254.9 and so 254, 254.6 gives 255. The values -0.6, -1000 and 1e9 fall
    // outside 0..255 and clamp to 0 or 255.
    const unsigned char expected[] = {0, 0, 255, 100, 101, 254, 0, 255};
    // Three copies, so that both the many-at-a-time run and the single tail see every case.
    float tiled[24];
    for (int i = 0; i < 24; ++i) {
        tiled[i] = samples[i % 8];
    }
    unsigned char pixels[24] = {};
    // Zero is the success code. The 24 outputs are then compared with the 8 expected values in
    // turn.
    EXPECT_EQ(Wsq::conv_img_2_uchar(pixels, tiled, 24, 1.0f, 0.0f), 0);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(pixels[i], expected[i % 8]) << tiled[i];
    }
    // Scale and shift: 2 * 10 + 50.
    const float s = 10.0f;
    unsigned char p = 0;
    // With a single sample the scale multiplies before the shift is added: 10 * 2 + 50 = 70, not
    // (10 + 50) * 2 = 120.
    EXPECT_EQ(Wsq::conv_img_2_uchar(&p, &s, 1, 2.0f, 50.0f), 0);
    EXPECT_EQ(p, 70);
}

TEST(WsqDecode, PixelConversionRefusesSamplesThatAreNotFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float sample, r_scale, m_shift;
    };
    // A NaN sample, either infinity, and a finite sample that the scale turns into NaN.
    const Case cases[] = {{nan, 1.0f, 0.0f},
                          {inf, 1.0f, 0.0f},
                          {-inf, 1.0f, 0.0f},
                          {0.0f, inf, 0.0f},
                          {1.0f, inf, -inf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        // The bad value sits between finite samples. In the last two cases the sample itself is
        // finite and only sample * r_scale + m_shift is NaN: 0 * inf in one, and 1 * inf plus -inf
        // in the other.
        const float samples[3] = {10.0f, c.sample, 20.0f};
        unsigned char pixels[3] = {1, 2, 3};
        EXPECT_EQ(Wsq::conv_img_2_uchar(pixels, samples, 3, c.r_scale, c.m_shift),
                  WSQ_ERR_NOT_FINITE);
    }
    // Inside a long run (converted many samples at a time): the pixels before the bad sample
    // are written, none after it.
    for (const std::size_t bad : {std::size_t{0}, std::size_t{21}, std::size_t{47}}) {
        SCOPED_TRACE(bad);
        float samples[48];
        unsigned char pixels[48];
        for (std::size_t i = 0; i < 48; ++i) {
            samples[i] = static_cast<float>(i);
            // Pixels start at 200, a value no sample below 48 converts to, so an untouched pixel
            // can be told apart from a written one.
            pixels[i] = 200;
        }
        samples[bad] = nan;
        EXPECT_EQ(Wsq::conv_img_2_uchar(pixels, samples, 48, 1.0f, 0.0f), WSQ_ERR_NOT_FINITE);
        for (std::size_t i = 0; i < 48; ++i) {
            // Sample i converts to pixel i. With bad = 21, pixels 0..20 hold 0..20 and pixels
            // 21..47 must still be 200. With bad = 0 nothing is written, and with bad = 47 only
            // the last pixel stays 200.
            EXPECT_EQ(pixels[i], i < bad ? i : 200u) << i;
        }
    }
}

TEST(WsqGuard, SumsEveryTenthByteWithTwiceItsIndex)
{
    const unsigned char abc[] = {'a', 'b', 'c'};
    // Only index 0 of "abc" is a tenth byte, so the sum is 'a' alone: 97 plus twice index 0.
    EXPECT_EQ(Wsq::wsqCheckSum(abc, 3), 97u);
    const Bytes ones(11, 1);
    // Eleven ones: index 0 gives 1 and index 10 gives 1 + 2 * 10 = 21, for a total of 22.
    EXPECT_EQ(Wsq::wsqCheckSum(ones.data(), 11), 22u);
    EXPECT_EQ(Wsq::wsqCheckSum(abc, 0), 0u);
    // A zero or negative length gives 0, which is the guard of an empty buffer.
    EXPECT_EQ(Wsq::wsqCheckSum(abc, -4), 0u);
}

// ---- Malformed streams, built from the card file fp11 (DHT, SOB, DHT, SOB, SOB layout).

struct MutationCase {
    const char* name;
    // Builds the malformed stream from the unchanged card file. Each captureless lambda in the
    // table converts to this plain function pointer.
    Bytes (*make)(const Bytes& s);
    int code; // 0: any negative code
};

// Lets gtest print a case as its name and expected code. Argument-dependent lookup finds it
// because it shares the namespace with MutationCase.
void PrintTo(const MutationCase& c, std::ostream* os)
{
    *os << c.name << " -> " << c.code;
}

// Returns the offset of the nth segment, counting from 0, whose marker matches. The segments come
// from Segments in stream order.
std::size_t At(const Bytes& s, std::uint16_t marker, int nth = 0)
{
    for (const Segment& seg : Segments(s)) {
        // nth is tested before it drops, so nth = 0 returns the first match and nth = 1 skips one
        // match and returns the second.
        if (seg.marker == marker && nth-- == 0) {
            return seg.start;
        }
    }
    ADD_FAILURE() << "marker not found";
    // 0 is the SOI offset, so a case whose marker is missing then edits the stream's first bytes.
    // The recorded failure still fails the test.
    return 0;
}

// Writes v big-endian at pos in a copy, so 0xFFA7 becomes 0xFF then 0xA7. operator[] does no
// bounds check, so pos + 1 must lie inside the stream.
Bytes SetU16(Bytes s, std::size_t pos, std::uint16_t v)
{
    s[pos] = static_cast<unsigned char>(v >> 8);
    s[pos + 1] = static_cast<unsigned char>(v & 0xFF);
    return s;
}

// Cuts out the first segment with this marker, bytes start up to end. If no segment matches, an
// unchanged copy is returned.
Bytes Remove(const Bytes& s, std::uint16_t marker)
{
    for (const Segment& seg : Segments(s)) {
        if (seg.marker == marker) {
            Bytes r(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(seg.start));
            r.insert(r.end(), s.begin() + static_cast<std::ptrdiff_t>(seg.end), s.end());
            return r;
        }
    }
    return s;
}

// Block 1 cut after its first escape code (a coefficient or zero run that carries 8 or 16 extra
// bits) and padded with 1 bits, so that the extra bits run into the marker after the block.
Bytes EscapeThenMarker(const Bytes& s)
{
    // Byte 4 of both the DHT and the SOB segment is the table id. Block 1 must name the table that
    // this first DHT defines, or the code found below would not be the one it decodes with.
    const std::size_t dht = At(s, 0xFFA6);
    const std::size_t sob = At(s, 0xFFA3);
    if (s[dht + 4] != s[sob + 4]) {
        ADD_FAILURE() << "block 1 does not use the first Huffman table";
        return s;
    }
    // The escape's canonical code in the first table: 16 counts, then the symbols.
    const unsigned char* counts = &s[dht + 5];
    // The 16 counts give how many codes have lengths 1 to 16, and the symbols follow in code
    // order.
    const unsigned char* symbols = counts + 16;
    std::uint32_t next = 0;
    std::uint32_t code = 0;
    int length = 0;
    // Canonical assignment: codes of one length count up by one per symbol, and moving to the next
    // length shifts left. With counts 0, 2 the two symbols get 00 and 01, and length 3 starts at
    // 100.
    for (int len = 1, k = 0; len <= 16 && length == 0; ++len, next <<= 1) {
        for (int i = 0; i < counts[len - 1] && length == 0; ++i, ++k, ++next) {
            // Symbols 101 to 106 are treated as the escapes. The first one met, which has the
            // shortest code, is used and ends both loops.
            if (symbols[k] >= 101 && symbols[k] <= 106) {
                code = next;
                length = len;
            }
        }
    }
    if (length == 0) {
        ADD_FAILURE() << "no escape symbol in the first table";
        return s;
    }
    // The code is left-aligned in whole bytes and the rest filled with 1s. A 5-bit code 10110
    // gives padded 8 and bits 10110111, one byte 0xB7.
    const int padded = (length + 7) / 8 * 8;
    const std::uint32_t bits = (code << (padded - length)) | ((1u << (padded - length)) - 1u);
    // Keeps everything through block 1's table id byte: 2 marker bytes, 2 length bytes and 1 id
    // byte.
    Bytes r(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(sob) + 5); // SOB, length, table id
    for (int shift = padded - 8; shift >= 0; shift -= 8) {
        r.push_back(static_cast<unsigned char>(bits >> shift));
        // An 0xFF inside coded data is followed by 0x00 so that it is not read as a marker.
        if (r.back() == 0xFF) {
            r.push_back(0x00);
        }
    }
    // Resumes at the end of block 1's segment, which drops the rest of its coded data. The next
    // marker then follows the padding bits directly.
    for (const Segment& seg : Segments(s)) {
        if (seg.start == sob) {
            r.insert(r.end(), s.begin() + static_cast<std::ptrdiff_t>(seg.end), s.end());
        }
    }
    return r;
}

// Offsets count from the segment's marker, so +2 is its 16-bit length field. A code of 0 accepts
// any negative result except the size query.
const MutationCase kMutations[] = {
    {"no_soi", [](const Bytes& s) { return SetU16(s, 0, 0xFFA1); }, WSQ_ERR_NO_SOI},
    {"drt_before_sof", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA4), 0xFFA7); },
     WSQ_ERR_BEFORE_SOF},
    {"eoi_before_sof", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA5), 0xFFA1); },
     WSQ_ERR_BEFORE_SOF},
    {"drt_before_block", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA6), 0xFFA7); },
     WSQ_ERR_BEFORE_BLOCK},
    {"sof_after_first_block", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA6, 1), 0xFFA2); },
     WSQ_ERR_BETWEEN_BLOCKS},
    {"unknown_marker_between_blocks",
     [](const Bytes& s) { return SetU16(s, At(s, 0xFFA3, 2), 0xFF17); }, WSQ_ERR_BETWEEN_BLOCKS},
    {"com_length_0", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA8) + 2, 0); },
     WSQ_ERR_SEGMENT_LENGTH},
    {"com_length_past_end", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA8) + 2, 0xFFFF); }, 0},
    {"dht_length_2", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA6) + 2, 2); }, -2},
    {"dht_length_short_of_its_table",
     [](const Bytes& s) { return SetU16(s, At(s, 0xFFA6) + 2, 20); }, -2},
    {"dht_counts_above_257",
     [](const Bytes& s) {
         Bytes r = s;
         for (int i = 0; i < 16; ++i) {
             // Setting all 16 counts to 17 declares 16 * 17 = 272 codes, which is above 257.
             r[At(s, 0xFFA6) + 5 + i] = 17;
         }
         return r;
     },
     WSQ_ERR_HUFF_COUNTS},
    {"dht_id_8",
     [](const Bytes& s) {
         Bytes r = s;
         r[At(s, 0xFFA6) + 4] = 8;
         return r;
     },
     WSQ_ERR_HUFF_ID},
    {"sob_names_undefined_table",
     [](const Bytes& s) {
         Bytes r = s;
         // No DHT segment of fp11 defines table 5, so block 1 names a table it cannot use.
         r[At(s, 0xFFA3) + 4] = 5;
         return r;
     },
     WSQ_ERR_NO_HUFF_TABLE},
    {"sob_names_table_9",
     [](const Bytes& s) {
         Bytes r = s;
         r[At(s, 0xFFA3) + 4] = 9;
         return r;
     },
     WSQ_ERR_NO_HUFF_TABLE},
    {"dtt_even_length",
     [](const Bytes& s) {
         Bytes r = s;
         // Byte 4 of DTT is the first filter's tap count, and 8 is even.
         r[At(s, 0xFFA4) + 4] = 8;
         return r;
     },
     WSQ_ERR_FILTER_LENGTH},
    {"dtt_length_0",
     [](const Bytes& s) {
         Bytes r = s;
         // Byte 5 is the second filter's tap count, set to 0.
         r[At(s, 0xFFA4) + 5] = 0;
         return r;
     },
     WSQ_ERR_FILTER_LENGTH},
    {"dtt_long_filter_reads_past_end",
     [](const Bytes& s) {
         Bytes r = s;
         // A 255-tap filter needs far more coefficient bytes than fp11's table holds, so reading
         // them runs past the segment.
         r[At(s, 0xFFA4) + 4] = 255;
         return r;
     },
     0},
    {"width_0", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA2) + 8, 0); }, WSQ_ERR_GEOMETRY},
    {"height_0", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA2) + 6, 0); }, WSQ_ERR_GEOMETRY},
    {"width_64", [](const Bytes& s) { return SetU16(s, At(s, 0xFFA2) + 8, 64); }, WSQ_ERR_GEOMETRY},
    {"huge_sides",
     [](const Bytes& s) {
         // Height sits at SOF + 6 and width at SOF + 8. Both are set to 65535, the largest 16-bit
         // side.
         return SetU16(SetU16(s, At(s, 0xFFA2) + 6, 0xFFFF), At(s, 0xFFA2) + 8, 0xFFFF);
     },
     WSQ_ERR_GEOMETRY},
    {"no_dqt", [](const Bytes& s) { return Remove(s, 0xFFA5); }, WSQ_ERR_NO_DQT},
    {"no_dtt", [](const Bytes& s) { return Remove(s, 0xFFA4); }, WSQ_ERR_NO_LOWPASS},
    {"no_eoi", [](const Bytes& s) { return Bytes(s.begin(), s.end() - 2); }, WSQ_ERR_END_BYTE},
    {"marker_inside_escape_bits", EscapeThenMarker, WSQ_ERR_MARKER_IN_BITS},
    {"dtt_huge_taps_overflow_the_reconstruction",
     [](const Bytes& s) { return wsqtest::HugeTransformTaps(s); }, WSQ_ERR_NOT_FINITE},
    {"coefficients_beyond_the_image",
     [](const Bytes& s) {
         // A quarter of the height: the blocks carry more coefficients than it has.
         return SetU16(s, At(s, 0xFFA2) + 6, 250);
     },
     0},
};

class WsqMutation : public ::testing::TestWithParam<MutationCase> {};

TEST_P(WsqMutation, GivesANegativeCode)
{
    const Bytes s = zftest::ReadFile(zftest::TestData("wsq/fp11.wsq"));
    ASSERT_FALSE(s.empty());
    const Bytes bad = GetParam().make(s);
    Bytes pixels;
    int w = 0;
    int h = 0;
    const int rc = Decode(bad, &pixels, &w, &h);
    // A nonzero code must match exactly. Otherwise any negative result counts except
    // WSQ_SIZE_QUERY, which would mean the mutated stream was only sized and never decoded.
    if (GetParam().code != 0) {
        EXPECT_EQ(rc, GetParam().code);
    } else {
        EXPECT_LT(rc, 0);
        EXPECT_NE(rc, WSQ_SIZE_QUERY);
    }
}

// Each case becomes its own test named after MutationCase::name, so the names must stay unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Wsq, WsqMutation, ::testing::ValuesIn(kMutations),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WsqDecode, StreamCutAnywhereFailsWithAnEndOfStreamCode)
{
    const Bytes s = zftest::ReadFile(zftest::TestData("wsq/fp11.wsq"));
    int cuts = 0;
    for (const Segment& seg : Segments(s)) {
        for (std::size_t cut :
             {seg.start, seg.start + 1, seg.start + 3, seg.start + 5, (seg.start + seg.end) / 2}) {
            // A cut at or past the end would keep the whole stream, which decodes without error.
            if (cut == 0 || cut >= s.size()) { // an empty vector may have no data pointer
                continue;
            }
            SCOPED_TRACE(cut);
            const Bytes part(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(cut));
            Bytes pixels;
            int w = 0;
            int h = 0;
            const int rc = Decode(part, &pixels, &w, &h);
            // Every prefix lacks the EOI, so only the two end-of-stream codes are accepted, never
            // a table or geometry code.
            EXPECT_TRUE(rc == WSQ_ERR_END_BYTE || rc == WSQ_ERR_END_BYTES) << rc;
            ++cuts;
        }
    }
    // Skipped cuts do not count, while repeated ones do. More than 40 shows that most segments
    // contributed their cuts.
    EXPECT_GT(cuts, 40);
}

TEST(WsqDecode, RandomlyDamagedStreamsNeverCrash)
{
    const Bytes s = zftest::ReadFile(zftest::TestData("wsq/fp11.wsq"));
    // The fixed seed gives the same 60 damaged streams on every run.
    std::uint32_t x = 2463534242u; // xorshift32, fixed seed
    auto next = [&x]() { return zftest::XorShift32(x); };
    int runs = 0;
    for (int i = 0; i < 60; ++i) {
        Bytes bad = s;
        // 1 to 4 overwritten bytes per stream.
        const int hits = 1 + static_cast<int>(next() % 4);
        for (int k = 0; k < hits; ++k) {
            // Half of the damage goes to the first 800 bytes, where the tables are.
            const std::size_t pos = (next() % 2 == 0) ? next() % 800 : next() % s.size();
            bad[pos] = static_cast<unsigned char>(next());
        }
        Bytes pixels;
        int w = 0;
        int h = 0;
        // Any code will do: the property is the absence of a sanitizer report.
        static_cast<void>(Decode(bad, &pixels, &w, &h));
        ++runs;
    }
    // Reaching 60 shows every decode returned, whatever its code.
    EXPECT_EQ(runs, 60);
}

// The longest filters a transform table can hold (255 taps), here the stream's own filters padded
// with zero taps, reach far past the ends of the shortest lines of a 65 x 65 image; the
// extension must stay inside the lines and the zero taps must change nothing.
TEST(WsqDecode, LongestTransformFiltersStayInsideTheLines)
{
    // A 65 x 65 gradient is encoded at rate -2.0 and decoded once as the baseline for the widened
    // table.
    const int n = 65;
    Bytes img(static_cast<std::size_t>(n) * n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            img[static_cast<std::size_t>(y) * n + x] =
                static_cast<unsigned char>((x * 9 + y * 5) % 200);
        }
    }
    int rc = 0;
    const Bytes s = wsqtest::Encode(img, n, n, -2.0f, &rc);
    ASSERT_GT(rc, 0);
    Bytes plain;
    int w = 0;
    int h = 0;
    ASSERT_GE(Decode(s, &plain, &w, &h), 0);

    const std::size_t dtt = At(s, 0xFFA4);
    const std::size_t body = dtt + 6; // first coefficient: 5 of the low-pass group, then 4
    // The new DTT holds the marker, a length filled in below, and both tap counts set to 255.
    Bytes table = {0xFF, 0xA4, 0, 0, 255, 255};
    for (int group = 0; group < 2; ++group) {
        const int given = group == 0 ? 5 : 4;
        // The second filter's coefficients follow the first filter's five, at 6 bytes each.
        const std::size_t from = body + (group == 0 ? 0 : 5 * 6);
        table.insert(table.end(), s.begin() + static_cast<std::ptrdiff_t>(from),
                     s.begin() + static_cast<std::ptrdiff_t>(from + 6 * given));
        // 255 taps store 128 coefficients, so each group is padded with zero coefficients up to
        // 128.
        table.insert(table.end(), static_cast<std::size_t>(6 * (128 - given)), 0);
    }
    // The table is 6 + 2 * 128 * 6 = 1542 bytes. The length field leaves out the 2 marker bytes,
    // giving 1540, which is 0x06 then 0x04.
    const std::size_t len = table.size() - 2;
    table[2] = static_cast<unsigned char>(len >> 8);
    table[3] = static_cast<unsigned char>(len & 0xFF);
    Bytes wide(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(dtt));
    wide.insert(wide.end(), table.begin(), table.end());
    // The old DTT is 60 bytes, 6 of header and 9 coefficients of 6, so dtt + 60 is the next
    // segment.
    wide.insert(wide.end(), s.begin() + static_cast<std::ptrdiff_t>(dtt + 60), s.end());
    Bytes out;
    ASSERT_GE(Decode(wide, &out, &w, &h), 0);
    // Zero taps add nothing, so the pixels must equal the plain decode exactly.
    EXPECT_EQ(out, plain);
}

} // namespace
