// The accelerator library short of memory (operator new replaced through the allocation
// failure helper): every allocation of an opening and of a gallery upload failing in turn, and
// the first ones of the final-stage preparation, answer ACCEL_ERR_MEMORY and leave the library
// as usable as before the call. The sanitizer build also checks that a failed step frees what
// it took.

#include "search/AccelLib.h"
#include "tests/interface/alloc_failure.h"

#include <gtest/gtest.h>

#include <list>

using namespace accelMatch;

namespace {

// Runs step(n) for n = 0, 1, ... until a run meets no failure; step makes the n-th allocation
// of the call it checks fail, checks the outcome and answers whether that allocation failed.
// Returns the failing runs.
template <typename Step> int EveryAllocationFailing(Step step)
{
    int failures = 0;
    for (int n = 0;; ++n) {
        SCOPED_TRACE(n);
        if (!step(n) || ::testing::Test::HasFatalFailure()) {
            return failures;
        }
        ++failures;
    }
}

} // namespace

TEST(AccelMemory, OpeningFailsWholeAndLeavesNoHandle)
{
    const int failures = EveryAllocationFailing([](int n) {
        void* handle = nullptr;
        unsigned threads = 2;
        zftest::FailAllocation fail(n);
        const int code = initAccelLib(&handle, threads);
        if (fail.Failed()) {
            EXPECT_EQ(code, ACCEL_ERR_MEMORY);
            EXPECT_EQ(handle, nullptr);
            return true;
        }
        EXPECT_EQ(code, ACCEL_OK);
        EXPECT_EQ(closeAccelLib(&handle), ACCEL_OK);
        EXPECT_EQ(handle, nullptr);
        return false;
    });
    // At least the slot, pair group and probe buffer allocations of one slot.
    EXPECT_GT(failures, ACCEL_POOL + 2 + 30);
}

// Its first allocation is the candidate buffer, the next ones the comparer's (which has its
// own failure tests): a failure in either leaves the preparation to a later call.
TEST(AccelMemory, FinalStagePreparationCanBeRetried)
{
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        void* handle = nullptr;
        unsigned threads = 1;
        ASSERT_EQ(initAccelLib(&handle, threads), ACCEL_OK);
        AccelData* data = static_cast<AccelData*>(handle);
        unsigned size = 0;
        {
            zftest::FailAllocation fail(n);
            EXPECT_EQ(initFinalMatching(handle, size), ACCEL_ERR_MEMORY);
            EXPECT_TRUE(fail.Failed());
        }
        EXPECT_EQ(data->finalReady, 0);
        EXPECT_EQ(data->candidates == nullptr, n == 0);
        EXPECT_EQ(initFinalMatching(handle, size), ACCEL_OK);
        EXPECT_EQ(data->finalReady, 1);
        EXPECT_TRUE(data->slots[0].finalReady);
        ASSERT_NE(data->candidates, nullptr);
        EXPECT_EQ(data->candidates[data->capacity - 1].record, ~0ull);
        closeAccelLib(&handle);
    }
}

TEST(AccelMemory, FailedUploadLeavesAnEmptyIndex)
{
    void* handle = nullptr;
    unsigned threads = 1;
    ASSERT_EQ(initAccelLib(&handle, threads), ACCEL_OK);
    AccelData* data = static_cast<AccelData*>(handle);
    std::list<GalleryItem> gallery(3, GalleryItem{});
    std::uint64_t id = 40;
    for (GalleryItem& item : gallery) {
        item.id = id++;
    }
    const int failures = EveryAllocationFailing([&](int n) {
        zftest::FailAllocation fail(n);
        const int code = uploadDb(handle, gallery);
        if (fail.Failed()) {
            EXPECT_EQ(code, ACCEL_ERR_MEMORY);
            EXPECT_EQ(data->count, 0u);
            EXPECT_EQ(data->ids, nullptr);
            return true;
        }
        EXPECT_EQ(code, ACCEL_OK);
        EXPECT_EQ(data->count, 3u);
        EXPECT_EQ(data->ids[2], 42u);
        return false;
    });
    // Identifiers, accelerators and templates.
    EXPECT_EQ(failures, 3);
    closeAccelLib(&handle);
}
