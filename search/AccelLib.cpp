// Opening and closing of the accelerator library: the context, its work slots with their
// decoding buffers, pair groups and final-stage comparer, the probe buffers, and the
// candidate buffer of the final stage. All work memory is taken here; a failed opening frees
// everything it took and answers ACCEL_ERR_MEMORY.

#include "search/AccelLib.h"
#include "search/Ma100_TT.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace accelMatch {

ThreadData::ThreadData()
{
    for (int i = 0; i < ACCEL_POOL; ++i) {
        pool[i] = &groups[i];
    }
    for (int k = 0; k < MAX_FINGERS; ++k) {
        pairs.rec[k] = FingerPairs{};
        pairs.rec[k].probeFinger = static_cast<std::uint8_t>(k);
        pairs.order[k] = &pairs.rec[k];
    }
    std::memset(triplets, 0, sizeof(triplets));
    std::memset(&galleryNests, 0, sizeof(galleryNests));
}

ThreadData::~ThreadData() = default;

bool ThreadData::alloc()
{
    for (AccelPair& g : groups) {
        if (!g.alloc()) {
            return false;
        }
    }
    if (!spare.alloc() || !mainPairs.alloc()) {
        return false;
    }
    reader.reset(ESK::Unwrap::create());
    if (reader == nullptr) {
        return false;
    }
    reader->versor(ESK::ESK_ACCESS_CODE);
    reader->factor(false);
    probeRadii = AcNewZeroed<std::int16_t>(ACCEL_PAIRS);
    galleryRadii = AcNewZeroed<std::int16_t>(ACCEL_PAIRS);
    probePolar = AcNewZeroed<std::uint8_t>(ACCEL_PAIRS);
    galleryPolar = AcNewZeroed<std::uint8_t>(ACCEL_PAIRS);
    links = AcNewZeroed<ESK::Link>(ACCEL_MAX_MINUTIAE);
    minutiae = AcNewZeroed<ESK::Lot<short>>(ACCEL_MAX_MINUTIAE);
    singular = AcNewZeroed<ESK::Lot<short>>(ACCEL_MAX_SINGULAR);
    area = AcNewZeroed<unsigned char>(ACCEL_AREA_SIZE);
    finalMatcher.reset(new (std::nothrow) Ma100_accel_TT);
    // Room for a finger's nest records: building a block allocates nothing (a shortage throws,
    // which the opening answers as one).
    nestWork.reserve(FA_MAX_ITEMS);
    return probeRadii != nullptr && galleryRadii != nullptr && probePolar != nullptr &&
           galleryPolar != nullptr && links != nullptr && minutiae != nullptr &&
           singular != nullptr && area != nullptr && finalMatcher != nullptr;
}

bool AccelData::alloc()
{
    // 1. A context can be allocated again: the candidate buffer and the gallery index of an
    // earlier opening go (the slots and probe buffers are replaced below).
    candidates.reset();
    capacity = 0;
    clearUpload();
    finalReady = 0;
    for (ProbeFinger& f : probe) {
        f = ProbeFinger{};
    }
    // 2. The slots, constructed in place.
    slots = AcNewArray<ThreadData>(threads);
    if (slots == nullptr) {
        return false;
    }
    // 3. Their buffers.
    for (unsigned s = 0; s < threads; ++s) {
        if (!slots[s].alloc()) {
            return false;
        }
    }
    // 4. The probe buffers of each finger.
    for (ProbeFinger& f : probe) {
        f.spare = AcNewArray<unsigned char>(ACCEL_MAX_FINGER_FULL);
        f.output = AcNewArray<unsigned char>(ACCEL_MAX_FINGER_FULL);
        f.area = AcNewArray<unsigned char>(ACCEL_AREA_SIZE);
        if (f.spare == nullptr || f.output == nullptr || f.area == nullptr) {
            return false;
        }
    }
    return true;
}

void AccelData::clearUpload()
{
    ids.reset();
    accels.reset();
    tpls.reset();
    count = 0;
}

unsigned AccelData::slot() const
{
    // Every operation runs on the calling thread, and one context serves one thread at a time,
    // so the first slot is always free, whatever the caller's OpenMP thread number.
    return 0u;
}

bool AccelData::readySlot(unsigned s)
{
    ThreadData& t = slots[s];
    if (!t.finalReady) {
        t.finalReady = t.finalMatcher->init(nullptr) == 0;
    }
    return t.finalReady;
}

int initAccelLib(void** handle, unsigned& threads)
{
    if (handle == nullptr) {
        return ACCEL_ERR_NULL;
    }
    std::unique_ptr<AccelData> data(new (std::nothrow) AccelData);
    if (data == nullptr) {
        return ACCEL_ERR_MEMORY;
    }
    // Every search runs on the caller's thread, so slots beyond the processors are never used.
    // The caller's OpenMP settings are left as they are: the library starts no parallel work.
    const unsigned procs = static_cast<unsigned>(std::max(omp_get_num_procs(), 1));
    data->threads = threads != 0 && threads < procs ? threads : procs;
    bool ok = false;
    try {
        ok = data->alloc();
    } catch (...) {
        ok = false;
    }
    if (!ok || !initAccelTables(data->tables)) {
        return ACCEL_ERR_MEMORY;
    }
    data->version = 73;
    data->open = 1;
    threads = data->threads;
    *handle = data.release();
    return ACCEL_OK;
}

int closeAccelLib(void** handle)
{
    if (handle == nullptr) {
        return ACCEL_ERR_NULL;
    }
    // Taking the context back frees it with everything it owns.
    const std::unique_ptr<AccelData> data(static_cast<AccelData*>(*handle));
    *handle = nullptr;
    return ACCEL_OK;
}

int initFinalMatching(void* handle, unsigned& size)
{
    AccelData* data = static_cast<AccelData*>(handle);
    if (data == nullptr || data->open == 0) {
        return ACCEL_ERR_NOT_OPEN;
    }
    // 1. Whole multiples of 10 MiB (the largest that fits 32 bits caps the rounding).
    std::uint64_t rounded = (static_cast<std::uint64_t>(size) + ACCEL_FINAL_UNIT - 1) /
                            ACCEL_FINAL_UNIT * ACCEL_FINAL_UNIT;
    if (rounded == 0) {
        rounded = ACCEL_FINAL_UNIT;
    }
    if (rounded > 0xFFFFFFFFu) {
        rounded = 0xFFFFFFFFu / ACCEL_FINAL_UNIT * ACCEL_FINAL_UNIT;
    }
    size = static_cast<unsigned>(rounded);
    if (data->finalReady != 0) {
        return ACCEL_OK;
    }
    // 2. The candidate buffer, every entry empty.
    unsigned capacity = size / 512;
    if (capacity < 100) {
        capacity = 100;
    }
    if (data->candidates == nullptr) {
        data->candidates = AcNewArray<SS_RL>(capacity);
        if (data->candidates == nullptr) {
            return ACCEL_ERR_MEMORY;
        }
        data->capacity = capacity;
        for (unsigned i = 0; i < capacity; ++i) {
            SS_RL& e = data->candidates[i];
            e.record = ~0ull;
            for (int k = 0; k < MAX_FINGERS; ++k) {
                e.fingerScore[k] = -1;
                e.galleryFinger[k] = 0xFF;
            }
            e.score = -1;
        }
    }
    // 3. The comparer of the calling thread's slot.
    const unsigned slot = data->slot();
    if (slot >= data->threads) {
        return ACCEL_ERR_THREAD_INDEX;
    }
    if (!data->readySlot(slot)) {
        return ACCEL_ERR_MEMORY;
    }
    data->finalReady = 1;
    return ACCEL_OK;
}

} // namespace accelMatch
