// Fuzz target: a template whose stated length and whose record's own length disagree as the
// input says. The input is a record; the template is a heap block of exactly the prefix and the
// input (so the sanitizers see any read past it), its first four bytes stating that length,
// while the record keeps the length field the input gives it (its last byte is sealed, so a
// record that agrees reaches the deeper checks). Invariants: every reader keeps the same rule:
// the checker accepts only a template whose stated length frames it, and refuses every one the
// rule refuses; enrolment refuses (11) exactly what the checker refuses; verification (both
// sides) and identification answer 11 for a template the rule refuses.

#include "interface/ZelvanFinger.h"
#include "records/TemplateFormat.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/matching_params.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using zffuzz::Require;
using namespace ZelvanFinger;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(MAX_TEMPLATE_SIZE) * 2) {
        return 0;
    }
    static FpTemplateChecker* checker = FpTemplateChecker::create();
    static Matcher* matcher = Matcher::create();
    Require(checker != nullptr && matcher != nullptr, "checker and matcher created");

    // The block: prefix and input, stating its own length; the record's length as given.
    std::vector<unsigned char> tpl(TF_PREFIX_SIZE + size, 0);
    std::copy(data, data + size, tpl.begin() + TF_PREFIX_SIZE);
    TfWrite32(tpl.data() + TF_PREFIX_TOTAL_LENGTH, static_cast<std::uint32_t>(tpl.size()));
    if (size > 4) {
        tpl.back() = static_cast<unsigned char>(TfSealSum(tpl.data() + TF_PREFIX_SIZE, size - 1));
    }
    const bool framed = TfFramedLength(tpl.data()) != 0;

    const bool accepted = checker->check(tpl.data());
    Require(framed || !accepted, "the checker refuses what the rule refuses");

    TpTemplate record{};
    record.finger[0] = tpl.data();
    std::string id = "0";
    matcher->deleteRecord(id);
    const int enrolled = matcher->insertRecord(id, record);
    Require((enrolled == RESULT_BAD_TEMPLATE) == !accepted, "enrolment refuses what check does");

    MatchingParameters p = zftest::Matching(0, 180, 0);
    double score = 0.0;
    const int verified = matcher->verify_record(p, record, record, score);
    Require(accepted || verified == RESULT_BAD_TEMPLATE, "verification refuses what check does");
    std::vector<candidates_string> found;
    const int identified = matcher->identify_record(p, record, 1, 5, found);
    Require(framed || (identified == RESULT_BAD_TEMPLATE && found.empty()),
            "identification refuses what the rule refuses");
    return 0;
}
