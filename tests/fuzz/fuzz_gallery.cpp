// Fuzz target: enrolment and identification of a one-finger record made from the input (its
// declared length clamped to the input and its seal written, so that most inputs pass the
// matcher's checks and reach the accelerator), in a heap block of exactly the length the
// template states, so the sanitizers see any read past it. The gallery holds the records of the
// last four inputs, the current one replacing the oldest; the last input byte chooses the matching
// mode and the speed. Invariants: every call answers a result code; a search lists the same
// candidates again after another matcher has enrolled the same record, and that matcher,
// holding the same gallery, lists the same candidates too.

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

// Code and candidate list of one search, as text.
std::string Search(Matcher& m, MatchingParameters& p, TpTemplate& probe)
{
    std::vector<candidates_string> c;
    std::string list = std::to_string(m.identify_record(p, probe, 1, 10, c)) + ":";
    for (const candidates_string& k : c) {
        list += " " + k.id + "=" + std::to_string(k.score);
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < TF_SEAL_SIZE || size > static_cast<std::size_t>(TF_MAX_RECORD_SIZE)) {
        return 0;
    }
    static Matcher* a = Matcher::create();
    static Matcher* b = Matcher::create();
    Require(a != nullptr && b != nullptr, "matchers created");

    // 1. The template: prefix, then the record with its length clamped and its seal written;
    // the block ends with the record.
    std::uint32_t length = TfRead32(data);
    if (length > size || length < TF_SEAL_SIZE) {
        length = static_cast<std::uint32_t>(size);
    }
    std::vector<unsigned char> tpl(TF_PREFIX_SIZE + length, 0);
    std::copy(data, data + length, tpl.begin() + TF_PREFIX_SIZE);
    unsigned char* rec = tpl.data() + TF_PREFIX_SIZE;
    TfWrite32(rec, length);
    rec[length - 1] = static_cast<unsigned char>(TfSealSum(rec, length - 1));
    TfWrite32(tpl.data() + TF_PREFIX_TOTAL_LENGTH, length + TF_PREFIX_SIZE);
    TpTemplate record{};
    record.finger[0] = tpl.data();
    MatchingParameters p = zftest::Matching((data[size - 1] >> 2) % 7, 180, data[size - 1] & 3);

    // 2. Matcher a enrols the record in place of the oldest one and searches with it.
    static unsigned runs = 0;
    std::string id = std::to_string(runs++ % 4);
    a->deleteRecord(id);
    const int enrolledA = a->insertRecord(id, record);
    Require(enrolledA >= 0, "enrolment answers a result code");
    const std::string first = Search(*a, p, record);

    // 3. Matcher b, whose gallery went through the same changes, enrols the same record; a's
    // search lists the same, and so does b's.
    b->deleteRecord(id);
    const int enrolledB = b->insertRecord(id, record);
    Require(enrolledB == enrolledA, "the same record enrols alike");
    Require(Search(*a, p, record) == first, "a search repeats after another enrolment");
    Require(Search(*b, p, record) == first, "the same gallery lists the same candidates");
    return 0;
}
