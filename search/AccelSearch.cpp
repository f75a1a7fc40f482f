// Gallery upload and coarse search: the upload keeps pointers into the caller's gallery items;
// the probe's finger blocks are built once per search; every uploaded record is compared with
// the probe finger pair by finger pair (which pairs and how many by the pairing mode and the
// speed row) and the fused scores rank the gallery, best first. Answers 0 or ACCEL_ERR_*.

#include "records/TemplateFormat.h"
#include "search/AccelLib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace accelMatch {
namespace {

// Builds the gallery index, loads the probe and runs the coarse search that ranks uploaded
// records. uploadDb copies each item's id and block pointers into the context's arrays in list
// order, and later results map the upload position back to the id. loadAccelTP or loadProbeAccel
// must come first; they fill data->probe, whose present pointers decide which probe fingers take
// part. For each record, compareAccelTP_ reads the gallery blocks and applies the class and
// attribute filters. getFingerPairs then fills the slot's pair set by matching mode, and the speed
// row decides how many records of it are compared. compAccel scores each pair through the slot's
// pool and spare groups, and getFusedScore_accel turns the best finger scores into the record's
// score.
constexpr int PD_CLASS = 0;
// The attribute is read through AcGet16 starting at this byte, so it occupies the bytes after it
// too.
constexpr int PD_ATTRIBUTE = 1;
constexpr int PD_LEFT_HAND = 3;  // positions 7 to 10 (FINGER_LEFT_INDEX .. FINGER_LEFT_LITTLE)
constexpr int PD_RIGHT_HAND = 4; // positions 2 to 5 (FINGER_RIGHT_INDEX .. FINGER_RIGHT_LITTLE)
constexpr int PD_THUMBS = 5;

// A byte view of a personal record: the PD_* offsets above index into it, and nothing is copied.
const std::uint8_t* AcBytes(const PersonalData* pd)
{
    return reinterpret_cast<const std::uint8_t*>(pd);
}

// Personal data counts as given when any of its first 16 bytes is nonzero; extra pairing is
// skipped when either side has none.
bool AcGiven(const std::uint8_t* pd)
{
    for (int i = 0; i < 16; ++i) {
        if (pd[i] != 0) {
            return true;
        }
    }
    return false;
}

// Null handle gives ACCEL_ERR_NULL and a closed context gives ACCEL_ERR_NOT_OPEN; the pointer is
// null on both, so callers just return code.
AccelData* AcOpen(void* handle, int& code)
{
    AccelData* data = static_cast<AccelData*>(handle);
    code = data == nullptr ? ACCEL_ERR_NULL : (data->open == 0 ? ACCEL_ERR_NOT_OPEN : ACCEL_OK);
    return code == ACCEL_OK ? data : nullptr;
}

// A gallery block the comparison can read without leaving it: the non-strict rule plus nest
// minutiae and item directions within range.
bool AcBlockReadable(unsigned char* block)
{
    return checkOneFingerAccel(block, false) && accelIndicesInRange(block);
}

// Adds gallery finger gf to probe finger record r unless it is there already.
void AcAddCandidate(FingerPairs& r, int gf, const TpAccel& gallery)
{
    // Several pairing rules can name the same gallery finger for one probe finger (positional,
    // mirror, shifted); the duplicate check keeps it to one comparison.
    for (unsigned c = 0; c < r.count; ++c) {
        if (r.cand[c].galleryFinger == gf) {
            return;
        }
    }
    // At most MAX_FINGERS candidates per probe finger; a further one is dropped without error.
    if (r.count >= MAX_FINGERS) {
        return;
    }
    FingerCandidate& c = r.cand[r.count++];
    c = FingerCandidate{};
    c.galleryFinger = static_cast<std::uint8_t>(gf);
    // The record's usable value falls to the smallest among the probe finger and its candidates,
    // so a record is ranked by its weakest pair.
    r.usable = std::min<std::uint8_t>(r.usable, gallery.finger[gf][FA_USABLE]);
}

// Extra pairs of a four-finger hand (first position `first`, 1-based) at shifted positions.
void AcHandPairs(AccelData* data, const TpAccel& gallery, FingerPairsSet& set, int first,
                 int flagByte, const std::uint8_t* pdP, const std::uint8_t* pdG)
{
    // Nothing unless at least one side has a nonzero flag byte for this hand.
    if (pdP[flagByte] == 0 && pdG[flagByte] == 0) {
        return;
    }
    // For each side and hand position 0..3, the range [lo, hi] of positions that finger may take.
    int lo[2][4] = {};
    int hi[2][4] = {};
    bool has[2][4] = {};
    for (int side = 0; side < 2; ++side) {
        int c = 0;
        for (int i = 0; i < 4; ++i) {
            has[side][i] = side == 0 ? data->probe[first - 1 + i].present != nullptr
                                     : gallery.finger[first - 1 + i] != nullptr;
            c += has[side][i] ? 1 : 0;
        }
        // A side with no finger of this hand yields no pairs at all.
        if (c == 0) {
            return;
        }
        // A side may shift only with bit 0 of its flag set and at most three fingers; its k-th
        // present finger may then sit anywhere in k..4-c+k. For example, fingers at 0 and 3 (c =
        // 2) get ranges [0, 2] and [1, 3]; otherwise each finger keeps [i, i].
        const bool shiftable = ((side == 0 ? pdP : pdG)[flagByte] & 1) != 0 && c <= 3;
        int k = 0;
        for (int i = 0; i < 4; ++i) {
            if (!has[side][i]) {
                continue;
            }
            lo[side][i] = shiftable ? k : i;
            hi[side][i] = shiftable ? 4 - c + k : i;
            ++k;
        }
    }
    // Probe finger i pairs with gallery finger j when their ranges overlap. For example, a
    // shiftable probe with one finger (range [0, 3]) against a fixed full gallery hand pairs with
    // all four.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (has[0][i] && has[1][j] &&
                std::max(lo[0][i], lo[1][j]) <= std::min(hi[0][i], hi[1][j])) {
                AcAddCandidate(set.rec[first - 1 + i], first - 1 + j, gallery);
            }
        }
    }
}

} // namespace

void getThumbsFingerPairs(AccelData* data, const TpAccel& gallery, FingerPairsSet& set,
                          const std::uint8_t* pdP, const std::uint8_t* pdG)
{
    // Thumbs sit at indices 0 (position 1) and 5 (position 6).
    const bool pT[2] = {data->probe[0].present != nullptr, data->probe[5].present != nullptr};
    const bool gT[2] = {gallery.finger[0] != nullptr, gallery.finger[5] != nullptr};
    // A side holds one thumb alone when exactly one of its thumbs is present and bit 0 of its
    // thumb byte is set.
    const bool oneP = pT[0] != pT[1] && (pdP[PD_THUMBS] & 1) != 0;
    const bool oneG = gT[0] != gT[1] && (pdG[PD_THUMBS] & 1) != 0;
    if (!oneP && !oneG) {
        return;
    }
    for (int t = 0; t < 2; ++t) {
        const int other = t == 0 ? 5 : 0;
        // Probe thumb t is paired with the gallery's opposite thumb, when that one is present.
        if (pT[t] && gT[other == 5 ? 1 : 0]) {
            AcAddCandidate(set.rec[t == 0 ? 0 : 5], other, gallery);
        }
    }
}

namespace {

// The pairs that extra pairing adds (positional, slap and hand mix): shifted positions within
// each four-finger hand and thumb cross pairs, when both sides carry personal data.
void AcExtraPairs(AccelData* data, AccelSearchParam& param, const TpAccel& gallery,
                  FingerPairsSet& set)
{
    const std::uint8_t* pdP = AcBytes(&data->personal);
    const std::uint8_t* pdG = AcBytes(gallery.personal);
    // Both flag tests below read the two personal records, so extra pairs need the option and
    // personal data on both sides.
    if (param.extraPairing == 0 || !AcGiven(pdP) || !AcGiven(pdG)) {
        return;
    }
    // FINGER_LEFT_INDEX and FINGER_RIGHT_INDEX are 1-based first positions, as AcHandPairs
    // expects.
    AcHandPairs(data, gallery, set, FINGER_LEFT_INDEX, PD_LEFT_HAND, pdP, pdG);
    AcHandPairs(data, gallery, set, FINGER_RIGHT_INDEX, PD_RIGHT_HAND, pdP, pdG);
    getThumbsFingerPairs(data, gallery, set, pdP, pdG);
}

} // namespace

void getFingerPairs_mixSlapsOrHands(AccelData* data, AccelSearchParam& param,
                                    const TpAccel& gallery, FingerPairsSet& set)
{
    const bool hands = param.matchingMode == MM_HAND_MIX;
    for (int k = 0; k < MAX_FINGERS; ++k) {
        if (data->probe[k].present == nullptr) {
            continue;
        }
        FingerPairs& r = set.rec[k];
        // The same position comes first, so it is the record's first candidate.
        if (gallery.finger[k] != nullptr) {
            AcAddCandidate(r, k, gallery);
        }
        // Index to little finger of one hand against the other (2..5 <-> 10..7); the thumbs
        // only in hand mix.
        const int position = k + 1;
        int mirror = 0;
        if (position >= FINGER_RIGHT_INDEX && position <= FINGER_RIGHT_LITTLE) {
            // 12 - position maps 2..5 to 10..7; for example, position 4 (index 3) pairs with
            // position 8 (index 7).
            mirror = 12 - position;
        } else if (position >= FINGER_LEFT_INDEX && position <= FINGER_LEFT_LITTLE) {
            mirror = 12 - position;
        } else if (hands) {
            // Only reached for positions 1 and 6 in hand mix: 1 <-> 6.
            mirror = position == 1 ? 6 : 1;
        }
        if (mirror != 0 && gallery.finger[mirror - 1] != nullptr) {
            AcAddCandidate(r, mirror - 1, gallery);
        }
    }
    AcExtraPairs(data, param, gallery, set);
}

namespace {

// Builds the pair records of the probe against gallery and returns the number of records to
// compare; loads the matching speed row into `row`.
int getFingerPairs(AccelData* data, AccelSearchParam& param, const TpAccel& gallery,
                   FingerPairsSet& set, int limit, std::uint32_t* row)
{
    // Every record is reset on each call. The set lives in the slot and is reused record after
    // record, and order is rebuilt in finger order before sorting.
    for (int k = 0; k < MAX_FINGERS; ++k) {
        FingerPairs& r = set.rec[k];
        r.probeFinger = static_cast<std::uint8_t>(k);
        r.count = 0;
        r.best = 0;
        r.key = 0;
        // usable starts from the probe finger's usable byte, or 0 when it is not loaded.
        r.usable = data->probe[k].present != nullptr ? data->probe[k].accel[FA_USABLE] : 0;
        set.order[k] = &r;
    }
    const int mode = param.matchingMode;
    if (mode == MM_POSITIONAL || mode == MM_FINGER_MIX) {
        // Each probe finger with the gallery's at its position; in finger mix then with every
        // other gallery finger in position order.
        for (int k = 0; k < MAX_FINGERS; ++k) {
            if (data->probe[k].present == nullptr) {
                continue;
            }
            if (gallery.finger[k] != nullptr) {
                AcAddCandidate(set.rec[k], k, gallery);
            }
            // Finger mix adds every other gallery finger after the positional one, in position
            // order.
            for (int j = 0; j < MAX_FINGERS && mode == MM_FINGER_MIX; ++j) {
                if (j != k && gallery.finger[j] != nullptr) {
                    AcAddCandidate(set.rec[k], j, gallery);
                }
            }
        }
        // Extra pairs only in positional mode here; slap and hand mix add them inside
        // getFingerPairs_mixSlapsOrHands, and finger mix already pairs everything.
        if (mode == MM_POSITIONAL) {
            AcExtraPairs(data, param, gallery, set);
        }
    } else if (mode == MM_SLAP_MIX || mode == MM_HAND_MIX) {
        getFingerPairs_mixSlapsOrHands(data, param, gallery, set);
    }
    // P counts probe fingers with at least one candidate. Their key is at least 1, so they sort
    // ahead of the records without candidates, whose key stays 0.
    int P = 0;
    for (FingerPairs& r : set.rec) {
        if (r.count > 0) {
            r.usable = std::max<std::uint8_t>(r.usable, 1);
            r.key = r.usable;
            ++P;
        } else {
            r.usable = 0;
        }
    }
    // Stable sort by descending key: records of equal key keep finger order.
    AcStableSort(set.order, MAX_FINGERS,
                 [](const FingerPairs* a, const FingerPairs* b) { return a->key > b->key; });
    // A limit below P fixes the count and loads the speed row for that many fingers; otherwise the
    // row for P is loaded and getFingersToCompare decides.
    if (limit >= 1 && limit < P) {
        getSpeedParams(param.searchSpeed, row, data->version, static_cast<unsigned>(limit));
        return limit;
    }
    getSpeedParams(param.searchSpeed, row, data->version, static_cast<unsigned>(P));
    return getFingersToCompare(row, set, limit, P);
}

} // namespace

// Drops the finger's pointers only; spare, area and output stay allocated for the next load.
void clearProbeFinger(ProbeFinger& f)
{
    f.accel = nullptr;
    f.present = nullptr;
    f.nests = nullptr;
    f.nestMinutia = nullptr;
    f.nestWeight = nullptr;
    f.items = nullptr;
    f.sizeX = f.sizeY = f.areaW = f.areaH = 0;
    // Zeroing nestOf leaves no minutia of the old probe with a nest.
    std::memset(&f.nestOf, 0, sizeof(f.nestOf));
}

// A limit other than -1 is clamped to 1..P; for example, limit 0 gives min(1, P).
int getFingersToCompare(const std::uint32_t* row, FingerPairsSet& set, int limit, int P)
{
    if (limit != -1) {
        return std::min(std::max(limit, 1), P);
    }
    if (P < 2) {
        return P;
    }
    // Columns 54 and 55 of the speed row are thresholds on the usable value of the second and
    // third records in order. Example: P = 5, usable 9, 4, 2, row[54] = 6, row[55] = 3: 6 > 4,
    // then 3 > 2, so 4 records.
    if (row[54] <= set.order[1]->usable) {
        return std::min(P, 2);
    }
    if (P < 3) {
        return P;
    }
    return row[55] > set.order[2]->usable ? std::min(P, 4) : std::min(P, 3);
}

// qsort order of FingerPairs* by key, descending; keys are small byte values, so the difference
// cannot overflow.
int compareFingerPairs(const void* a, const void* b)
{
    const int ka = (*static_cast<FingerPairs* const*>(a))->key;
    const int kb = (*static_cast<FingerPairs* const*>(b))->key;
    return kb - ka;
}

int getFusedScore_accel(unsigned n, unsigned count, const int* scores)
{
    if (scores == nullptr) {
        return -1;
    }
    // Up to ten scores are copied and all ten slots are sorted descending; missing entries stay 0.
    int sorted[MAX_FINGERS] = {};
    const unsigned m = std::min(n, static_cast<unsigned>(MAX_FINGERS));
    std::copy(scores, scores + m, sorted);
    std::sort(sorted, sorted + MAX_FINGERS, std::greater<int>());
    // Zero compared fingers give 0; one compared finger gives the best score unweighted.
    if (count == 0 || m == 0) {
        return 0;
    }
    if (count == 1) {
        return sorted[0];
    }
    static const int kWeights[3][4] = {{220, 40, 0, 0}, {195, 39, 26, 0}, {220, 26, 14, 0}};
    // Weight row by count: 2, 3, or 4 and more. The fourth weight is 0 in every row, so at most
    // three scores add.
    const int* w = kWeights[count == 2 ? 0 : (count == 3 ? 1 : 2)];
    long long sum = 0;
    // Each score is scaled by its thousand band. Example: count 2, scores 2000 and 500:
    // 220*2000*38/16384 = 1020 and 40*500*19/16384 = 23, so 1043. Scores from 11000 up add
    // nothing.
    for (unsigned i = 0; i < std::min(count, m) && i < 4; ++i) {
        const long long s = sorted[i];
        const long long k = s / 1000;
        if (k == 0) {
            sum += w[i] * s * 19 / 16384;
        } else if (k == 1 || k == 2) {
            sum += w[i] * s * 38 / 16384;
        } else if (k >= 3 && k <= 10) {
            sum += w[i] * s / 256;
        }
    }
    // The fused score is capped at 10000.
    return static_cast<int>(std::min<long long>(sum, 10000));
}

int uploadDb(void* handle, std::list<GalleryItem>& gallery)
{
    int code = ACCEL_OK;
    AccelData* data = AcOpen(handle, code);
    if (data == nullptr) {
        return code;
    }
    if (gallery.empty()) {
        return ACCEL_ERR_EMPTY_GALLERY;
    }
    // A new upload replaces the previous index even if it then fails; a memory shortage leaves no
    // index (count 0).
    data->clearUpload();
    const std::size_t n = gallery.size();
    data->ids = AcNewArray<std::uint64_t>(n);
    data->accels = AcNewArray<unsigned char*>(n);
    // Ten template pointers per record: finger k of record i is at tpls[MAX_FINGERS * i + k].
    data->tpls = AcNewZeroed<unsigned char*>(MAX_FINGERS * n);
    if (data->ids == nullptr || data->accels == nullptr || data->tpls == nullptr) {
        data->clearUpload();
        return ACCEL_ERR_MEMORY;
    }
    for (const GalleryItem& item : gallery) {
        const std::uint64_t i = data->count;
        data->ids[i] = item.id;
        data->accels[i] = item.accel;
        std::copy(item.tpl, item.tpl + MAX_FINGERS, data->tpls.get() + MAX_FINGERS * i);
        ++data->count;
    }
    return ACCEL_OK;
}

int loadProbeFinger(AccelData* data, unsigned char* tpl, int finger, unsigned slot)
{
    ProbeFinger& f = data->probe[finger];
    // Cleared first, so any failed load leaves this finger absent (present null) for the coarse
    // stage.
    clearProbeFinger(f);
    if (tpl == nullptr) {
        return ACCEL_ERR_NO_TEMPLATE;
    }
    if (slot >= data->threads) {
        return ACCEL_ERR_THREAD_INDEX;
    }
    // The stated length and the record are checked before its mask is decoded.
    ESK::Unwrap* reader = data->slots[slot].reader.get();
    const unsigned char* rec = tpl + TF_PREFIX_SIZE;
    if (TfFramedLength(tpl) == 0 || !reader->verify(rec)) {
        return ACCEL_ERR_BAD_FINGER;
    }
    // The mask is decoded into the finger's own area buffer; the answer packs width in the low 16
    // bits and height in the high 16. For example, 0x01000200 gives 512 by 256; 0 means failure.
    const unsigned wh = reader->dearea(f.area.get(), rec);
    if (wh == 0) {
        return ACCEL_ERR_BAD_TEMPLATE;
    }
    f.areaW = wh & 0xFFFFu;
    f.areaH = wh >> 16;
    f.sizeX = reader->size_x(rec);
    f.sizeY = reader->size_y(rec);
    unsigned size = 0;
    // Builds the standard block into output and the full form into spare, using the slot's decoder
    // and work buffers.
    const int code = calcOneFingerAccel(data, tpl, f.output.get(), &size, slot, f.spare.get());
    if (code != ACCEL_OK) {
        return code;
    }
    // The nest, minutia and item pointers all lead into output and stay valid until the next load
    // of this finger.
    unsigned char* block = f.output.get();
    f.accel = block;
    f.nests = FaNests(block);
    f.nestMinutia = FaNestMinutia(block);
    f.nestWeight = FaNestWeight(block);
    f.items = FaItems(block);
    for (unsigned j = 0; j < block[FA_NESTS]; ++j) {
        // nestOf maps a minutia index to its nest, so the comparison can find the nest of a paired
        // minutia directly.
        f.nestOf.nest[f.nestMinutia[j]] = &f.nests[j];
    }
    // Set last, and only on success: this marks the finger as loaded.
    f.present = block;
    return ACCEL_OK;
}

int loadAccelTP(void* handle, TpTemplate& probe, PersonalData* personal)
{
    int code = ACCEL_OK;
    AccelData* data = AcOpen(handle, code);
    if (data == nullptr) {
        return code;
    }
    // Every slot's coarse ranking and every probe finger are cleared before any finger loads.
    for (unsigned s = 0; s < data->threads; ++s) {
        data->slots[s].coarse.clear();
    }
    for (ProbeFinger& f : data->probe) {
        clearProbeFinger(f);
    }
    // Without personal data, the previous probe's personal record stays in the context.
    if (personal != nullptr) {
        data->personal = *personal;
    }
    const unsigned slot = data->slot();
    int present = 0;
    int loaded = 0;
    int last = ACCEL_OK;
    for (int k = 0; k < MAX_FINGERS; ++k) {
        if (probe.finger[k] == nullptr) {
            continue;
        }
        ++present;
        const int r = loadProbeFinger(data, probe.finger[k], k, slot);
        if (r == ACCEL_OK) {
            ++loaded;
        } else {
            last = r;
        }
    }
    // One loaded finger is enough. With none, the code is the last failing finger's, or
    // ACCEL_ERR_NO_PROBE when the template had no finger.
    if (loaded > 0) {
        return ACCEL_OK;
    }
    return present == 0 ? ACCEL_ERR_NO_PROBE : last;
}

int loadProbeAccel(void* handle, unsigned char* tpl, int finger)
{
    int code = ACCEL_OK;
    AccelData* data = AcOpen(handle, code);
    if (data == nullptr) {
        return code;
    }
    if (finger < 0 || finger > 9) {
        return ACCEL_ERR_FINGER_INDEX;
    }
    // Only the named finger is replaced; the other loaded probe fingers stay, but both rankings of
    // every slot are emptied.
    for (unsigned s = 0; s < data->threads; ++s) {
        data->slots[s].coarse.clear();
        data->slots[s].finalRanking.clear();
    }
    return loadProbeFinger(data, tpl, finger, 0);
}

int compareAccelTP_(void* handle, AccelSearchParam& param, unsigned char* accel, unsigned slot,
                    MatchResultTT& result, bool collect)
{
    // Cleared first, so a missing block, a filtered record and an early error all leave a zero
    // result.
    result.clear();
    if (accel == nullptr) {
        return ACCEL_OK;
    }
    int code = ACCEL_OK;
    AccelData* data = AcOpen(handle, code);
    if (data == nullptr) {
        return code;
    }
    if (slot >= data->threads) {
        return ACCEL_ERR_THREAD_INDEX;
    }
    ThreadData& t = data->slots[slot];
    // 1. The gallery record.
    TpAccel gallery;
    if (!gallery.readFromBuffer(accel)) {
        return ACCEL_ERR_BAD_ACCEL;
    }
    // 2. Filters.
    const std::uint8_t* pdP = AcBytes(&data->personal);
    const std::uint8_t* pdG = AcBytes(gallery.personal);
    // Class filter: classes 1 and 2 against each other drop the record with a zero score and
    // ACCEL_OK.
    if (param.filterClass != 0 && ((pdP[PD_CLASS] == 2 && pdG[PD_CLASS] == 1) ||
                                   (pdP[PD_CLASS] == 1 && pdG[PD_CLASS] == 2))) {
        return ACCEL_OK;
    }
    if (param.filterAttribute != 0) {
        const int aP = AcGet16(pdP + PD_ATTRIBUTE);
        const int aG = AcGet16(pdG + PD_ATTRIBUTE);
        // Attribute filter applies only when both attributes are nonzero.
        if (aP != 0 && aG != 0 && std::abs(aP - aG) > param.attributeTolerance) {
            return ACCEL_OK;
        }
    }
    // 3.-4. Pairs and how many records of them are compared.
    int limit = 0;
    if (param.matchingMode == MM_FINGER_MIX) {
        // In finger mix, the caller's param is changed: maxFingerPairs becomes MAX_FINGERS.
        param.maxFingerPairs = MAX_FINGERS;
        limit = MAX_FINGERS;
    } else {
        limit = std::min(param.maxFingerPairs, MAX_FINGERS);
    }
    std::uint32_t row[SPEED_COLUMNS];
    const int records = getFingerPairs(data, param, gallery, t.pairs, limit, row);
    // 5. Usable gallery fingers.
    unsigned usable = 0;
    for (unsigned char* block : gallery.finger) {
        // Gallery fingers with a nonzero usable byte; numCompared is capped by this count.
        usable += block != nullptr && block[FA_USABLE] != 0 ? 1u : 0u;
    }
    // 6. The finger comparisons.
    unsigned compared = 0;
    for (int i = 0; i < records; ++i) {
        FingerPairs& r = *t.pairs.order[i];
        const int k = r.probeFinger;
        if (r.count == 0 || data->probe[k].present == nullptr) {
            continue;
        }
        for (unsigned c = 0; c < r.count; ++c) {
            FingerCandidate& cand = r.cand[c];
            unsigned char* block = gallery.finger[cand.galleryFinger];
            // One unreadable candidate block aborts the whole record, and accelIdentifyTP_ then
            // leaves it unranked.
            if (!AcBlockReadable(block)) {
                return ACCEL_ERR_BAD_ACCEL;
            }
            int score = 0;
            // Only when collecting does the slot's spare receive the best group; otherwise
            // compAccel gets no group to fill.
            AccelPair* best = collect ? &t.spare : nullptr;
            if (best != nullptr) {
                best->clear();
            }
            const int rc =
                compAccel(data, param, row, k, block, score, &t.galleryNests, t.pool, slot, best);
            if (rc != ACCEL_OK) {
                return rc;
            }
            if (collect) {
                cand.score = score;
                cand.numPairs = 0;
                for (unsigned s = 0; s < best->count && cand.numPairs < 16; ++s) {
                    // Slots with probe index 32768 or more (ACCEL_REMOVED among them) are skipped;
                    // at most 16 pairs are kept, as bytes.
                    if (best->p[s] >= 32768) {
                        continue;
                    }
                    cand.pairs[cand.numPairs][0] = static_cast<std::uint8_t>(best->p[s]);
                    cand.pairs[cand.numPairs][1] = static_cast<std::uint8_t>(best->g[s]);
                    ++cand.numPairs;
                }
                r.best = std::max(r.best, score);
            }
            // Each probe finger keeps its best score over all candidates and the gallery finger
            // that gave it.
            if (score > result.fingerScore[k]) {
                result.fingerScore[k] = score;
                result.galleryFinger[k] = cand.galleryFinger;
            }
        }
        // compared counts probe finger records, not candidates.
        ++compared;
    }
    // 7. Fusion.
    result.numCompared = std::min(compared, usable);
    result.score = getFusedScore_accel(MAX_FINGERS, result.numCompared, result.fingerScore);
    return ACCEL_OK;
}

int compareAccelTP(void* handle, AccelSearchParam& param, unsigned char* accel, unsigned slot,
                   MatchResultTT& result)
{
    // A closed context is answered here, before compareAccelTP_ clears the result.
    AccelData* data = static_cast<AccelData*>(handle);
    if (data != nullptr && data->open == 0) {
        return ACCEL_ERR_NOT_OPEN;
    }
    return compareAccelTP_(handle, param, accel, slot, result, false);
}

int accelIdentifyTP_(void* handle, AccelSearchParam& param, TpTemplate& probe, CoarseRanking& out,
                     PersonalData* personal)
{
    int code = ACCEL_OK;
    AccelData* data = AcOpen(handle, code);
    if (data == nullptr) {
        return code;
    }
    if (data->count == 0) {
        return ACCEL_ERR_NO_GALLERY;
    }
    // Loading the probe also empties every slot's coarse ranking, so each search starts afresh.
    code = loadAccelTP(handle, probe, personal);
    if (code != ACCEL_OK) {
        return code;
    }
    MatchResultTT result;
    for (std::uint64_t i = 0; i < data->count; ++i) {
        const unsigned slot = data->slot();
        // A record whose comparison fails or scores 0 is left out of the ranking without error.
        if (compareAccelTP_(handle, param, data->accels[i], slot, result, false) == ACCEL_OK &&
            result.score != 0) {
            // The index stored is the upload position, mapped to the id only by accelIdentifyTP.
            data->slots[slot].coarse.insert(RLex{i, -1, result.score});
        }
    }
    out.clear();
    // The slots' rankings are merged into out, whose order is RLexOrder's.
    for (unsigned s = 0; s < data->threads; ++s) {
        out.insert(data->slots[s].coarse.begin(), data->slots[s].coarse.end());
    }
    return ACCEL_OK;
}

int accelIdentifyTP(void* handle, AccelSearchParam& param, TpTemplate& probe, RL* list, unsigned n,
                    PersonalData* personal)
{
    if (list == nullptr) {
        return ACCEL_ERR_NULL;
    }
    CoarseRanking ranking;
    const int code = accelIdentifyTP_(handle, param, probe, ranking, personal);
    if (code != ACCEL_OK) {
        return code;
    }
    // The list is zeroed, so entries past the ranking keep score 0 and end the id mapping below.
    std::memset(static_cast<void*>(list), 0, sizeof(RL) * n);
    unsigned i = 0;
    for (auto it = ranking.begin(); it != ranking.end() && i < n; ++it, ++i) {
        list[i] = RL{it->index, static_cast<std::uint32_t>(-1), it->score};
    }
    const AccelData* data = static_cast<AccelData*>(handle);
    // Ranked scores are never 0, so every copied entry has its upload position replaced by the
    // caller's id.
    for (i = 0; i < n && list[i].score != 0; ++i) {
        list[i].listId = data->ids[list[i].listId];
    }
    return ACCEL_OK;
}

namespace {

// The probe finger the caller loaded against one finger block of a gallery record: score and
// result are zero on every path on which the comparison does not write them.
int accelPairMatchEx(void* handle, AccelSearchParam& param, unsigned char* galleryAccel,
                     int probeFinger, int galleryFinger, int& score, MatchResult& result)
{
    // Zeroed before any check, so every early error leaves score 0 and an empty result.
    score = 0;
    std::memset(&result, 0, sizeof(result));
    AccelData* data = static_cast<AccelData*>(handle);
    if (data == nullptr || galleryAccel == nullptr) {
        return ACCEL_ERR_NULL;
    }
    if (probeFinger < 0 || probeFinger > 9 || galleryFinger < 0 || galleryFinger > 9) {
        return ACCEL_ERR_FINGER_INDEX;
    }
    if (data->open == 0) {
        return ACCEL_ERR_NOT_OPEN;
    }
    std::uint32_t row[SPEED_COLUMNS];
    // Speed row for a single finger pair.
    getSpeedParams(param.searchSpeed, row, data->version, 1);
    TpAccel gallery;
    if (!gallery.readFromBuffer(galleryAccel) || !AcBlockReadable(gallery.finger[galleryFinger])) {
        return ACCEL_ERR_BAD_ACCEL;
    }
    // Always the first slot, the one loadProbeAccel loaded the decoder of.
    ThreadData& t = data->slots[0];
    AccelPair* best = &t.spare;
    best->clear();
    const int rc = compAccel(data, param, row, probeFinger, gallery.finger[galleryFinger], score,
                             &t.galleryNests, t.pool, 0, best);
    // Filled even when compAccel failed; rc is returned after.
    result.fingerP = static_cast<std::uint32_t>(probeFinger);
    result.fingerG = static_cast<std::uint32_t>(galleryFinger);
    result.score = score;
    result.numPairs = best->count;
    for (unsigned s = 0; s < best->count; ++s) {
        result.pairs[s] = MatchPair{best->p[s], best->g[s]};
    }
    return rc;
}

} // namespace

int accelPairMatch(void* handle, AccelSearchParam& param, unsigned char* probeTpl,
                   unsigned char* galleryAccel, int probeFinger, int galleryFinger, int& score,
                   MatchResult& result)
{
    // Replaces the probe finger in the context and empties all rankings before the pair is
    // compared.
    const int loaded = loadProbeAccel(handle, probeTpl, probeFinger);
    if (loaded != ACCEL_OK) {
        // Nothing was compared.
        score = 0;
        std::memset(&result, 0, sizeof(result));
        return loaded;
    }
    return accelPairMatchEx(handle, param, galleryAccel, probeFinger, galleryFinger, score, result);
}

// False when any position present on both sides has pattern 1 against 2; true when none is
// opposed, also when no position is shared.
bool compareTpByPatterns(AccelData* data, TpAccel& gallery)
{
    int opposed = 0;
    for (int k = 0; k < MAX_FINGERS; ++k) {
        const unsigned char* p = data->probe[k].accel;
        const unsigned char* g = gallery.finger[k];
        if (p == nullptr || g == nullptr) {
            continue;
        }
        const int a = p[FA_PATTERN];
        const int b = g[FA_PATTERN];
        opposed += (a == 1 && b == 2) || (a == 2 && b == 1) ? 1 : 0;
    }
    return opposed == 0;
}

} // namespace accelMatch
