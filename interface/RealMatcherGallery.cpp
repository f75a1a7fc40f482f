// Gallery and identification of the matcher: records are kept as deep copies under 64-bit
// identifiers (1 to 20 decimal digits, else 13) with their accelerator records, uploaded to the
// accelerator library when the gallery changed, and searched into candidates of identifier
// text and similarity. No exception leaves these operations: memory shortage gives 2,
// anything else 100.

#include "interface/RealMatcher.h"

#include "interface/Boundary.h"
#include "records/TemplateFormat.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace ZelvanFinger {
namespace {

constexpr unsigned GALLERY_CAPACITY = 5400;

constexpr std::size_t MAX_ID_DIGITS = 20; // 18446744073709551615 has 20

static_assert(std::size(TpTemplate{}.finger) == accelMatch::MAX_FINGERS &&
                  std::size(accelMatch::GalleryItem{}.tpl) == accelMatch::MAX_FINGERS,
              "a record holds one template per finger position");

// Reads an identifier of 1 to 20 decimal digits (leading zeros allowed) into id; false for
// any other text (empty, a sign, white space, other characters) and for a value beyond the
// u64 range.
bool GaParseId(const std::string& text, std::uint64_t& id)
{
    if (text.empty() || text.size() > MAX_ID_DIGITS) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < '0' || u > '9') {
            return false;
        }
        const unsigned digit = u - '0';
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    id = value;
    return true;
}

} // namespace

int RealMatcher::initUnwrap()
{
    if (m_unwrap != nullptr) {
        return RESULT_OK;
    }
    m_unwrap = ESK::Unwrap::create();
    if (m_unwrap == nullptr) {
        return RESULT_NO_MEMORY;
    }
    m_unwrap->versor(ESK::ESK_ACCESS_CODE);
    return RESULT_OK;
}

int RealMatcher::allocAccelBuffer()
{
    if (m_scratch != nullptr) {
        return RESULT_OK;
    }
    m_scratch = accelMatch::AcNewArray<unsigned char>(
        accelMatch::getMaximumAccelSize(accelMatch::MAX_FINGERS));
    return m_scratch == nullptr ? RESULT_NO_MEMORY : RESULT_OK;
}

int RealMatcher::initAccel_1st_stage(unsigned threads)
{
    // 1. Scratch buffer and reader.
    int r = allocAccelBuffer();
    if (r == RESULT_OK) {
        r = initUnwrap();
    }
    if (r != RESULT_OK) {
        return r;
    }
    // 2.-3. One slot per processor at most (0: one per processor); a library with enough
    // slots stays.
    const unsigned processors = static_cast<unsigned>(omp_get_num_procs());
    if (threads == 0 || threads > processors) {
        threads = processors;
    }
    if (m_accel != nullptr && m_accelThreads >= threads) {
        return RESULT_OK;
    }
    // 4. (Re-)open; a closed library held the upload, so the next search uploads again.
    if (m_accel != nullptr) {
        accelMatch::closeAccelLib(&m_accel);
        m_accelThreads = 0;
        m_galleryChanged = true;
    }
    const int code = accelMatch::initAccelLib(&m_accel, threads);
    if (code != accelMatch::ACCEL_OK) {
        return checkAccelMatchResult(static_cast<unsigned>(code));
    }
    m_accelThreads = threads;
    return RESULT_OK;
}

int RealMatcher::initAccelMatching(unsigned threads, unsigned count)
{
    const int r = initAccel_1st_stage(threads);
    if (r != RESULT_OK) {
        return r;
    }
    if (m_finalSize == 0 && count == 0) {
        return RESULT_OK;
    }
    unsigned size = count;
    const int code = accelMatch::initFinalMatching(m_accel, size);
    if (code != accelMatch::ACCEL_OK) {
        return checkAccelMatchResult(static_cast<unsigned>(code));
    }
    m_finalSize = size;
    return RESULT_OK;
}

int RealMatcher::check(TpTemplate& record)
{
    for (unsigned char* tpl : record.finger) {
        if (tpl == nullptr) {
            continue;
        }
        if (TfFramedLength(tpl) == 0 || !m_unwrap->verify(tpl + TF_PREFIX_SIZE) ||
            !m_unwrap->defend(tpl + TF_PREFIX_SIZE)) {
            return RESULT_BAD_TEMPLATE;
        }
    }
    return RESULT_OK;
}

int RealMatcher::createGalleryItem(std::uint64_t id, TpTemplate& record, GalleryRecord& item)
{
    item.id = id;
    for (int k = 0; k < accelMatch::MAX_FINGERS; ++k) {
        const unsigned char* tpl = record.finger[k];
        if (tpl == nullptr) {
            continue;
        }
        const std::uint32_t total = TfRead32(tpl + TF_PREFIX_TOTAL_LENGTH); // checked by check
        item.tpl[k] = accelMatch::AcNewArray<unsigned char>(total);
        if (item.tpl[k] == nullptr) {
            return RESULT_NO_MEMORY;
        }
        std::memcpy(item.tpl[k].get(), tpl, total);
    }
    return RESULT_OK;
}

int RealMatcher::calculateAccelerator(GalleryRecord& item, TpTemplate& record)
{
    unsigned size = 0;
    const int code = accelMatch::calcAccel(m_accel, record, m_scratch.get(), size, nullptr);
    if (code != accelMatch::ACCEL_OK) {
        return checkAccelMatchResult(static_cast<unsigned>(code));
    }
    AccelBlock accel = allocAccel(size);
    if (accel == nullptr) {
        return RESULT_NO_MEMORY;
    }
    std::memcpy(accel.get(), m_scratch.get(), size);
    item.accel = std::move(accel);
    return RESULT_OK;
}

RealMatcher::AccelBlock RealMatcher::allocAccel(unsigned size)
{
    void* block = nullptr;
    if (posix_memalign(&block, 16, size == 0 ? 16 : size) != 0) {
        return nullptr;
    }
    return AccelBlock(static_cast<std::uint8_t*>(block));
}

void RealMatcher::freeAccel(std::uint8_t*& accel)
{
    std::free(accel);
    accel = nullptr;
}

void RealMatcher::releaseGalleryItem(GalleryRecord& item)
{
    for (accelMatch::AcArray<unsigned char>& copy : item.tpl) {
        copy.reset();
    }
    item.accel.reset();
}

accelMatch::GalleryItem RealMatcher::GalleryRecord::view() const
{
    accelMatch::GalleryItem item{};
    for (int k = 0; k < accelMatch::MAX_FINGERS; ++k) {
        item.tpl[k] = tpl[k].get();
    }
    item.accel = accel.get();
    item.id = id;
    return item;
}

std::list<accelMatch::GalleryItem> RealMatcher::galleryViews() const
{
    std::list<accelMatch::GalleryItem> views;
    for (const GalleryRecord& item : m_gallery) {
        views.push_back(item.view());
    }
    return views;
}

std::list<RealMatcher::GalleryRecord>::iterator RealMatcher::findItem(std::uint64_t id)
{
    for (auto it = m_gallery.begin(); it != m_gallery.end(); ++it) {
        if (it->id == id) {
            return it;
        }
    }
    return m_gallery.end();
}

bool RealMatcher::checkDouble(std::uint64_t id)
{
    return findItem(id) != m_gallery.end();
}

void RealMatcher::freeGallery()
{
    m_gallery.clear();
}

void RealMatcher::releaseGallery()
{
    accelMatch::closeAccelLib(&m_accel);
    freeGallery();
    m_scratch.reset();
    ESK::Unwrap::cancel(m_unwrap);
}

int RealMatcher::insertItem(std::uint64_t id, TpTemplate& record)
{
    // 2. Duplicates.
    if (checkDouble(id)) {
        return RESULT_DUPLICATE_ID;
    }
    // 3. The library.
    int r = initAccel_1st_stage(0);
    if (r != RESULT_OK) {
        return r;
    }
    // 4. Every present finger.
    r = check(record);
    if (r != RESULT_OK) {
        return r;
    }
    // 5. Capacity.
    if (m_gallery.size() >= GALLERY_CAPACITY) {
        return RESULT_GALLERY_FULL;
    }
    // 6.-8. The new node, copies, accelerator. The node is filled aside and joins the gallery
    // only when whole; on any other way out its record gives back what it holds.
    std::list<GalleryRecord> pending(1);
    r = createGalleryItem(id, record, pending.front());
    if (r == RESULT_OK) {
        r = calculateAccelerator(pending.front(), record);
    }
    if (r != RESULT_OK) {
        return r;
    }
    m_gallery.splice(m_gallery.end(), pending);
    m_galleryChanged = true;
    return RESULT_OK;
}

int RealMatcher::insertRecord(std::string& id, TpTemplate& record)
{
    return GuardedCode([&] {
        std::uint64_t value = 0;
        if (!GaParseId(id, value)) {
            return RESULT_BAD_PARAMETERS;
        }
        return insertItem(value, record);
    });
}

int RealMatcher::deleteRecord(std::string& id)
{
    return GuardedCode([&] {
        std::uint64_t value = 0;
        if (!GaParseId(id, value)) {
            return RESULT_BAD_PARAMETERS;
        }
        const auto it = findItem(value);
        if (it == m_gallery.end()) {
            return RESULT_ID_NOT_FOUND;
        }
        m_gallery.erase(it);
        m_galleryChanged = true;
        return RESULT_OK;
    });
}

int RealMatcher::getFinalGallerySize()
{
    return static_cast<int>(m_gallery.size());
}

int RealMatcher::identifyItems(MatchingParameters& parameters, TpTemplate& probe, unsigned threads,
                               unsigned maxCandidates, std::vector<candidates_string>& candidates)
{
    // 2. The parameters (a search speed may not be negative), the probe's stated lengths,
    // library and final stage.
    int r = checkParameters(parameters);
    if (r == RESULT_OK && parameters.searchSpeed < 0) {
        r = RESULT_BAD_PARAMETERS;
    }
    if (r == RESULT_OK) {
        r = checkFraming(probe);
    }
    if (r != RESULT_OK) {
        return r;
    }
    r = initAccelMatching(threads, static_cast<unsigned>(m_gallery.size()));
    if (r != RESULT_OK) {
        return r;
    }
    // 3. The search list: no more records can come back than the gallery holds, and the
    // search ranks a longer list exactly as one of the gallery's size.
    const unsigned length =
        static_cast<unsigned>(std::min<std::size_t>(maxCandidates, m_gallery.size()));
    accelMatch::RL* list = new (std::nothrow) accelMatch::RL[length == 0 ? 1 : length];
    if (list == nullptr) {
        return RESULT_NO_MEMORY;
    }
    std::unique_ptr<accelMatch::RL[]> owner(list);
    // 4.-5. The upload of a changed gallery.
    if (m_galleryChanged) {
        std::list<accelMatch::GalleryItem> views = galleryViews();
        const int code = accelMatch::uploadDb(m_accel, views);
        if (code != accelMatch::ACCEL_OK) {
            return checkAccelMatchResult(static_cast<unsigned>(code));
        }
    }
    m_galleryChanged = false;
    // 6. The search; a matcher that never uploaded a gallery finds nothing.
    accelMatch::AccelSearchParam asp = identificationParam(parameters);
    const int code = accelMatch::completeIdentifyTP(m_accel, asp, probe, list, length, nullptr);
    if (code == accelMatch::ACCEL_ERR_NO_GALLERY) {
        return RESULT_OK;
    }
    if (code != accelMatch::ACCEL_OK) {
        return checkAccelMatchResult(static_cast<unsigned>(code));
    }
    // 7. Candidates, best first, up to the first zero score.
    for (unsigned i = 0; i < length && list[i].score != 0; ++i) {
        candidates.push_back(
            {std::to_string(list[i].listId), static_cast<float>(list[i].score) / 10000.0f});
    }
    return RESULT_OK;
}

int RealMatcher::identify_record(MatchingParameters& parameters, TpTemplate& probe,
                                 unsigned threads, unsigned maxCandidates,
                                 std::vector<candidates_string>& candidates)
{
    // 1. Written on every path; the candidates stay only on success.
    candidates.clear();
    const int r = GuardedCode(
        [&] { return identifyItems(parameters, probe, threads, maxCandidates, candidates); });
    if (r != RESULT_OK) {
        candidates.clear();
    }
    return r;
}

accelMatch::AccelSearchParam RealMatcher::identificationParam(const MatchingParameters& parameters)
{
    accelMatch::AccelSearchParam asp{};
    asp.searchSpeed = static_cast<std::uint32_t>(parameters.searchSpeed);
    asp.maxAngle = parameters.maxAngle;
    asp.maxAngleThumbs = parameters.maxAngleThumbs;
    asp.maxFingerPairs = -1;
    asp.filterClass = 0;
    asp.filterAttribute = 0;
    asp.attributeTolerance = 5;
    asp.extraPairing = 0;
    asp.matchingMode = parameters.matchingMode;
    asp.lowScore = 0;
    asp.highScore = 10000;
    return asp;
}

} // namespace ZelvanFinger
