// Final search stage: the head of the coarse ranking is compared again in two passes on
// shrinking short-lists (accelerator comparison with pair collection, records ranked by their
// three best finger scores), and the result becomes the ranked list of identifiers and
// scores. The probe is also validated by every slot's final-stage comparer.

#include "search/AccelLib.h"
#include "search/Ma100_TT.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace accelMatch {
namespace {

// Divisors (d1, d2) by shared finger count class and speed 0..5.
// clang-format off
constexpr unsigned long long kDivisors[4][6][2] = {
    /* 1 */    {{512, 10240}, {5120, 102400}, {10240, 102400}, {10240, 102400},
                {102400, 1048576}, {102400, 1048576}},
    /* 2 */    {{512, 10240}, {1024, 10240}, {5120, 102400}, {10240, 102400},
                {51200, 1048576}, {102400, 1048576}},
    /* 3..8 */ {{1024, 10240}, {5120, 102400}, {5120, 102400}, {5120, 102400},
                {10240, 102400}, {102400, 1048576}},
    /* 9..10 */{{1024, 10240}, {1024, 10240}, {5120, 102400}, {102400, 1048576},
                {102400, 1048576}, {102400, 1048576}},
};
// clang-format on

constexpr int kPassWeights[4] = {30, 30, 30, 10};

// Hands the probe's area masks to the final-stage comparer of every slot that has one, readying
// the calling thread's slot first. Fingers that are absent pass a null mask with zero width and
// height. Returns ACCEL_OK, or the first error met; slots after a failing one are not loaded.
int loadProbeTemplate(AccelData* data, TpTemplate& probe)
{
    unsigned char* areas[MAX_FINGERS];
    int widths[MAX_FINGERS];
    int heights[MAX_FINGERS];
    for (int k = 0; k < MAX_FINGERS; ++k) {
        const bool loaded = data->probe[k].present != nullptr;
        areas[k] = loaded ? data->probe[k].area.get() : nullptr;
        widths[k] = loaded ? static_cast<int>(data->probe[k].areaW) : 0;
        heights[k] = loaded ? static_cast<int>(data->probe[k].areaH) : 0;
    }
    // The calling thread's slot gets its comparer on first use; every slot that has one
    // takes the probe, so none keeps an earlier probe.
    const unsigned slot = data->slot();
    if (slot >= data->threads) {
        return ACCEL_ERR_THREAD_INDEX;
    }
    if (!data->readySlot(slot)) {
        return ACCEL_ERR_MEMORY;
    }
    for (unsigned s = 0; s < data->threads; ++s) {
        if (!data->slots[s].finalReady) {
            continue;
        }
        const int r = data->slots[s].finalMatcher->loadTT(probe, FP_PLAIN, areas, widths, heights);
        // A partly loaded probe still counts as success; any other nonzero result stops the loop
        // with ACCEL_ERR_BAD_TEMPLATE.
        if (r != 0 && r != MA_ERR_PROBE_PARTLY_LOADED) {
            return ACCEL_ERR_BAD_TEMPLATE;
        }
    }
    return ACCEL_OK;
}

// Compares the first count candidates again with twoStepsCompareTP and merges the rankings of all
// slots into out. Only the record field of each candidate is read. Records out of range, records
// without an accelerator, failed comparisons and zero scores are all left out, so out never holds
// a zero score.
int onePassFinalIdentifyTP(AccelData* data, AccelSearchParam& passParam, unsigned count,
                           FinalRanking& out)
{
    for (unsigned s = 0; s < data->threads; ++s) {
        data->slots[s].finalRanking.clear();
    }
    for (unsigned i = 0; i < count; ++i) {
        const SS_RL& entry = data->candidates[i];
        const std::uint64_t index = entry.record;
        if (index >= data->count || data->accels[index] == nullptr) {
            continue;
        }
        MatchResultTT result;
        result.clear();
        // The slot is looked up for each candidate, and that slot's own ranking takes the entry,
        // so each thread inserts only into its own slot's ranking.
        const unsigned slot = data->slot();
        if (twoStepsCompareTP(data, passParam, data->accels[index], result, slot) != ACCEL_OK ||
            result.score == 0) {
            continue;
        }
        SS_RL e{};
        e.record = index;
        std::copy(result.fingerScore, result.fingerScore + MAX_FINGERS, e.fingerScore);
        std::copy(result.galleryFinger, result.galleryFinger + MAX_FINGERS, e.galleryFinger);
        e.score = result.score;
        data->slots[slot].finalRanking.insert(e);
    }
    out.clear();
    for (unsigned s = 0; s < data->threads; ++s) {
        out.insert(data->slots[s].finalRanking.begin(), data->slots[s].finalRanking.end());
    }
    return ACCEL_OK;
}

} // namespace

// Picks the short-list divisors from the row for the most common shared finger count P and the
// column for the speed; speeds above 5 are treated as 5. Example: P = 2 and speed 7 give row 1,
// column 5, so d1 = 102400 and d2 = 1048576.
void getFinalDivisors(int P, unsigned speed, unsigned long long& d1, unsigned long long& d2)
{
    // No shared position takes the row of one.
    const int row = P <= 1 ? 0 : (P == 2 ? 1 : (P <= 8 ? 2 : 3));
    const unsigned s = std::min(speed, 5u);
    d1 = kDivisors[row][s][0];
    d2 = kDivisors[row][s][1];
}

// For each of the first n coarse entries, counts the fingers present in both the probe and the
// gallery record, and returns the count met most often. On a tie the smaller count wins, because
// only a strictly larger bin replaces best. Returns 0 when n or the ranking is empty.
int getNumFingerPairs(AccelData* data, TpTemplate& probe, CoarseRanking& coarse, unsigned n)
{
    unsigned histogram[MAX_FINGERS + 1] = {};
    unsigned seen = 0;
    for (auto it = coarse.begin(); it != coarse.end() && seen < n; ++it, ++seen) {
        unsigned shared = 0;
        for (int k = 0; k < MAX_FINGERS; ++k) {
            // tpls holds MAX_FINGERS finger templates per record, so record i starts at
            // MAX_FINGERS * i.
            shared +=
                probe.finger[k] != nullptr && data->tpls[MAX_FINGERS * it->index + k] != nullptr;
        }
        ++histogram[shared];
    }
    if (seen == 0) {
        return 0;
    }
    int best = 0;
    for (int c = 1; c <= MAX_FINGERS; ++c) {
        if (histogram[c] > histogram[best]) {
            best = c;
        }
    }
    return best;
}

// Copies the head of ranking into data->candidates and returns how many entries were copied: n,
// but no more than the ranking size or data->capacity. An n above the 32-bit range asks for the
// whole ranking, so the returned count fits an unsigned.
unsigned fillInputRl(AccelData* data, FinalRanking& ranking, unsigned long long n)
{
    unsigned long long k = n > 0xFFFFFFFFull ? ranking.size() : n;
    k = std::min<unsigned long long>({k, ranking.size(), data->capacity});
    unsigned i = 0;
    for (auto it = ranking.begin(); i < k; ++it, ++i) {
        data->candidates[i] = *it;
    }
    return i;
}

// Zeroes all n entries, then writes record indices and scores in ranking order; when the ranking
// is shorter than n, the remaining entries stay zero.
void fillRecomList(FinalRanking& ranking, RL* list, unsigned n)
{
    std::memset(static_cast<void*>(list), 0, sizeof(RL) * n);
    unsigned i = 0;
    for (auto it = ranking.begin(); it != ranking.end() && i < n; ++it, ++i) {
        list[i].listId = it->record;
        list[i].score = it->score;
    }
}

// Maps record indices to identifiers through ids and stops at the first zero score. Zero scores
// appear only in unused entries, since onePassFinalIdentifyTP drops zero scores.
void buildFinalRecomList(RL* list, unsigned n, const std::uint64_t* ids)
{
    for (unsigned i = 0; i < n && list[i].score != 0; ++i) {
        list[i].listId = ids[list[i].listId];
    }
}

// Weighs the four best finger scores at 30, 30, 30 and 10 percent, dividing each term separately,
// and caps the sum at 10000. Example: best scores 9000, 8000, 7000 and 6000 give 2700 + 2400 +
// 2100 + 600 = 7800.
int getPassScore(const int* fingerScores)
{
    int sorted[MAX_FINGERS];
    std::copy(fingerScores, fingerScores + MAX_FINGERS, sorted);
    std::sort(sorted, sorted + MAX_FINGERS, std::greater<int>());
    int score = 0;
    for (int i = 0; i < 4; ++i) {
        score += kPassWeights[i] * sorted[i] / 100;
    }
    return std::min(score, 10000);
}

// Runs the accelerator comparison with pair collection on one gallery accelerator and rescores the
// result with getPassScore; the comparison's own total is not used. result gets the finger scores,
// the gallery finger assignment and the pass score, and numCompared is always MAX_FINGERS.
int twoStepsCompareTP(void* handle, AccelSearchParam& passParam, unsigned char* accel,
                      MatchResultTT& result, unsigned slot)
{
    AccelData* data = static_cast<AccelData*>(handle);
    if (data == nullptr) {
        return ACCEL_ERR_NULL;
    }
    if (slot >= data->threads) {
        return ACCEL_ERR_THREAD_INDEX;
    }
    MatchResultTT r;
    const int code = compareAccelTP_(handle, passParam, accel, slot, r, true);
    if (code != ACCEL_OK) {
        return code;
    }
    const int score = getPassScore(r.fingerScore);
    std::copy(r.fingerScore, r.fingerScore + MAX_FINGERS, result.fingerScore);
    std::copy(r.galleryFinger, r.galleryFinger + MAX_FINGERS, result.galleryFinger);
    result.score = score;
    result.numCompared = MAX_FINGERS;
    return ACCEL_OK;
}

// Runs both final passes and writes the top n as identifiers and scores into list. The first
// short-list has max(records / d1, n) entries and the second max(records / d2, n); each is capped
// by what the previous stage holds and by data->capacity. Example: 1000000 records, d1 = 1024 and
// n = 100 give 976 first-pass candidates.
int finalIdentifyTP(void* handle, AccelSearchParam& param, TpTemplate& probe, CoarseRanking& coarse,
                    RL* list, unsigned n)
{
    // 1. State.
    AccelData* data = static_cast<AccelData*>(handle);
    if (list == nullptr || data == nullptr) {
        return ACCEL_ERR_NULL;
    }
    if (data->count == 0) {
        return ACCEL_ERR_NO_GALLERY;
    }
    if (data->finalReady == 0) {
        return ACCEL_ERR_FINAL_NOT_INIT;
    }
    // 2.-4. Short-list sizes; the probe in every slot's comparer.
    unsigned long long d1 = 0;
    unsigned long long d2 = 0;
    // The divisors follow the shared finger count seen most often among the first n coarse
    // entries.
    getFinalDivisors(getNumFingerPairs(data, probe, coarse, n), param.searchSpeed, d1, d2);
    const int loaded = loadProbeTemplate(data, probe);
    if (loaded != ACCEL_OK) {
        return loaded;
    }
    // 5. First short-list: the head of the coarse ranking.
    const unsigned long long records = data->count;
    // The cap by coarse.size() keeps the copy loop inside the coarse ranking, and the cap by
    // data->capacity keeps it inside the candidate buffer.
    const unsigned long long k1 = std::min<unsigned long long>(
        {std::max<unsigned long long>(records / d1, n), coarse.size(), data->capacity});
    auto it = coarse.begin();
    for (unsigned long long i = 0; i < k1; ++i, ++it) {
        SS_RL& e = data->candidates[i];
        e = SS_RL{};
        e.record = it->index;
    }
    // 6.-7. Pass 1.
    AccelSearchParam pass = param;
    // Pass 1 speed is 0 for speeds 0 and 1, 1 for speed 2, and 2 for any higher speed.
    pass.searchSpeed = param.searchSpeed <= 1 ? 0 : (param.searchSpeed == 2 ? 1 : 2);
    FinalRanking ranking;
    int code = onePassFinalIdentifyTP(data, pass, static_cast<unsigned>(k1), ranking);
    if (code != ACCEL_OK) {
        return code;
    }
    // 8.-10. Second short-list and pass 2.
    const unsigned k2 = fillInputRl(data, ranking, std::max<unsigned long long>(records / d2, n));
    // Pass 2 allows MAX_FINGERS finger pairs; pass 1 keeps the caller's limit.
    pass.maxFingerPairs = MAX_FINGERS;
    // Pass 2 speed is 1 for speeds above 2, else 0.
    pass.searchSpeed = param.searchSpeed > 2 ? 1 : 0;
    code = onePassFinalIdentifyTP(data, pass, k2, ranking);
    if (code != ACCEL_OK) {
        return code;
    }
    // 11. The list.
    fillRecomList(ranking, list, n);
    buildFinalRecomList(list, n, data->ids.get());
    return ACCEL_OK;
}

// Runs the coarse search and then the final stage. list is zeroed before the search and again on
// any failure, so no partial result is left in it.
int completeIdentifyTP(void* handle, AccelSearchParam& param, TpTemplate& probe, RL* list,
                       unsigned n, PersonalData* personal)
{
    if (list == nullptr || handle == nullptr) {
        return ACCEL_ERR_NULL;
    }
    std::memset(static_cast<void*>(list), 0, sizeof(RL) * n);
    CoarseRanking coarse;
    int code = accelIdentifyTP_(handle, param, probe, coarse, personal);
    if (code == ACCEL_OK) {
        code = finalIdentifyTP(handle, param, probe, coarse, list, n);
    }
    if (code != ACCEL_OK) {
        std::memset(static_cast<void*>(list), 0, sizeof(RL) * n);
    }
    return code;
}

// Loads the probe for the coarse stage and, only when the final stage is initialised, into the
// final comparers as well.
int loadTP(void* handle, TpTemplate& probe, PersonalData* personal)
{
    AccelData* data = static_cast<AccelData*>(handle);
    if (data == nullptr) {
        return ACCEL_ERR_NULL;
    }
    const int code = loadAccelTP(handle, probe, personal);
    if (code != ACCEL_OK) {
        return code;
    }
    return data->finalReady != 0 ? loadProbeTemplate(data, probe) : ACCEL_OK;
}

int getMaxStepNum()
{
    return 2;
}

// Step 0 is the plain accelerator comparison. Steps 1 and 2 both need the final stage and run
// twoStepsCompareTP with the speed lowered by one and capped at 2: speeds 0 and 1 give 0, speed 5
// gives 2. Steps above 2 fail with ACCEL_ERR_STEP. The probe and gallery templates are not used.
int doStepCompareTP(void* handle, AccelSearchParam& param, unsigned slot, unsigned step,
                    TpTemplate& /*probe*/, unsigned char* accel, TpTemplate& /*gallery*/,
                    MatchResultTT& result)
{
    if (step > 2) {
        return ACCEL_ERR_STEP;
    }
    AccelData* data = static_cast<AccelData*>(handle);
    if (accel == nullptr || data == nullptr) {
        return ACCEL_ERR_NULL;
    }
    if (step == 0) {
        return compareAccelTP_(handle, param, accel, slot, result, false);
    }
    if (data->finalReady == 0) {
        return ACCEL_ERR_FINAL_NOT_INIT;
    }
    AccelSearchParam pass = param;
    pass.searchSpeed = param.searchSpeed == 0 ? 0 : std::min(param.searchSpeed - 1, 2u);
    return twoStepsCompareTP(handle, pass, accel, result, slot);
}

// Runs the slot's final-stage comparer on one gallery template; fingerIndex counts from 0 and is
// raised by one for the FINGERS value.
int preciseMatchEx(ThreadData* slot, SearchParam& sp, unsigned char* tpl, int& score,
                   int fingerIndex, bool accelMode, unsigned char* accelP, unsigned char* accelG,
                   unsigned char numAccel)
{
    if (slot == nullptr || slot->finalMatcher == nullptr) {
        return ACCEL_ERR_NULL;
    }
    return slot->finalMatcher->matchEx(sp, tpl, FP_PLAIN, score,
                                       static_cast<FINGERS>(fingerIndex + 1), nullptr, accelMode,
                                       accelP, accelG, numAccel, false);
}

} // namespace accelMatch
