// Finger blocks built from written templates: a nest worked out by hand, fillers, centre
// qualities, the usable value, large minutia counts, refused fingers and record assembly.

#include "search/AccelLib.h"
#include "tests/support/template_writer.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace accelMatch;

namespace {

class AccelCompute : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsigned threads = 1;
        ASSERT_EQ(initAccelLib(&m_handle, threads), 0);
    }
    void TearDown() override { closeAccelLib(&m_handle); }

    // Standard block of the template of plan (and the full block when asked).
    int Block(const zftest::RecordPlan& plan, std::vector<unsigned char>& out,
              std::vector<unsigned char>* full = nullptr)
    {
        m_tpl = zftest::BuildTemplate(plan);
        out.assign(ACCEL_MAX_FINGER_FULL, 0xCC);
        if (full != nullptr) {
            full->assign(ACCEL_MAX_FINGER_FULL, 0xCC);
        }
        unsigned size = 0;
        const int r = calcOneFingerAccel(m_handle, m_tpl.data(), out.data(), &size, 0,
                                         full != nullptr ? full->data() : nullptr);
        out.resize(size);
        return r;
    }

    void* m_handle = nullptr;
    zftest::Bytes m_tpl;
};

zftest::PointPlan Minutia(int x, int y, int quality, int angle2 = 0, int type = 0)
{
    zftest::PointPlan p;
    p.x = x;
    p.y = y;
    p.quality = static_cast<std::uint8_t>(quality);
    p.angle = static_cast<std::uint8_t>(angle2);
    p.type = static_cast<std::uint8_t>(type);
    return p;
}

// A centre with two linked neighbours: slot 0 code 3 at distance 30, slot 5 code 1 at 60.
zftest::RecordPlan HandNest(int centreQuality)
{
    zftest::RecordPlan plan = zftest::SampleRecord();
    plan.quality = 60;
    plan.linkno = 3;
    plan.minutiae = {Minutia(100, 100, centreQuality, 45), Minutia(130, 100, 20, 10),
                     Minutia(100, 160, 30, 100)};
    plan.links = {{{0, 3, 1, 0}, {5, 1, 2, 0}}, {}, {}};
    plan.ridgeCounts.clear();
    return plan;
}

} // namespace

TEST_F(AccelCompute, HandComputedNest)
{
    std::vector<unsigned char> b;
    ASSERT_EQ(Block(HandNest(10), b), 0);
    ASSERT_EQ(b.size(), FaSize(3, 1));
    EXPECT_EQ(b[FA_COUNT], 3);
    EXPECT_EQ(b[FA_NESTS], 1);
    EXPECT_EQ(b[FA_QUALITY], 60);
    for (int t = 3; t <= 15; ++t) {
        EXPECT_EQ(b[t], 0) << t; // the nest's total is 3
    }
    EXPECT_EQ(b[FA_PLAIN], 3);
    EXPECT_EQ(b[FA_USABLE], 3 * 60 / 64);
    EXPECT_EQ(b[17], 0xFF);
    EXPECT_EQ(b[20], 0xFF);
    const Accel& nest = FaNests(b.data())[0];
    // Slot 0 (quadrant 1, ridge count 0) -> cell 1, step 2, directions opposite; slot 5
    // (quadrant 2, ridge count 2) -> cell 6, step 3; its ridge count by slot alone (1) fills
    // cell 2 in the second pass.
    std::set<int> filled;
    const struct {
        int cell;
        int neighbour;
        int step;
    } cells[] = {{1, 1, 2}, {6, 2, 3}, {2, 2, 3}};
    for (const auto& c : cells) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(nest.cell[c.cell], c.neighbour + 1);
        EXPECT_EQ(nest.desc[c.cell], c.step);
        filled.insert(c.cell);
    }
    // Fillers: consecutive values from the block's own counter, in cell order; an enrolled
    // record's start at 32.
    int expect = 32;
    for (int k = 0; k < 16; ++k) {
        if (filled.count(k) == 0) {
            EXPECT_EQ(nest.cell[k], 0) << k;
            EXPECT_EQ(nest.desc[k], expect++) << k;
        }
    }
    EXPECT_EQ(FaNestMinutia(b.data())[0], 0);
    EXPECT_EQ(FaNestWeight(b.data())[0], (10 + 20 + 30) / 3);
    const MinutiaeData* items = FaItems(b.data());
    EXPECT_EQ(items[2].x, 100);
    EXPECT_EQ(items[2].y, 160);
    EXPECT_EQ(items[0].angle, 90 / 4);
    EXPECT_EQ(items[2].angle, 200 / 4);
    EXPECT_TRUE(checkOneFingerAccel(b.data(), true));
}

// The nest records and items of decoded minutiae, without a template: the hand-worked nest
// above, two minutiae without links (no nest), and directions of angles outside 0..359.
TEST_F(AccelCompute, NestRecordsAndItemsOfDecodedMinutiae)
{
    ESK::Lot<short> minutiae[3] = {};
    const short pos[3][3] = {{100, 100, 90}, {130, 100, 20}, {100, 160, 200}};
    const std::uint8_t quality[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        minutiae[i].x = pos[i][0];
        minutiae[i].y = pos[i][1];
        minutiae[i].angle = pos[i][2];
        minutiae[i].quality = quality[i];
    }
    ESK::Link links[3] = {};
    links[0].slot[0] = ESK::LinkSlot{3, 0, 0, 0, 30, 1};
    links[0].slot[5] = ESK::LinkSlot{1, 0, 0, 0, 60, 2};
    links[0].count = 6;
    AccelTables* tables = static_cast<AccelData*>(m_handle)->tables;

    const struct {
        const char* name;
        bool probe;
        int firstFiller;
    } forms[] = {{"enrolled", false, 32}, {"probe", true, 144}, {"enrolled again", false, 32}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        Accel nests[3];
        unsigned char totals[3] = {0xEE, 0xEE, 0xEE};
        std::vector<NestEx> records = {NestEx{7, 0, 0, 0, 0}};
        fillAcceleratorData(tables, nests, totals, minutiae, links, 3, records, f.probe);
        ASSERT_EQ(records.size(), 4u); // appended behind what was there
        const int expect[3][5] = {
            {0, 0, 3, 3, (10 + 20 + 30) / 3}, {1, 0, 0, 0, 20}, {2, 0, 0, 0, 30}};
        for (int i = 0; i < 3; ++i) {
            const NestEx& e = records[static_cast<std::size_t>(i) + 1];
            EXPECT_EQ(e.index, expect[i][0]) << i;
            EXPECT_EQ(e.far, expect[i][1]) << i;
            EXPECT_EQ(e.near, expect[i][2]) << i;
            EXPECT_EQ(e.total, expect[i][3]) << i;
            EXPECT_EQ(e.weight, expect[i][4]) << i;
            EXPECT_EQ(totals[i], e.total) << i;
        }
        EXPECT_EQ(nests[0].cell[1], 2);
        EXPECT_EQ(nests[0].desc[0], f.firstFiller); // every call counts its fillers afresh
        EXPECT_EQ(nests[0].desc[3], f.firstFiller + 1);
    }

    const short angles[] = {0, 3, 4, 200, 358, 359, 360, 725, -2};
    const std::uint8_t directions[] = {0, 0, 1, 50, 89, 89, 0, 1, 89};
    ESK::Lot<short> points[9] = {};
    for (int i = 0; i < 9; ++i) {
        points[i].x = static_cast<short>(i - 4);
        points[i].y = static_cast<short>(1000 + i);
        points[i].angle = angles[i];
    }
    MinutiaeData items[9] = {};
    fillMinutiaeData(items, points, 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(static_cast<int>(items[i].x), i - 4) << i; // packed: read by value
        EXPECT_EQ(static_cast<int>(items[i].y), 1000 + i) << i;
        EXPECT_EQ(items[i].angle, directions[i]) << angles[i];
    }
}

// Fillers depend on the block alone: an enrolled record's lie in 32..143 and a probe's (built
// with its full form) in 144..255, each run of them wrapping within its range, so that empty
// cells of a probe never equal those of an enrolled record, whatever was built before.
TEST_F(AccelCompute, FillersOfProbesAndRecordsNeverMeet)
{
    zftest::RecordPlan plan = zftest::SampleRecord();
    plan.linkno = 3;
    plan.ridgeCounts.clear();
    plan.minutiae.clear();
    plan.links.assign(40, {});
    for (int i = 0; i < 40; ++i) {
        plan.minutiae.push_back(Minutia(20 + 20 * (i % 8), 20 + 20 * (i / 8), 30, i % 180));
        if (i + 1 < 40) {
            plan.links[i].push_back({0, 3, static_cast<std::uint16_t>(i + 1), 0});
        }
    }
    std::vector<unsigned char> enrolled;
    ASSERT_EQ(Block(plan, enrolled), 0);
    std::vector<unsigned char> probe;
    std::vector<unsigned char> full;
    ASSERT_EQ(Block(plan, probe, &full), 0);
    std::vector<unsigned char> again;
    ASSERT_EQ(Block(HandNest(10), again), 0); // another record between two builds
    ASSERT_EQ(Block(plan, again), 0);
    EXPECT_EQ(again, enrolled);

    const struct {
        const char* name;
        const std::vector<unsigned char>* block;
        int first;
        int last;
    } cases[] = {{"enrolled", &enrolled, 32, 143}, {"probe", &probe, 144, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned char* b = c.block->data();
        ASSERT_GT(b[FA_NESTS], 8); // enough empty cells to wrap
        std::set<int> seen;
        for (unsigned j = 0; j < b[FA_NESTS]; ++j) {
            const Accel& nest = FaNests(const_cast<unsigned char*>(b))[j];
            int previous = -1;
            for (int k = 0; k < 16; ++k) {
                if (nest.cell[k] != 0) {
                    EXPECT_LE(nest.desc[k], 30);
                    continue;
                }
                EXPECT_GE(nest.desc[k], c.first);
                EXPECT_LE(nest.desc[k], c.last);
                if (previous >= 0) { // consecutive within a nest, wrapping
                    EXPECT_EQ(nest.desc[k], previous == c.last ? c.first : previous + 1) << k;
                }
                previous = nest.desc[k];
                seen.insert(nest.desc[k]);
            }
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.last - c.first + 1)); // wrapped
    }
}

TEST_F(AccelCompute, CentreQuality)
{
    std::vector<unsigned char> b;
    ASSERT_EQ(Block(HandNest(0x83), b), 0); // quality 2 keeps its nest
    ASSERT_EQ(b[FA_NESTS], 1);
    EXPECT_EQ(b[FA_PLAIN], 2);              // 0x83 is not below 64
    ASSERT_EQ(Block(HandNest(0x81), b), 0); // quality 1: an empty nest, no block
    EXPECT_EQ(b[FA_NESTS], 0);
    EXPECT_EQ(b.size(), FaSize(3, 0));
}

TEST_F(AccelCompute, NoMinutiaeAndUsableValue)
{
    zftest::RecordPlan plan = HandNest(10);
    plan.minutiae.clear();
    plan.links.clear();
    plan.quality = 50;
    std::vector<unsigned char> b;
    ASSERT_EQ(Block(plan, b), 0);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_EQ(b[FA_COUNT], 0);
    EXPECT_EQ(b[FA_USABLE], 1); // 0 x 50 / 64 raised to 1
    plan.quality = 0;
    ASSERT_EQ(Block(plan, b), 0);
    EXPECT_EQ(b[FA_USABLE], 0);
}

TEST_F(AccelCompute, LargeCountsKeepTheCentralNests)
{
    // 300 minutiae on a spiral-free grid, each linked to its right and lower neighbours.
    zftest::RecordPlan plan = zftest::SampleRecord();
    plan.linkno = 3;
    plan.ridgeCounts.clear();
    plan.minutiae.clear();
    plan.links.assign(300, {});
    for (int i = 0; i < 300; ++i) {
        plan.minutiae.push_back(Minutia(20 + 14 * (i % 20), 20 + 14 * (i / 20), 30, i % 180));
    }
    for (int i = 0; i < 300; ++i) {
        if (i % 20 != 19) {
            plan.links[i].push_back({0, 3, static_cast<std::uint16_t>(i + 1), 0});
        }
        if (i + 20 < 300) {
            plan.links[i].push_back({5, 1, static_cast<std::uint16_t>(i + 20), 0});
        }
    }
    std::vector<unsigned char> b;
    std::vector<unsigned char> full;
    ASSERT_EQ(Block(plan, b), 0);
    EXPECT_EQ(b[FA_COUNT], 255);
    EXPECT_EQ(b[FA_NESTS], 64);
    EXPECT_LE(b[3], 64);
    EXPECT_TRUE(checkOneFingerAccel(b.data(), true));
    // Centroid of the first 255 minutiae and the 128th smallest distance to it.
    long sx = 0;
    long sy = 0;
    for (int i = 0; i < 255; ++i) {
        sx += plan.minutiae[i].x;
        sy += plan.minutiae[i].y;
    }
    const int cx = static_cast<int>(sx / 255);
    const int cy = static_cast<int>(sy / 255);
    std::vector<int> d;
    for (int i = 0; i < 255; ++i) {
        d.push_back(AcDist(plan.minutiae[i].x - cx, plan.minutiae[i].y - cy));
    }
    std::vector<int> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    for (int j = 0; j < 64; ++j) {
        EXPECT_LE(d[FaNestMinutia(b.data())[j]], sorted[127]);
    }
    // The full form keeps every nest with a cell and applies no centre limit.
    ASSERT_EQ(Block(plan, b, &full), 0);
    EXPECT_GT(full[FA_NESTS], 64);
    EXPECT_EQ(full[FA_COUNT], 255);
}

TEST_F(AccelCompute, RefusedFingersAndRecords)
{
    zftest::RecordPlan plan = HandNest(10);
    std::vector<unsigned char> b;
    // 65 singular points.
    zftest::RecordPlan many = plan;
    many.singular.assign(65, Minutia(1, 1, 0));
    for (auto& sp : many.singular) {
        sp.type = plan.singular[0].type;
    }
    EXPECT_EQ(Block(many, b), ACCEL_ERR_BAD_FINGER);
    // A record that fails its header check.
    zftest::Bytes bad = zftest::BuildTemplate(plan);
    bad[21 + 4] = 0; // layout byte
    unsigned size = 7;
    std::vector<unsigned char> out(ACCEL_MAX_FINGER_FULL);
    EXPECT_EQ(calcOneFingerAccel(m_handle, bad.data(), out.data(), &size, 0, nullptr),
              ACCEL_ERR_BAD_FINGER);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(calcOneFingerAccel(m_handle, nullptr, out.data(), &size, 0, nullptr), ACCEL_ERR_NULL);
    EXPECT_EQ(calcOneFingerAccel(m_handle, bad.data(), out.data(), &size, 1, nullptr),
              ACCEL_ERR_THREAD_INDEX);

    // Records: every finger refused -> 10; fingers 2 and 7 -> blocks at those offsets.
    zftest::Bytes good = zftest::BuildTemplate(plan);
    TpTemplate rec{};
    rec.finger[3] = bad.data();
    std::vector<unsigned char> accel(getMaximumAccelSize(10));
    EXPECT_EQ(calcAccel(m_handle, rec, accel.data(), size, nullptr), ACCEL_ERR_NO_ACCELERATOR);
    EXPECT_EQ(size, 0u);
    rec.finger[1] = good.data();
    rec.finger[6] = good.data();
    PersonalData pd{{0x01020304u, 0, 0, 7}};
    ASSERT_EQ(calcAccel(m_handle, rec, accel.data(), size, &pd), 0);
    EXPECT_EQ(size, 48 + 2 * FaSize(3, 1));
    EXPECT_EQ(accel[0], 10);
    EXPECT_EQ(accel[1], 4);
    EXPECT_EQ(accel[4], 1);
    EXPECT_EQ(AcGet16(accel.data() + ACCEL_HEAD_OFFSETS + 2), 48);
    EXPECT_EQ(AcGet16(accel.data() + ACCEL_HEAD_OFFSETS + 12), 48 + FaSize(3, 1));
    EXPECT_EQ(AcGet16(accel.data() + ACCEL_HEAD_OFFSETS + 6), 0);
    EXPECT_TRUE(checkAccel(accel.data(), true));
    EXPECT_EQ(calcAccel(m_handle, rec, nullptr, size, nullptr), ACCEL_ERR_NULL);
}

// Spreading the first nests over the print. Minutiae 0 (10,10), 1 (200,10), 2 (100,100),
// 3 (120,90), 4 (3000,100), 5 (100,3500): centroid (588,635), to which 3 is nearest (718;
// 2 is at 724, 1 at 736). From 3, minutiae 4 and 5 lie beyond 1,024 and tie at it, so 4 (the
// earlier) comes next although 5 is farther; then 5 (1,024 from both), then 0 (136 from 3),
// 1 (113), 2 (22).
TEST(AccelResort, SpreadsTheFirstNests)
{
    const int pos[6][2] = {{10, 10}, {200, 10}, {100, 100}, {120, 90}, {3000, 100}, {100, 3500}};
    ESK::Lot<short> minutiae[6] = {};
    for (int i = 0; i < 6; ++i) {
        minutiae[i].x = static_cast<short>(pos[i][0]);
        minutiae[i].y = static_cast<short>(pos[i][1]);
    }
    int cx = -1;
    int cy = -1;
    getMinCenter(minutiae, 6, cx, cy);
    EXPECT_EQ(cx, 588);
    EXPECT_EQ(cy, 635);
    getMinCenter(minutiae, 0, cx, cy); // nothing written
    EXPECT_EQ(cx, 588);

    const struct {
        const char* name;
        unsigned char n;
        unsigned char k;
        std::vector<int> order;
    } cases[] = {
        {"all six", 6, 6, {3, 4, 5, 0, 1, 2}},
        // Only the first four move; the centroid is still that of the six minutiae.
        {"first four", 6, 4, {3, 0, 1, 2, 4, 5}},
        // k above n: the first n; centroid of minutiae 0..2 (103,40), nearest 2 (60) then
        // 1 (135 from 2 against 127 for 0).
        {"n below k", 3, 9, {2, 1, 0, 3, 4, 5}},
        {"none", 6, 0, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NestEx> nests;
        for (int i = 0; i < 6; ++i) {
            nests.push_back(NestEx{i, 0, 0, 10 - i, 0});
        }
        resortTopAccel(nests, minutiae, c.n, c.k);
        std::vector<int> order;
        for (const NestEx& e : nests) {
            order.push_back(e.index);
        }
        EXPECT_EQ(order, c.order);
    }
    std::vector<NestEx> two = {NestEx{0, 0, 0, 1, 0}, NestEx{1, 0, 0, 1, 0}};
    resortTopAccel(two, nullptr, 2, 2); // no minutiae: unchanged
    EXPECT_EQ(two[0].index, 0);
}
