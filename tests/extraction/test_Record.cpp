// Record writer: engine state filled directly gives byte for byte the record that the test
// writer builds from the same content, which the reader decodes back (points, links, mask);
// empty lists; and refusals instead of overruns (tiny pyramid, oversized or missing sections,
// coordinates the head cannot describe).

#include "extraction/engine/Codex.h"
#include "extraction/engine/Layers.h"
#include "extraction/engine/codes.h"
#include "records/Unwrap.h"
#include "tests/support/template_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace wizard73;
using zftest::Bytes;
using zftest::RecordPlan;

// Stage number that EngineFor stores in m_stage; by the helper's own comment, the content it fills
// is what stages 8 to 22 would leave.
constexpr int FINAL_STAGE = 22;

// An engine whose pyramid and lists hold plan's content, as stages 8 to 22 would leave it.
std::unique_ptr<Codex> EngineFor(const RecordPlan& plan)
{
    auto e = std::make_unique<Codex>();
    e->Reset();
    e->SetMap(pyr[2]);
    // Geometry is set before NewDoc, and the tiny-pyramid refusal below repeats the same pair so
    // that the layers shrink with the new size.
    e->SetGeo(plan.sizeX, plan.sizeY);
    e->NewDoc();
    e->m_stage = FINAL_STAGE;
    e->m_finger = plan.finger;
    e->m_imgppi = plan.imgppi;
    e->m_tplppi = plan.tplppi;
    e->m_qualit = plan.quality;
    // Stored without TF_DENSITY_BIAS and narrowed to a byte; the reader test expects densit to
    // return plan.density, so the writer must add the bias back.
    e->m_densit = static_cast<unsigned char>(plan.density - TF_DENSITY_BIAS);
    e->m_immask = plan.immask;
    e->m_kind = plan.kind;
    e->m_passxy = plan.passxy;
    e->m_passan = plan.passan;
    e->m_linkno = plan.linkno;
    // SSign{} zeroes every field; only the six that the plan carries are copied over, so the
    // remaining fields stay zero in both the engine and the reference record.
    auto toSign = [](const zftest::PointPlan& p) {
        SSign s{};
        s.x = p.x;
        s.y = p.y;
        s.type = p.type;
        s.level = p.level;
        s.quality = p.quality;
        s.angle = p.angle;
        return s;
    };
    // Singular points go into the m_sign array, and m_singular holds their count as an int.
    e->m_singular = static_cast<int>(plan.singular.size());
    for (std::size_t k = 0; k < plan.singular.size(); ++k) {
        e->m_sign[k] = toSign(plan.singular[k]);
    }
    // Minutiae live as raw bytes in layer LY_MINUTIAE at level 1, so each SSign is copied in with
    // memcpy, and m_minutiae is set after the copy as a 16-bit count.
    SSign* list = reinterpret_cast<SSign*>(e->GetLay(LY_MINUTIAE, 1));
    for (std::size_t k = 0; k < plan.minutiae.size(); ++k) {
        const SSign s = toSign(plan.minutiae[k]);
        std::memcpy(list + k, &s, sizeof s);
    }
    e->m_minutiae = static_cast<std::uint16_t>(plan.minutiae.size());
    // The sections of stages 21 and 22, in their layers.
    const zftest::Sections s = zftest::EncodeSections(plan);
    struct Target {
        int section, id, level;
    };
    // Each section goes to its own layer id and pyramid level: ABAC to 180 and AREA to 182 at
    // level 3, NEST to 179 at level 1.
    for (const Target& t :
         {Target{TF_ABAC, 180, 3}, Target{TF_AREA, 182, 3}, Target{TF_NEST, 179, 1}}) {
        const Bytes& b = s[static_cast<std::size_t>(t.section)];
        // An empty section copies nothing, but its size of zero is still recorded below so that
        // the writer emits a head-only section.
        if (!b.empty()) {
            std::memcpy(e->GetLay(t.id, t.level), b.data(), b.size());
        }
        e->m_section[t.section] = static_cast<std::uint32_t>(b.size());
    }
    return e;
}

// GetSize then ExGold into a buffer of exactly the announced length.
Bytes Write(Codex& e)
{
    int size = 0;
    // GetSize must come first: it announces the length, and ExGold then writes into a buffer of
    // exactly that length.
    e.GetSize(size);
    // The fill value 0xEE makes any byte that ExGold leaves unwritten show up in the byte
    // comparison against the reference.
    Bytes out(static_cast<std::size_t>(size), 0xEE);
    e.ExGold(out.data());
    return out;
}

// A pyramid side for which level 3 holds plan's area mask.
RecordPlan EmptyPlan()
{
    RecordPlan plan;
    plan.area.w = 32;
    plan.area.h = 40;
    // One zero entry per cell of the 32 x 40 mask, so no cell is marked outside.
    plan.area.outside.assign(32 * 40, 0);
    return plan;
}

TEST(RecordWriter, WritesTheSameBytesAsTheReferenceEncoder)
{
    const RecordPlan plan = zftest::SampleRecord();
    auto e = EngineFor(plan);
    const Bytes written = Write(*e);
    EXPECT_EQ(written, zftest::BuildRecord(plan));
    // VerMod takes a non-const pointer, hence the const_cast; it must accept the record just
    // written.
    EXPECT_TRUE(e->VerMod(const_cast<unsigned char*>(written.data())));
}

TEST(RecordWriter, RecordDecodesBackThroughTheReader)
{
    const RecordPlan plan = zftest::SampleRecord();
    auto e = EngineFor(plan);
    const Bytes rec = Write(*e);
    ESK::Unwrap* r = ESK::Unwrap::create();
    ASSERT_NE(r, nullptr);
    // The access code is given before verify and defend, which must both succeed before any field
    // is decoded.
    r->versor(ESK::ESK_ACCESS_CODE);
    ASSERT_TRUE(r->verify(rec.data()));
    ASSERT_TRUE(r->defend(rec.data()));
    // Output buffers that the reader fills; 300 entries must hold every point of the sample
    // record.
    std::vector<ESK::Sign> points(300);
    std::vector<ESK::Link> links(300);
    // idnova gives the point count; denova and denest must each report the same count, and denest
    // reads the points that denova decoded.
    const unsigned n = r->idnova(rec.data());
    EXPECT_EQ(n, plan.minutiae.size());
    EXPECT_EQ(r->denova(points.data(), rec.data()), n);
    EXPECT_EQ(r->denest(links.data(), points.data(), static_cast<unsigned short>(n), rec.data()),
              n);
    for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        // x and y are copied into ints because EXPECT_EQ takes references, which cannot bind to
        // packed fields.
        const ESK::Sign p = points[k]; // packed fields are compared by value
        const int x = p.x;
        const int y = p.y;
        EXPECT_EQ(x, plan.minutiae[k].x);
        EXPECT_EQ(y, plan.minutiae[k].y);
        EXPECT_EQ(p.type, plan.minutiae[k].type);
        EXPECT_EQ(p.quality, plan.minutiae[k].quality);
    }
    // demain decodes the singular points into the same buffer and returns their count.
    EXPECT_EQ(r->demain(points.data(), rec.data()), plan.singular.size());
    EXPECT_EQ(r->size_x(rec.data()), plan.sizeX);
    EXPECT_EQ(r->size_y(rec.data()), plan.sizeY);
    EXPECT_EQ(r->densit(rec.data()), plan.density);
    ESK::Unwrap::cancel(r);
}

TEST(RecordWriter, EmptyListsGiveHeadOnlySections)
{
    RecordPlan plan = EmptyPlan();
    auto e = EngineFor(plan);
    const Bytes rec = Write(*e);
    EXPECT_EQ(rec, zftest::BuildRecord(plan));
    const int area = static_cast<int>(zftest::EncodeArea(plan.area).size());
    // With empty lists, the main and NOVA sections keep only a 4-byte head, ABAC is 0 bytes and
    // NEST is 3 bytes.
    EXPECT_EQ(rec[TF_MAIN_LEN], 4);
    EXPECT_EQ(TfRead16(rec.data() + TF_NOVA_LEN), 4);
    EXPECT_EQ(TfRead16(rec.data() + TF_ABAC_LEN), 0);
    EXPECT_EQ(TfRead32(rec.data() + TF_NEST_LEN), 3u);
    // The total length at offset 0 adds the fixed 67, the two 4-byte heads, the encoded area, the
    // 3-byte nest and a final 4; with an area of A bytes that comes to 82 + A.
    EXPECT_EQ(TfRead32(rec.data()), static_cast<std::uint32_t>(67 + 4 + 4 + area + 3 + 4));
}

TEST(RecordWriter, LevelWidthIsZeroWhenEveryLevelIsZero)
{
    const SSign points[2] = {{100, 200, 2, 0, 30, 10, 0, 0}, {300, 50, 8, 0, 30, 10, 0, 0}};
    unsigned widths[TF_POINT_FIELD_COUNT] = {0, 0, 5, 7, 6, 8, 0, 0};
    unsigned char out[64] = {};
    // EnFeat fills in the widths it derives: x needs 9 bits because 256 ≤ 300 < 512, and y needs 8
    // bits because 200 < 256.
    const int n = Codex::EnFeat(out, sizeof out, points, 2, widths);
    EXPECT_EQ(widths[TF_FIELD_LEVEL], 0u);
    EXPECT_EQ(widths[TF_FIELD_X], 9u);
    EXPECT_EQ(widths[TF_FIELD_Y], 8u);
    EXPECT_EQ(out[1] >> 4, 0); // nibble 3 of the head
    // A 32-bit head plus two points of 9+8+5+0+6+8 = 36 bits gives 104 bits; adding 7 before
    // dividing rounds up to 13 bytes.
    EXPECT_EQ(n, (32 + 2 * (9 + 8 + 5 + 0 + 6 + 8) + 7) / 8);
}

// State that must be refused: the record would overrun a layer or lie about a section.
struct RefusalCase {
    const char* name;
    void (*damage)(Codex& e);
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"nest_larger_than_its_layer", [](Codex& e) { e.m_section[TF_NEST] = e.m_level[1].size + 1; }},
    {"area_size_without_its_layer",
     [](Codex& e) {
         // The size claims 10 bytes of area while the layer that should hold them is gone.
         e.DelLay(LY_AREA, 3);
         e.m_section[TF_AREA] = 10;
     }},
    {"negative_coordinate",
     [](Codex& e) {
         e.m_sign[0].x = -1; // its bit length would not fit the head's nibble
     }},
    {"sixteen_points_on_a_tiny_pyramid",
     [](Codex& e) {
         // 64 x 64 pixels: level 3 has 64 bytes, less than 16 points need.
         e.SetGeo(64, 64);
         // After the new geometry, the other sections and minutiae are cleared so that only the 16
         // singular points ask for room; their coordinates stay inside 64 x 64, so the refusal
         // comes from room, not range.
         e.NewDoc();
         e.m_section[TF_ABAC] = e.m_section[TF_AREA] = e.m_section[TF_NEST] = 0;
         e.m_minutiae = 0;
         e.m_singular = 16;
         for (int k = 0; k < 16; ++k) {
             e.m_sign[k] = SSign{60 - k, 60 - k, 2, 40, 60, 90, 0, 0};
         }
     }},
};

class RecordRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RecordRefusal, ThrowsInsteadOfOverrunning)
{
    auto e = EngineFor(zftest::SampleRecord());
    GetParam().damage(*e);
    int size = 0;
    try {
        // GetSize must throw WZ_RECORD_FULL as an int before it sets size, which is why size is
        // still expected to be 0 afterwards.
        e->GetSize(size);
        FAIL() << "no refusal";
    } catch (int code) {
        EXPECT_EQ(code, WZ_RECORD_FULL);
    }
    EXPECT_EQ(size, 0);
}

// Parameterised test names come from the case names, which use only letters and underscores as
// gtest requires.
INSTANTIATE_TEST_SUITE_P(Writer, RecordRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RecordWriter, ExIndiReportsTheCountAndCopiesThePoints)
{
    auto e = EngineFor(zftest::SampleRecord());
    int count = -1;
    // With a null buffer, ExIndi only reports the count, which is 3 for the sample record.
    e->ExIndi(nullptr, count);
    EXPECT_EQ(count, 3);
    SSign out[16] = {};
    // The second call copies the points; the third one is expected to be a delta at x = 60.
    e->ExIndi(reinterpret_cast<unsigned char*>(out), count);
    EXPECT_EQ(out[2].x, 60);
    EXPECT_EQ(out[2].type, TF_SP_DELTA);
}

} // namespace
