// Best-nest selection as a finger comparison runs it, at speed level 0.

#include "tests/support/matcher_view.h"
#include "tests/support/nest_selection.h"

#include <algorithm>

namespace zftest {

void SelectBestNests(accelMatch::Matcher100& m)
{
    accelMatch::MatchResult r;
    m.setParameters(50, 0);
    peek(m).initNewMatch(r);
    // The distance error level is set anew before each phase: 2 for the nest comparison, 4 for
    // compareBestNests, and 0 later in ChooseSeeds.
    m.setDistErrorLevel(2);
    peek(m).transitionLimit() = 4;
    const int* p = peek(m).speedRow();
    const int s = peek(m).compareAllNestAccel();
    // With p[1] = 30 and s = 200 this gives 60, which p[2] may cap further; the unsigned
    // arithmetic multiplies before it divides.
    const unsigned n = std::min(static_cast<unsigned>(p[1]) * static_cast<unsigned>(s) / 100,
                                static_cast<unsigned>(p[2]));
    std::uint8_t threshold = peek(m).getSimThreshold(static_cast<int>(n), peek(m).accelHistogram());
    threshold = std::max<std::uint8_t>(threshold, static_cast<std::uint8_t>(p[0]));
    // The threshold is now at least p[0] and never 0 when compareBestNests runs.
    threshold = std::max<std::uint8_t>(threshold, 1);
    m.setDistErrorLevel(4);
    peek(m).compareBestNests(threshold);
}

void ChooseSeeds(accelMatch::Matcher100& m)
{
    SelectBestNests(m);
    const int* p = peek(m).speedRow();
    // For example, 40 best nests with p[4] = 50 give 20, and p[5] = 15 then caps that at 15.
    unsigned k = peek(m).numBestNests() * static_cast<unsigned>(p[4]) / 100;
    k = std::min({k, peek(m).numBestNests(), static_cast<unsigned>(p[5])});
    m.setDistErrorLevel(0);
    peek(m).chooseBestNests(k, static_cast<unsigned>(p[6]));
}

} // namespace zftest
