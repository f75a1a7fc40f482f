// Accelerator tables, library lifecycle and record layout: the step boundaries, the angle cube,
// the speed rows, opening and closing, final-stage sizes, block sizes, record offsets and the
// strict block check.

#include "search/AccelLib.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <vector>

using namespace accelMatch;

namespace {

struct Library {
    void* handle = nullptr;
    unsigned threads = 1;
    Library() { EXPECT_EQ(initAccelLib(&handle, threads), 0); }
    ~Library() { closeAccelLib(&handle); }
    AccelData* data() const { return static_cast<AccelData*>(handle); }
};

} // namespace

// initAccelTables builds the shared tables in place and points t at the global g_accelTables
// rather than at a new object. Each neighbouring pair in the table below checks both sides of a
// step boundary: 25 gives step 1 and 26 gives step 2, 54 gives 2 and 55 gives 3, and so on up to
// 511, which gives 12.
TEST(AccelTables, StepsCubeAndDistances)
{
    AccelTables* t = nullptr;
    ASSERT_TRUE(initAccelTables(t));
    ASSERT_EQ(t, &g_accelTables);
    const struct {
        int d;
        int step;
    } steps[] = {{0, 1},   {25, 1},   {26, 2},   {54, 2},   {55, 3},   {120, 4},
                 {121, 5}, {415, 10}, {416, 11}, {483, 11}, {484, 12}, {511, 12}};
    for (const auto& c : steps) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(t->step[c.d], c.step);
    }
    // Along the middle index the cube rises to 45 and then folds back, so 46 gives 44. AcFold
    // shows the same fold with a sign: 46 gives -44 and -46 gives 44.
    EXPECT_EQ(t->cube[0][0][0], 0);
    EXPECT_EQ(t->cube[0][45][0], 45);
    EXPECT_EQ(t->cube[0][46][0], 44);
    EXPECT_EQ(t->cube[10][0][0], 10);
    EXPECT_EQ(t->cube[5][10][3], 2);
    // distTolA starts at 20 and is capped at 255 by index 4095. The expected sums are kept
    // unevaluated, as written: 4 + 20 + 1 for index 100 and 10 + 20 + 100 for distTolB at index
    // 1000.
    EXPECT_EQ(t->distTolA[0], 20);
    EXPECT_EQ(t->distTolA[100], 4 + 20 + 1);
    EXPECT_EQ(t->distTolB[1000], 10 + 20 + 100);
    EXPECT_EQ(t->distTolA[4095], 255);
    // AcTol with an index past the table (5000) returns the last entry (4095) rather than reading
    // beyond the end.
    EXPECT_EQ(AcTol(t->distTolB, 5000), t->distTolB[4095]);
    EXPECT_EQ(AcFold(46), -44);
    EXPECT_EQ(AcFold(-46), 44);
}

TEST(AccelTables, SpeedRowsAndMinimumSimilarities)
{
    // getSpeedParams(speed, row, version, fingers) fills all SPEED_COLUMNS entries of row, so one
    // buffer is reused across calls with different arguments.
    std::uint32_t row[SPEED_COLUMNS];
    getSpeedParams(0, row, 73, 4);
    // These are the first twelve columns of speed 0 for version 73 with four fingers. The memcmp
    // covers only sizeof(head), so later columns are checked one by one below.
    const std::uint32_t head[] = {0, 64, 64, 42, 32, 46000, 46000, 36000, 36000, 100, 80, 120};
    EXPECT_EQ(0, std::memcmp(row, head, sizeof(head)));
    EXPECT_EQ(row[30], 80u);
    EXPECT_EQ(row[41], 14u);
    EXPECT_EQ(row[53], 30u);
    EXPECT_EQ(row[54], 75u);
    EXPECT_EQ(row[55], 35u);
    getSpeedParams(9, row, 73, 4); // speeds above 6 read row 6
    EXPECT_EQ(row[1], 28u);
    // Row 6 of the four-finger table has 0 in column 54, so speed 9 reads 0 there too, as the
    // tails table below also shows.
    EXPECT_EQ(row[54], 0u);
    getSpeedParams(3, row, 140, 10);
    EXPECT_EQ(row[5], 28000u);
    EXPECT_EQ(row[31], 8u);
    EXPECT_EQ(row[54], 75u);
    EXPECT_EQ(row[55], 55u);
    getSpeedParams(4, row, 73, 2);
    EXPECT_EQ(row[54], 0u);
    // Every minimum-similarity entry checked is a multiple of 255: 255, 510 = 2 x 255 and 3060 =
    // 12 x 255. The two versions reach each value at different indices, for example 510 at index 3
    // for version 73 and index 5 for version 140.
    EXPECT_EQ(g_minSim_73[0], 255u);
    EXPECT_EQ(g_minSim_73[3], 510u);
    EXPECT_EQ(g_minSim_73[35], 3060u);
    EXPECT_EQ(g_minSim_140[4], 255u);
    EXPECT_EQ(g_minSim_140[5], 510u);
    EXPECT_EQ(g_minSim_140[48], 3060u);
}

TEST(AccelTables, GivenSpeedValuesStay)
{
    // Row 0 of the four-finger table, columns 1..53, and the head of its row 3.
    const std::uint32_t row0[53] = {
        64, 64, 42, 32, 46000, 46000, 36000, 36000, 100, 80, 120, 60, 60, 60, 40, 40, 0, 0,
        0,  0,  0,  0,  0,     0,     10,    20,    35,  50, 60,  80, 8,  8,  8,  8,  8, 8,
        8,  8,  8,  8,  14,    14,    10,    10,    8,   6,  6,   4,  4,  4,  20, 25, 30};
    const std::uint32_t row3[12] = {0, 28, 28, 24, 20, 28000, 28000, 20000, 16000, 100, 80, 120};
    for (unsigned version : {73u, 140u}) {
        std::uint32_t row[SPEED_COLUMNS];
        getSpeedParams(0, row, version, 4);
        // row + 1 skips column 0, so row0 holds columns 1..53 only. Versions 73 and 140 must agree
        // on all of them, and on the first twelve columns of speed 3.
        EXPECT_EQ(0, std::memcmp(row + 1, row0, sizeof(row0))) << version;
        getSpeedParams(3, row, version, 4);
        EXPECT_EQ(0, std::memcmp(row, row3, sizeof(row3))) << version;
    }
    // Columns 54 and 55 by table and speed 0..6.
    struct Tail {
        unsigned fingers;
        // v[s][0] is the expected column 54 and v[s][1] the expected column 55 at speed s. The
        // empty braces for one and two fingers zero every entry, so those tables must give 0 in
        // both columns at every speed.
        std::uint32_t v[SPEED_ROWS][2];
    };
    const Tail tails[] = {
        {1, {}},
        {2, {}},
        {4, {{75, 35}, {75, 35}, {75, 35}, {55, 25}, {55, 15}, {55, 10}, {0, 0}}},
        {10, {{75, 55}, {75, 55}, {75, 55}, {75, 55}, {65, 45}, {55, 0}, {0, 0}}},
    };
    for (const Tail& t : tails) {
        for (unsigned s = 0; s < SPEED_ROWS; ++s) {
            std::uint32_t row[SPEED_COLUMNS];
            getSpeedParams(s, row, 73, t.fingers);
            EXPECT_EQ(row[54], t.v[s][0]) << t.fingers << " fingers, speed " << s;
            EXPECT_EQ(row[55], t.v[s][1]) << t.fingers << " fingers, speed " << s;
        }
    }
}

// A higher speed level never compares more than a lower one: per column, the direction in which
// a value makes the comparison look at fewer nests, groups or finger pairs.
TEST(AccelTables, SpeedRowsAreOrdered)
{
    // Column 0 is left out of the ranges below, so it is not checked.
    enum Dir { LESS_IS_FASTER, MORE_IS_FASTER };
    struct Columns {
        int from;
        int to;
        Dir dir;
    };
    const Columns columns[] = {
        {1, 8, LESS_IS_FASTER},   // nest caps and factors
        {9, 24, LESS_IS_FASTER},  // seed size thresholds: lower ones ask larger seeds
        {25, 30, LESS_IS_FASTER}, // final size thresholds: lower ones ask larger groups
        {31, 50, MORE_IS_FASTER}, // lowest nest level, minimum similarity offset
        {51, 55, LESS_IS_FASTER}, // final size corrections, finger pairs compared
    };
    for (unsigned version : {73u, 140u}) {
        for (unsigned fingers : {1u, 2u, 4u, 10u}) {
            std::uint32_t prev[SPEED_COLUMNS];
            getSpeedParams(0, prev, version, fingers);
            // Each speed is compared only with the one just below it. Because the check holds step
            // by step, it also holds across the whole range from 0 to SPEED_ROWS - 1.
            for (unsigned s = 1; s < SPEED_ROWS; ++s) {
                std::uint32_t row[SPEED_COLUMNS];
                getSpeedParams(s, row, version, fingers);
                for (const Columns& c : columns) {
                    for (int k = c.from; k <= c.to; ++k) {
                        EXPECT_TRUE(c.dir == LESS_IS_FASTER ? row[k] <= prev[k] : row[k] >= prev[k])
                            << "version " << version << ", " << fingers << " fingers, speed " << s
                            << ", column " << k;
                    }
                }
                // prev must advance to the row just checked. Without this line every speed would
                // be compared with speed 0 and a rise between two neighbouring speeds could go
                // unnoticed.
                std::memcpy(prev, row, sizeof(row));
            }
        }
    }
}

// One and two fingers of low usable value (below 20) seed groups from three pairs, take nest
// levels from 4 on and ask two equal bytes less; better fingers compare as with four.
TEST(AccelTables, FewFingerTablesWidenLowUsableBands)
{
    for (unsigned fingers : {1u, 2u}) {
        for (unsigned s = 0; s < SPEED_ROWS; ++s) {
            std::uint32_t row[SPEED_COLUMNS];
            std::uint32_t four[SPEED_COLUMNS];
            getSpeedParams(s, row, 73, fingers);
            getSpeedParams(s, four, 73, 4);
            // Columns 18, 20, 22 and 24 must be 20 for one and two fingers at every speed. The odd
            // columns between them are not checked here.
            for (int c : {18, 20, 22, 24}) {
                EXPECT_EQ(row[c], 20u) << c;
            }
            EXPECT_EQ(row[39], 4u); // band 10..19
            EXPECT_EQ(row[40], 4u); // band 0..9
            EXPECT_EQ(row[49], 2u);
            EXPECT_EQ(row[50], 2u);
            // Columns 31..38 and 41..48 must match the four-finger row, so only 39, 40, 49 and 50
            // differ among columns 31..50.
            for (int c = 31; c <= 38; ++c) {
                EXPECT_EQ(row[c], four[c]) << c;
                EXPECT_EQ(row[c + 10], four[c + 10]) << c + 10;
            }
            // The first 18 columns (0..17) are compared as one block with the four-finger row at
            // the same speed.
            EXPECT_EQ(0, std::memcmp(row, four, 18 * sizeof(std::uint32_t)));
        }
    }
}

TEST(AccelLibrary, OpenCloseAndFinalSizes)
{
    void* handle = nullptr;
    unsigned threads = 0;
    // threads is passed by reference. An input of 0 comes back as the number of processors that
    // OpenMP reports.
    ASSERT_EQ(initAccelLib(&handle, threads), 0);
    EXPECT_EQ(threads, static_cast<unsigned>(omp_get_num_procs()));
    AccelData* data = static_cast<AccelData*>(handle);
    EXPECT_EQ(data->tables, &g_accelTables);
    EXPECT_EQ(data->version, 73u);
    // A second opening finds the tables built.
    void* second = nullptr;
    unsigned one = 1;
    // Only step[100] is sampled before the second opening. If it is unchanged after that opening,
    // the shared tables were not rebuilt.
    const std::uint8_t before = g_accelTables.step[100];
    ASSERT_EQ(initAccelLib(&second, one), 0);
    EXPECT_EQ(static_cast<AccelData*>(second)->tables, &g_accelTables);
    EXPECT_EQ(g_accelTables.step[100], before);

    const struct {
        unsigned in;
        unsigned out;
    } sizes[] = {{1, 10485760}, {10485760, 10485760}, {0, 10485760}, {10485761, 20971520}};
    for (const auto& c : sizes) {
        void* h = nullptr;
        unsigned t = 1;
        ASSERT_EQ(initAccelLib(&h, t), 0);
        unsigned size = c.in;
        EXPECT_EQ(initFinalMatching(h, size), 0);
        EXPECT_EQ(size, c.out);
        EXPECT_EQ(static_cast<AccelData*>(h)->capacity, c.out / 512);
        // Each handle opened in the loop is closed again. The handles handle and second stay open
        // for the checks that follow.
        closeAccelLib(&h);
    }
    unsigned size = 1;
    ASSERT_EQ(initFinalMatching(second, size), 0);
    SS_RL* buffer = static_cast<AccelData*>(second)->candidates.get();
    // A fresh candidate buffer is filled so that record reads all ones and the last galleryFinger
    // byte is 0xFF.
    EXPECT_EQ(buffer[0].record, ~0ull);
    EXPECT_EQ(buffer[0].galleryFinger[9], 0xFF);
    size = 30000000; // a larger size later changes nothing
    EXPECT_EQ(initFinalMatching(second, size), 0);
    // 30000000 is reported back rounded up to 31457280 (3 x 10485760). Even so, the buffer pointer
    // and its capacity of 20480 stay those of the first call.
    EXPECT_EQ(size, 31457280u);
    EXPECT_EQ(static_cast<AccelData*>(second)->candidates.get(), buffer);
    EXPECT_EQ(static_cast<AccelData*>(second)->capacity, 20480u);

    // A null handle is refused with ACCEL_ERR_NOT_OPEN before size is looked at.
    EXPECT_EQ(initFinalMatching(nullptr, size), ACCEL_ERR_NOT_OPEN);
    EXPECT_EQ(closeAccelLib(&second), 0);
    // Closing clears the caller's pointer, so a second close of the same variable sees null and
    // still returns 0. Only a null pointer-to-handle gives ACCEL_ERR_NULL.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(closeAccelLib(&second), 0);
    EXPECT_EQ(closeAccelLib(nullptr), ACCEL_ERR_NULL);
    EXPECT_EQ(closeAccelLib(&handle), 0);
}

TEST(AccelRecord, BlockSizesAndOffsets)
{
    // FaSize(count, nests) gives the same 48 for one and for three items with no nests, and 32 for
    // an empty block. The two maxima are FaSize with 255 items and with 64 or 255 nests.
    EXPECT_EQ(FaSize(1, 0), 48u);
    EXPECT_EQ(FaSize(3, 0), 48u);
    EXPECT_EQ(FaSize(0, 0), 32u);
    EXPECT_EQ(FaSize(255, 64), getMaximOneFingerAccelSize());
    EXPECT_EQ(FaSize(255, 255), getMaximOneFingerFullAccelSize());
    EXPECT_EQ(getMaximumAccelSize(10), 34928u);

    // b2 is a 96-byte block of three items and one nest, and b7 is a 32-byte empty block. The view
    // holds them as fingers 1 and 6, and every other finger pointer stays null.
    std::vector<unsigned char> b2(FaSize(3, 1), 0);
    std::vector<unsigned char> b7(FaSize(0, 0), 0);
    b2[FA_COUNT] = 3;
    b2[FA_NESTS] = 1;
    TpAccel view;
    view.finger[1] = b2.data();
    view.finger[6] = b7.data();
    // buf is filled with 0xEE rather than 0, so the zero offsets read back for absent fingers must
    // have been written by save2Buffer.
    std::vector<unsigned char> buf(200, 0xEE);
    const unsigned total = view.save2Buffer(buf.data());
    // The 48-byte head comes first, then finger 1's 96 bytes at offset 48, then finger 6's 32
    // bytes at offset 48 + 96 = 144.
    EXPECT_EQ(total, 48u + 96u + 32u);
    EXPECT_EQ(static_cast<int>(total), view.getSize());
    for (unsigned i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const unsigned expect = i == 1 ? 48 : (i == 6 ? 48 + 96 : 0);
        EXPECT_EQ(AcGet16(buf.data() + ACCEL_HEAD_OFFSETS + 2 * i), expect);
    }
    EXPECT_EQ(AcGet32(buf.data() + ACCEL_HEAD_TOTAL), total);
    unsigned count = 0;
    EXPECT_EQ(getFingers(buf.data(), count), 0);
    EXPECT_EQ(count, 2u);

    TpAccel back;
    // readFromBuffer points finger slots into buf itself, so finger 6 must land at buf + 144.
    ASSERT_TRUE(back.readFromBuffer(buf.data()));
    EXPECT_EQ(back.finger[6], buf.data() + 144);
    // A first byte of 9 makes the head invalid. The failed read must leave the previous pointers
    // in place, and getFingers rejects the same buffer.
    buf[0] = 9;
    EXPECT_FALSE(back.readFromBuffer(buf.data()));
    EXPECT_EQ(back.finger[6], buf.data() + 144); // unchanged
    EXPECT_EQ(getFingers(buf.data(), count), ACCEL_ERR_BAD_ACCEL);
    EXPECT_EQ(getFingers(nullptr, count), ACCEL_ERR_NULL);

    TpAccel empty;
    // A view with no fingers still writes a 48-byte head whose total is 48, yet getSize gives 0. A
    // null buffer writes nothing and returns 0.
    EXPECT_EQ(empty.save2Buffer(buf.data()), 48u);
    EXPECT_EQ(AcGet32(buf.data() + ACCEL_HEAD_TOTAL), 48u);
    EXPECT_EQ(empty.getSize(), 0);
    EXPECT_EQ(empty.save2Buffer(nullptr), 0u);
}

TEST(AccelRecord, StrictCheck)
{
    // A valid block: 4 items, 2 nests.
    auto make = [] {
        // This valid block has 4 items and 2 nests. Bytes 3.. hold one level per item: 2, 1, 0, 0.
        // These levels never rise and never exceed the nest count.
        std::vector<unsigned char> b(FaSize(4, 2), 0);
        b[FA_COUNT] = 4;
        b[FA_NESTS] = 2;
        b[FA_QUALITY] = 60;
        b[3] = 2;
        b[4] = 1;
        FaNestMinutia(b.data())[0] = 3;
        FaNestMinutia(b.data())[1] = 0;
        // 89 is the largest angle accepted; the case that sets 90 is refused by the strict check.
        FaItems(b.data())[3].angle = 89;
        return b;
    };
    const struct {
        const char* name;
        void (*spoil)(std::vector<unsigned char>&);
        bool strict;
        bool loose;
    } cases[] = {
        {"valid", [](std::vector<unsigned char>&) {}, true, true},
        {"more nests than items", [](std::vector<unsigned char>& b) { b[FA_NESTS] = 5; }, false,
         false},
        {"quality 101", [](std::vector<unsigned char>& b) { b[FA_QUALITY] = 101; }, false, true},
        {"level above nests", [](std::vector<unsigned char>& b) { b[3] = 3; }, false, true},
        {"level increases", [](std::vector<unsigned char>& b) { b[6] = 1; }, false, true},
        {"nest minutia out of range",
         [](std::vector<unsigned char>& b) { FaNestMinutia(b.data())[1] = 4; }, false, true},
        {"angle 90", [](std::vector<unsigned char>& b) { FaItems(b.data())[0].angle = 90; }, false,
         true},
    };
    // Every case starts from a freshly made block, so each spoil changes exactly one thing. Only
    // "more nests than items" fails the loose check as well as the strict one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> b = make();
        c.spoil(b);
        EXPECT_EQ(checkOneFingerAccel(b.data(), true), c.strict);
        EXPECT_EQ(checkOneFingerAccel(b.data(), false), c.loose);
    }
    EXPECT_FALSE(checkOneFingerAccel(nullptr, false));
    // 70 items with 65 nests passes the loose check but not the strict one.
    std::vector<unsigned char> big(FaSize(70, 65), 0);
    big[FA_COUNT] = 70;
    big[FA_NESTS] = 65;
    EXPECT_FALSE(checkOneFingerAccel(big.data(), true));
    EXPECT_TRUE(checkOneFingerAccel(big.data(), false));
}
