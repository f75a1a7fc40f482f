// Answers of a matcher of its own for the thread tests.

#include "tests/interface/matcher_answers.h"

#include "interface/ZelvanFinger.h"
#include "tests/support/matching_params.h"

#include <cstdio>

namespace zftest {
namespace {

// The exact value of a score, so that a difference in the last bit shows.
std::string Exact(double v)
{
    // Room for any double in hex-float form: the longest, such as -0x1.fffffffffffffp+1023, needs
    // 25 bytes with its terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

} // namespace

std::vector<std::string> MatcherAnswers(std::vector<Bytes>& fingers, unsigned threads)
{
    using namespace ZelvanFinger;
    std::vector<std::string> out;
    // Without a matcher the answer is one fixed line, which still compares with == across threads.
    Matcher* m = Matcher::create();
    if (m == nullptr) {
        return {"no matcher"};
    }
    // Each record points into the caller's bytes of finger k, so `fingers` must outlive every call
    // below.
    auto record = [&](std::size_t k) {
        TpTemplate r{};
        r.finger[0] = fingers[k].data();
        return r;
    };
    MatchingParameters p = Matching(0, 180, 0);
    for (std::size_t k = 0; k < fingers.size(); ++k) {
        std::string id = std::to_string(k + 1);
        TpTemplate r = record(k);
        out.push_back("insert " + id + ": " + std::to_string(m->insertRecord(id, r)));
    }
    for (std::size_t k = 0; k < fingers.size(); ++k) {
        TpTemplate r = record(k);
        std::vector<candidates_string> found;
        std::string line = "identify " + std::to_string(k + 1) + ": " +
                           std::to_string(m->identify_record(p, r, threads, 10, found));
        for (const candidates_string& c : found) {
            line += " " + c.id + "=" + Exact(c.score);
        }
        out.push_back(line);
    }
    for (std::size_t k = 0; k < fingers.size(); ++k) {
        // Each finger is verified against itself and the next, wrapping round: with three fingers,
        // 3 pairs with 1. A single finger is verified against itself twice.
        for (std::size_t j : {k, (k + 1) % fingers.size()}) {
            TpTemplate a = record(k);
            TpTemplate b = record(j);
            // Starts at -1, so a call that never writes the score shows in the text.
            double score = -1;
            const int code = m->verify_record(p, a, b, score);
            out.push_back("verify " + std::to_string(k + 1) + " " + std::to_string(j + 1) + ": " +
                          std::to_string(code) + " " + Exact(score));
        }
    }
    Matcher::cancel(m);
    return out;
}

} // namespace zftest
