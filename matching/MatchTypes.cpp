// The validity rule of the comparison parameters, the shared qsort orders and the
// process-wide nest transition matrix with its default contents.

#include "matching/MatchTypes.h"

#include <cstring>
#include <mutex>

namespace accelMatch {

bool isSearchParamValid(const SearchParam& p)
{
    // Scores are compared signed, so this test catches only values above 10000; a lowScore of -1
    // passes it.
    if (p.highScore > 10000 || p.lowScore > 10000) {
        return false;
    }
    if (static_cast<std::uint32_t>(p.maxAngle) > 180 ||
        static_cast<std::uint32_t>(p.maxAngleThumbs) > 180) {
        return false;
    }
    // Both counts are unsigned, so a -1 stored there reads as 4294967295 and exceeds MAX_FINGERS.
    if (p.maxFingers > MAX_FINGERS || p.minFingers > MAX_FINGERS) {
        return false;
    }
    // The speed tables have rows 0..3 only: a negative level is refused like 4.
    return p.matcherSpeed >= 0 && p.matcherSpeed <= 3;
}

void MatchResultTT::clear()
{
    score = 0;
    std::memset(fingerScore, 0, sizeof fingerScore);
    // galleryFinger is a byte array, so filling bytes with NO_GALLERY_FINGER sets every entry to
    // "none".
    std::memset(galleryFinger, NO_GALLERY_FINGER, sizeof galleryFinger);
    numCompared = 0;
}

// MtDescending returns -1 when a's int is larger, so qsort puts 7 before 3.
int compareScores(const void* a, const void* b)
{
    return MtDescending(*static_cast<const int*>(a), *static_cast<const int*>(b));
}

// The key is the third int of each element, so qsort must be given a 12-byte element size; for
// example {1,2,90} sorts before {5,6,40}.
int comparePairScore(const void* a, const void* b)
{
    return MtDescending(static_cast<const int*>(a)[2], static_cast<const int*>(b)[2]);
}

// Each element is a pointer to a record; the key is read through it with memcpy, so the record
// needs no alignment.
int compareExpandGroupPair(const void* a, const void* b)
{
    return MtDescending(MtU16At2(*static_cast<const void* const*>(a)),
                        MtU16At2(*static_cast<const void* const*>(b)));
}

// clang-format off
const std::int32_t DEFAULT_TRANSITION_MATRIX[NUM_NEST_TRANSITIONS][NUM_LINK_SLOTS] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
     25, 26, 27, 28, 29, 30, 31, 32, 33, 34},
    {1, 2, 0, 5, 6, 3, 4, 9, 10, 7, 8, 13, 14, 11, 12, 17, 18, 15, 16, 21, 22, 19, 20, 25, 26,
     23, 24, 29, 30, 27, 28, 33, 34, -1, -1},
    {2, 3, 4, 0, 1, 7, 8, 5, 6, 11, 12, 9, 10, 15, 16, 13, 14, 19, 20, 17, 18, 23, 24, 21, 22,
     27, 28, 25, 26, 31, 32, 29, 30, -1, -1},
    {2, 0, 1, 5, 6, 3, 4, 9, 10, 7, 8, 13, 14, 11, 12, 17, 18, 15, 16, 21, 22, 19, 20, 25, 26,
     23, 24, 29, 30, 27, 28, -1, -1, 31, 32},
    {3, 4, 0, 1, 2, 7, 8, 5, 6, 11, 12, 9, 10, 15, 16, 13, 14, 19, 20, 17, 18, 23, 24, 21, 22,
     27, 28, 25, 26, 31, 32, 29, 30, -1, -1},
    {5, 6, 1, 2, 0, 9, 10, 3, 4, 13, 14, 7, 8, 17, 18, 11, 12, 21, 22, 15, 16, 25, 26, 19, 20,
     29, 30, 23, 24, 33, 34, 27, 28, -1, -1},
    {4, 2, 3, 7, 8, 0, 1, 11, 12, 5, 6, 15, 16, 9, 10, 19, 20, 13, 14, 23, 24, 17, 18, 27, 28,
     21, 22, 31, 32, 25, 26, -1, -1, 29, 30},
    {},
    {},
};
// clang-format on

std::int32_t TransitionMatrix[NUM_NEST_TRANSITIONS][NUM_LINK_SLOTS] = {};

namespace {

// Keeps the writes of TransitionMatrix apart from each other and from the matchers' copies.
std::mutex& MtTransitionLock()
{
    // A function-local static is built once, thread-safely, on first use, so the lock exists
    // whenever a setter or copier first runs.
    static std::mutex lock;
    return lock;
}

} // namespace

void setTransitionMatrix(const std::int32_t* matrix)
{
    const std::lock_guard<std::mutex> hold(MtTransitionLock());
    // matrix must supply 9 x 35 = 315 contiguous ints; the lock keeps a copier from seeing a
    // half-written table.
    std::memcpy(TransitionMatrix, matrix, sizeof TransitionMatrix);
}

void setDefaultTransitionMatrix()
{
    setTransitionMatrix(&DEFAULT_TRANSITION_MATRIX[0][0]);
}

bool copyTransitionMatrix(std::int32_t (&copy)[NUM_NEST_TRANSITIONS][NUM_LINK_SLOTS])
{
    const std::lock_guard<std::mutex> hold(MtTransitionLock());
    // With a zeroed copy and a never-set table the two are equal, so this returns false without
    // copying.
    if (std::memcmp(copy, TransitionMatrix, sizeof TransitionMatrix) == 0) {
        return false;
    }
    std::memcpy(copy, TransitionMatrix, sizeof TransitionMatrix);
    return true;
}

} // namespace accelMatch
