// The encoder: the stream it writes (comment segment, byte sum, shared DHT segment), its checks,
// its bounded output, the streams of two card prints pinned by digests, and round trips through the
// decoder on synthetic and real prints.

#include "tests/support/data_path.h"
#include "tests/support/emulation.h"
#include "tests/support/sha256.h"
#include "tests/wsq/wsq_test_util.h"
#include "wsq/Wsq.h"
#include "tests/support/test_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using wsqtest::Bytes;
using wsqtest::Decode;
using wsqtest::Encode;
using wsqtest::Segment;
using wsqtest::Segments;

// Two plane waves of periods 10 and 15 pixels in different directions.
Bytes Grating(int w, int h)
{
    Bytes img(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = 128.0 + 60.0 * std::sin(0.6283 * (x * 0.955 + y * 0.296)) +
                             30.0 * std::sin(0.4189 * (x * 0.362 + y * 0.932));
            img[static_cast<std::size_t>(y) * w + x] = static_cast<unsigned char>(v);
        }
    }
    return img;
}

double Psnr(const Bytes& a, const Bytes& b)
{
    double se = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    return se == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * a.size() / se);
}

// The layout rules every written stream keeps.
void ExpectStreamRules(const Bytes& s, int w, int h)
{
    ASSERT_GT(s.size(), 40u);
    const unsigned char head[] = {0xFF, 0xA0, 0xFF, 0xA8, 0x00, 0x0D, 'z', 'e',
                                  'l',  'v',  'a',  'n',  ' ',  'w',  's', 'q'};
    EXPECT_EQ(std::memcmp(s.data(), head, sizeof head), 0);
    EXPECT_EQ(s[s.size() - 2], 0xFF);
    EXPECT_EQ(s[s.size() - 1], 0xA1);
    unsigned sum = 0;
    for (unsigned char b : s) {
        sum += b;
    }
    EXPECT_EQ(sum % 256, 0u);
    // Segment order: SOI COM DTT DQT SOF DHT SOB SOB SOB EOI, with fixed lengths.
    const std::vector<Segment> seg = Segments(s);
    const std::uint16_t order[] = {0xFFA0, 0xFFA8, 0xFFA4, 0xFFA5, 0xFFA2,
                                   0xFFA6, 0xFFA3, 0xFFA3, 0xFFA3, 0xFFA1};
    ASSERT_EQ(seg.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(seg[i].marker, order[i]) << i;
    }
    EXPECT_EQ(seg[1].end - seg[1].start, 15u);
    EXPECT_EQ(seg[2].end - seg[2].start, 60u);
    EXPECT_EQ(seg[3].end - seg[3].start, 391u);
    EXPECT_EQ(seg[4].end - seg[4].start, 19u);
    const std::size_t sof = seg[4].start;
    EXPECT_EQ((s[sof + 6] << 8) | s[sof + 7], h);
    EXPECT_EQ((s[sof + 8] << 8) | s[sof + 9], w);
    // One DHT length field covers table 0 and table 1: after table 0 comes id byte 1.
    const std::size_t dht = seg[5].start;
    int c0 = 0;
    for (int i = 0; i < 16; ++i) {
        c0 += s[dht + 5 + i];
    }
    EXPECT_EQ(s[dht + 4], 0);
    EXPECT_EQ(s[dht + 21 + c0], 1);
    EXPECT_EQ(s[seg[6].start + 4], 0);
    EXPECT_EQ(s[seg[7].start + 4], 1);
    EXPECT_EQ(s[seg[8].start + 4], 1);
}

TEST(WsqEncode, GratingRoundTripKeepsTheStreamRules)
{
    const int w = 300;
    const int h = 277;
    const Bytes img = Grating(w, h);
    int rc = 0;
    const Bytes s = Encode(img, w, h, -2.0f, &rc);
    ASSERT_GT(rc, 0);
    ExpectStreamRules(s, w, h);
    Bytes back;
    int dw = 0;
    int dh = 0;
    EXPECT_EQ(Decode(s, &back, &dw, &dh), WSQ_SOFTWARE_ID);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_GT(Psnr(img, back), 50.0);
}

// A rate far above what the image needs makes the bins so narrow that coefficients pass 16
// bits: the encoder refuses instead of writing wrapped coefficients.
TEST(WsqEncode, CoefficientsBeyondSixteenBitsAreRefused)
{
    int rc = 0;
    const Bytes s = Encode(Grating(300, 277), 300, 277, -4.0f, &rc);
    EXPECT_EQ(rc, WSQ_ERR_COEFF_RANGE);
    EXPECT_TRUE(s.empty());
}

TEST(WsqEncode, ConstantImageRoundTrips)
{
    for (int v : {0, 77, 255}) {
        SCOPED_TRACE(v);
        const Bytes img(100 * 90, static_cast<unsigned char>(v));
        int rc = 0;
        const Bytes s = Encode(img, 100, 90, -0.75f, &rc);
        ASSERT_GT(rc, 0);
        ExpectStreamRules(s, 100, 90);
        Bytes back;
        int w = 0;
        int h = 0;
        ASSERT_GE(Decode(s, &back, &w, &h), 0);
        EXPECT_EQ(back, img);
    }
}

TEST(WsqEncode, ChecksComeInOrderRateNullGeometryGuard)
{
    void* inst = init_instance();
    ASSERT_NE(inst, nullptr);
    Bytes img = Grating(80, 70);
    Bytes out(img.size());
    const int guard = static_cast<int>(Wsq::wsqCheckSum(img.data(), 80 * 70));
    EXPECT_EQ(wsq_encode(inst, img.data(), out.data(), 80, 70, 0.0f, guard + 1), WSQ_ERR_RATE);
    EXPECT_EQ(wsq_encode(inst, nullptr, out.data(), 80, 70, 15.0f, guard), WSQ_NO_STREAM);
    EXPECT_EQ(wsq_encode(inst, img.data(), nullptr, 80, 70, 15.0f, guard), WSQ_NO_STREAM);
    EXPECT_EQ(wsq_encode(inst, img.data(), out.data(), 64, 70, 15.0f, guard), WSQ_ERR_GEOMETRY);
    EXPECT_EQ(wsq_encode(inst, img.data(), out.data(), 80, 0, 15.0f, guard), WSQ_ERR_GEOMETRY);
    EXPECT_EQ(wsq_encode(inst, img.data(), out.data(), -80, -70, 15.0f, guard), WSQ_ERR_GEOMETRY);
    EXPECT_EQ(wsq_encode(inst, img.data(), out.data(), 65535, 65535, 15.0f, guard),
              WSQ_ERR_GEOMETRY);
    EXPECT_EQ(wsq_encode(inst, img.data(), out.data(), 80, 70, 15.0f, guard + 1), WSQ_ERR_GUARD);
    EXPECT_GT(wsq_encode(inst, img.data(), out.data(), 80, 70, 15.0f, guard), 0);
    EXPECT_EQ(wsq_encode(nullptr, img.data(), out.data(), 80, 70, 15.0f, guard), WSQ_NO_STREAM);
    cancel_instance(inst);
}

// Noise at a high bit rate would need more than width x height bytes: every attempt stops at
// that bound and the encoder fails with a capacity code, leaving the bytes beyond untouched.
TEST(WsqEncode, OutputNeverPassesWidthTimesHeight)
{
    const int w = 96;
    const int h = 80;
    Bytes img(static_cast<std::size_t>(w) * h);
    std::uint32_t x = 88172645u;
    for (unsigned char& p : img) {
        zftest::XorShift32(x);
        p = static_cast<unsigned char>(x);
    }
    const std::size_t n = img.size();
    Bytes out(n + 64, 0xEE);
    void* inst = init_instance();
    const int guard = static_cast<int>(Wsq::wsqCheckSum(img.data(), static_cast<std::int64_t>(n)));
    const int rc = wsq_encode(inst, img.data(), out.data(), w, h, -8.0f, guard);
    cancel_instance(inst);
    EXPECT_TRUE(rc == WSQ_ERR_OUT_BYTE || rc == WSQ_ERR_OUT_BLOCK) << rc;
    for (std::size_t i = n; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0xEE) << i;
    }
}

// Very low bit rates make bins too wide for the stream; the encoder raises the rate and either
// succeeds or reports the width code.
TEST(WsqEncode, TinyBitRateIsRaisedOrRefused)
{
    const Bytes img = Grating(128, 128);
    int rc = 0;
    const Bytes s = Encode(img, 128, 128, -1e-6f, &rc);
    if (rc > 0) {
        ExpectStreamRules(s, 128, 128);
    } else {
        EXPECT_TRUE(rc == WSQ_ERR_BIN_WIDTH || rc == WSQ_ERR_ZERO_BIN_WIDTH) << rc;
    }
}

// ---- Decoder rules checked on streams of the encoder.

Bytes Splice(const Bytes& s, std::size_t at, const Bytes& insert, std::size_t drop = 0)
{
    Bytes r(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at));
    r.insert(r.end(), insert.begin(), insert.end());
    r.insert(r.end(), s.begin() + static_cast<std::ptrdiff_t>(at + drop), s.end());
    return r;
}

TEST(WsqDecodeRules, TablesCommentsAndEarlyEnd)
{
    const int w = 120;
    const int h = 100;
    const Bytes s = Encode(Grating(w, h), w, h, -1.5f);
    ASSERT_FALSE(s.empty());
    const std::vector<Segment> seg = Segments(s);
    Bytes plain;
    int dw = 0;
    int dh = 0;
    ASSERT_GE(Decode(s, &plain, &dw, &dh), 0);
    const Bytes comment = {0xFF, 0xA8, 0x00, 0x05, 'a', 'b', 'c'};

    // Comments after the third block and between blocks 1 and 2 are read and dropped.
    Bytes out;
    EXPECT_GE(Decode(Splice(s, seg[9].start, comment), &out, &dw, &dh), 0);
    EXPECT_EQ(out, plain);
    EXPECT_GE(Decode(Splice(s, seg[7].start, comment), &out, &dw, &dh), 0);
    EXPECT_EQ(out, plain);

    // A second DHT segment that defines table 0 again replaces it.
    const std::size_t dht = seg[5].start;
    int c0 = 0;
    for (int i = 0; i < 16; ++i) {
        c0 += s[dht + 5 + i];
    }
    Bytes table0 = {0xFF, 0xA6, 0x00, static_cast<unsigned char>(19 + c0)};
    table0.insert(table0.end(), s.begin() + static_cast<std::ptrdiff_t>(dht + 4),
                  s.begin() + static_cast<std::ptrdiff_t>(dht + 21 + c0));
    EXPECT_GE(Decode(Splice(s, seg[6].start, table0), &out, &dw, &dh), 0);
    EXPECT_EQ(out, plain);

    // One DHT segment that defines table 0 twice is refused.
    Bytes twice = s;
    twice[dht + 21 + c0] = 0;
    EXPECT_EQ(Decode(twice, &out, &dw, &dh), WSQ_ERR_HUFF_TABLE);

    // Blocks that end early (EOI inside block 3) leave the missing coefficients 0.
    std::size_t cut = (seg[8].start + seg[8].end) / 2;
    while (s[cut - 1] == 0xFF) {
        --cut;
    }
    const Bytes early =
        Splice(Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(cut)), cut, {0xFF, 0xA1});
    EXPECT_GE(Decode(early, &out, &dw, &dh), 0);
    EXPECT_NE(out, plain);
    // Also on an instance that has just decoded the whole stream, whose buffers then hold
    // exactly the coefficients that the shortened stream lacks.
    void* inst = init_instance();
    ASSERT_NE(inst, nullptr);
    Bytes reused;
    EXPECT_GE(wsqtest::DecodeOn(inst, s, &reused, &dw, &dh), 0);
    EXPECT_GE(wsqtest::DecodeOn(inst, early, &reused, &dw, &dh), 0);
    cancel_instance(inst);
    EXPECT_EQ(reused, out);

    // Bytes after EOI are never read.
    Bytes tail = s;
    tail.insert(tail.end(), {0xFF, 0xA2, 0x12});
    EXPECT_GE(Decode(tail, &out, &dw, &dh), 0);
    EXPECT_EQ(out, plain);
}

// The streams written for the decoded single finger and slap of the NIST card, at 0.75 and
// 2.25 bits per pixel and at a compression ratio of 15, are pinned byte for byte (under
// emulation the single finger's only).
TEST(WsqEncode, CardPrintStreamsArePinned)
{
    struct Pinned {
        const char* file;
        float rate;
        const char* sha256;
    };
    const Pinned kPinned[] = {
        {"wsq/fp01.wsq", -0.75f,
         "c64e3fc0857c82c10097a7a96184aba265132ed4806c5215ced6c4e375cd7f60"},
        {"wsq/fp01.wsq", -2.25f,
         "fe9af9942a8101be332559bbc22a73db71f9dc366c3db532662b8684bf78faec"},
        {"wsq/fp01.wsq", 15.0f, "12514b5ffab4b6c82f7186086fdc5245a6fcdd0d260e1458113dbe050a4a9e84"},
        {"wsq/fp13.wsq", -0.75f,
         "07438fc1e910a7eb4e25a3e75155eb06ab988c58898bc0e356273692aa052faa"},
        {"wsq/fp13.wsq", -2.25f,
         "36e0aedf6d866dae29a3140a11bad40cf0f6a135fc75a60298262f7abbf30ca2"},
        {"wsq/fp13.wsq", 15.0f, "9bffeb5ec3d794896b3c210498e71d400b628b96f7aeac7685a01548bf31633a"},
    };
    const int rows = zftest::InputSize(6, 3);
    for (int row = 0; row < rows; ++row) {
        const Pinned& p = kPinned[row];
        SCOPED_TRACE(testing::Message() << p.file << " at " << p.rate);
        Bytes img;
        int w = 0;
        int h = 0;
        ASSERT_GE(Decode(zftest::ReadFile(zftest::TestData(p.file)), &img, &w, &h), 0);
        int rc = 0;
        const Bytes s = Encode(img, w, h, p.rate, &rc);
        ASSERT_GT(rc, 0);
        EXPECT_EQ(zftest::Sha256Hex(s.data(), s.size()), p.sha256);
    }
}

// Ten real prints at 0.75 bit per pixel: mean PSNR of at least 31 dB.
TEST(WsqEncode, RealPrintsAtThreeQuartersOfABitPerPixel)
{
    double psnrSum = 0.0;
    double bppSum = 0.0;
    int images = 0;
    for (int finger = 101; finger <= 110; ++finger) {
        const std::string path =
            zftest::SharedData("fingerprints/fvc2002_db1_b/" + std::to_string(finger) + "_1.pgm");
        if (path.empty()) {
            GTEST_SKIP() << "shared fingerprint images not found (set ZF_DATA)";
        }
        SCOPED_TRACE(path);
        Bytes img;
        int w = 0;
        int h = 0;
        ASSERT_TRUE(zftest::ReadPgm(path, img, w, h));
        int rc = 0;
        const Bytes s = Encode(img, w, h, -0.75f, &rc);
        ASSERT_GT(rc, 0);
        ExpectStreamRules(s, w, h);
        Bytes back;
        int dw = 0;
        int dh = 0;
        ASSERT_EQ(Decode(s, &back, &dw, &dh), WSQ_SOFTWARE_ID);
        psnrSum += Psnr(img, back);
        bppSum += 8.0 * static_cast<double>(s.size()) / static_cast<double>(img.size());
        ++images;
    }
    ASSERT_EQ(images, 10);
    RecordProperty("mean_psnr_db", std::to_string(psnrSum / images));
    RecordProperty("mean_bpp", std::to_string(bppSum / images));
    EXPECT_GE(psnrSum / images, 31.0);
    EXPECT_LE(bppSum / images, 0.75);
}

} // namespace
