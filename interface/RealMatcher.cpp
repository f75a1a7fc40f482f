// Matcher factories, verification of two records, and the mapping of comparison and
// accelerator codes onto public codes.

#include "interface/RealMatcher.h"

#include "interface/Boundary.h"
#include "matching/MatchTypes.h"
#include "records/TemplateFormat.h"
#include "search/AccelTables.h"

#include <iterator>

namespace ZelvanFinger {
namespace {

// Public code of accelerator codes 0..15.
// clang-format off
constexpr int kAccelResults[16] = {
    /*  0 */ RESULT_OK,              RESULT_ACCEL_CODE_1,   RESULT_ACCEL_FAILED,   RESULT_ACCEL_FAILED,
    /*  4 */ RESULT_BAD_TEMPLATE,    RESULT_NO_MEMORY,      RESULT_ACCEL_FAILED,   RESULT_ACCEL_FAILED,
    /*  8 */ RESULT_BAD_ACCELERATOR, RESULT_ACCEL_CODE_9,   RESULT_NO_ACCELERATOR, RESULT_BAD_TEMPLATE,
    /* 12 */ RESULT_ACCEL_FAILED,    RESULT_ACCEL_FAILED,   RESULT_ACCEL_FAILED,   RESULT_ACCEL_TOO_LARGE,
};
// clang-format on
static_assert(kAccelResults[accelMatch::ACCEL_ERR_MEMORY] == RESULT_NO_MEMORY &&
                  kAccelResults[accelMatch::ACCEL_ERR_BAD_FINGER] == RESULT_BAD_TEMPLATE &&
                  kAccelResults[accelMatch::ACCEL_ERR_BAD_TEMPLATE] == RESULT_BAD_TEMPLATE &&
                  kAccelResults[accelMatch::ACCEL_ERR_BAD_ACCEL] == RESULT_BAD_ACCELERATOR &&
                  kAccelResults[accelMatch::ACCEL_ERR_NO_ACCELERATOR] == RESULT_NO_ACCELERATOR &&
                  kAccelResults[accelMatch::ACCEL_ERR_TOO_LARGE] == RESULT_ACCEL_TOO_LARGE,
              "accelerator codes with a public code of their own");

} // namespace

// Built anew for each verification and also by checkParameters, so the validity check sees exactly
// the parameters matchTT will get. Only the two rotation limits and the matching mode come from
// the caller. The mode is cast without a check here because checkParameters refuses values outside
// positional..hand-mix first.
accelMatch::SearchParam RealMatcher::verificationParam(const MatchingParameters& p)
{
    accelMatch::SearchParam sp{};
    sp.matcherSpeed = 0;
    sp.maxAngle = p.maxAngle;
    sp.maxAngleThumbs = p.maxAngleThumbs;
    sp.reserved = 400;
    sp.lowScore = 0;
    // The 0..10000 range matches the division in verifyItems, where a fused score of 7500 becomes
    // a similarity of 0.75.
    sp.highScore = 10000;
    sp.minFingers = 1;
    sp.maxFingers = accelMatch::MAX_FINGERS;
    sp.matchingMode = static_cast<accelMatch::MATCHING_MODE>(p.matchingMode);
    sp.fusionMethod = accelMatch::FUSION_RANK_WEIGHTS;
    return sp;
}

Matcher::~Matcher() = default;

// Gives null rather than throwing when the allocation or the constructor fails. The object is then
// released through cancel.
Matcher* Matcher::create()
{
    return NewOrNull<RealMatcher>();
}

void Matcher::cancel(Matcher*& p)
{
    // Deletes the matcher and nulls the caller's pointer, so a second cancel through the same
    // pointer deletes nothing.
    Discard(p);
}

RealMatcher::~RealMatcher()
{
    // Closes the accelerator library and frees the gallery records, the scratch buffer and the
    // reader.
    releaseGallery();
}

int RealMatcher::initMa()
{
    if (m_maInitialised != 0) {
        return RESULT_OK;
    }
    const int r = m_ma.init();
    // The flag is set only when init answers 0. A failed init is retried on the next verification,
    // and its code goes through checkMaResult.
    m_maInitialised = r == 0 ? 1 : 0;
    return checkMaResult(r);
}

int RealMatcher::verify_record(MatchingParameters& parameters, TpTemplate& probe,
                               TpTemplate& gallery, double& score)
{
    // 1. Written on every path; the similarity only on success.
    score = 0.0;
    double similarity = 0.0;
    // Anything thrown inside is turned into a code: bad_alloc gives RESULT_NO_MEMORY, anything
    // else RESULT_EXCEPTION. The similarity stays local, so a failed call never leaves a partial
    // value in score.
    const int r = GuardedCode([&] { return verifyItems(parameters, probe, gallery, similarity); });
    if (r == RESULT_OK) {
        score = similarity;
    }
    return r;
}

int RealMatcher::verifyItems(MatchingParameters& parameters, TpTemplate& probe, TpTemplate& gallery,
                             double& score)
{
    // 2. The parameters, the stated lengths of both records, then the comparer.
    int r = checkParameters(parameters);
    if (r == RESULT_OK) {
        r = checkFraming(probe);
    }
    if (r == RESULT_OK) {
        r = checkFraming(gallery);
    }
    if (r == RESULT_OK) {
        // The comparer is initialised only after the parameters and both records pass. Each step
        // runs only while the ones before it succeeded, so the first failing code is returned.
        r = initMa();
    }
    if (r != RESULT_OK) {
        return r;
    }
    // 3. Every finger counts, fused by rank weights.
    accelMatch::SearchParam sp = verificationParam(parameters);
    accelMatch::MatchResultTT result;
    result.clear();
    // 4. Probe load and comparison.
    const int code =
        m_ma.matchTT(sp, probe, gallery, result, accelMatch::FP_PLAIN, accelMatch::FP_PLAIN);
    // 5. The fused score as a similarity 0..1.
    if (code == 0) {
        // Only a zero code writes the score; any other code leaves the 0.0 set by verify_record.
        score = result.score / 10000.0;
    }
    return checkMaResult(code);
}

int RealMatcher::checkMaResult(int code)
{
    switch (code) {
    case 0:
        return RESULT_OK;
    case accelMatch::MA_ERR_MEMORY:
        return RESULT_NO_MEMORY;
    case accelMatch::MA_ERR_EXCEPTION:
        return RESULT_EXCEPTION;
    case accelMatch::MA_ERR_BAD_PROBE:
    case accelMatch::MA_ERR_BAD_GALLERY:
        return RESULT_BAD_TEMPLATE;
    case accelMatch::MA_ERR_NOTHING_TO_COMPARE:
        return RESULT_NOTHING_TO_COMPARE;
    case accelMatch::MA_ERR_SEARCH_PARAM:
        return RESULT_BAD_PARAMETERS;
    case accelMatch::MA_ERR_CODE_436:
        return RESULT_MATCH_CODE_436;
    default:
        // Codes not listed above, including unknown negative ones, become the generic match
        // failure.
        return RESULT_MATCH_FAILED;
    }
}

int RealMatcher::checkParameters(const MatchingParameters& parameters)
{
    // The angles through the comparison's own validity rule; the comparison would take an
    // unknown matching mode as positional, so the edge refuses it.
    const bool modeKnown = parameters.matchingMode >= accelMatch::MM_POSITIONAL &&
                           parameters.matchingMode <= accelMatch::MM_HAND_MIX;
    return modeKnown && accelMatch::isSearchParamValid(verificationParam(parameters))
               ? RESULT_OK
               : RESULT_BAD_PARAMETERS;
}

int RealMatcher::checkFraming(const TpTemplate& record)
{
    // Absent fingers (null) are skipped, so a record with no fingers at all passes this check.
    for (const unsigned char* tpl : record.finger) {
        if (tpl != nullptr && TfFramedLength(tpl) == 0) {
            return RESULT_BAD_TEMPLATE;
        }
    }
    return RESULT_OK;
}

int RealMatcher::checkAccelMatchResult(unsigned code)
{
    // Codes 16 and above map to RESULT_ACCEL_FAILED instead of indexing past the table. For
    // example, code 5 gives RESULT_NO_MEMORY and code 40 gives RESULT_ACCEL_FAILED.
    return code < std::size(kAccelResults) ? kAccelResults[code] : RESULT_ACCEL_FAILED;
}

} // namespace ZelvanFinger
