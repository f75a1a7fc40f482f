// The rule every reader of finger templates follows: the first four bytes state the length of
// the buffer, and nothing past it is read. Each buffer here has exactly the stated length and
// ends where an inaccessible page begins, so an over-read stops the test. Real templates of
// the NIST prints shipped with the project are cut to every length (the stated length set to
// match), and given lengths that disagree with their record's own; every public reader
// (check, both sides of verify_record, insertRecord, identify_record) must refuse all of them
// (false, 11) and accept the template itself.

#include "interface/ZelvanFinger.h"
#include "records/TemplateFormat.h"
#include "tests/support/data_path.h"
#include "tests/support/guard_page.h"
#include "tests/support/matching_params.h"
#include "tests/support/print_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace ZelvanFinger;

namespace {

using zftest::Template;

// One buffer handed to a reader: its bytes (exactly the buffer) and whether it is the valid
// template itself.
struct Framed {
    std::string what;
    Template bytes;
    bool valid;
};

// Real templates: two rolled prints of the NIST card and one MINEX plain print.
const std::vector<Template>& RealTemplates()
{
    static const std::vector<Template> all = [] {
        std::vector<Template> t = {
            zftest::TemplateFromWsq(zftest::NistCardFile(1), 1),
            zftest::TemplateFromWsq(zftest::NistCardFile(7), 7),
            zftest::TemplateFromPgm(zftest::TestData("../../samples/data/minex_sd29/a001_03p.pgm"),
                                    2),
        };
        t.erase(std::remove_if(t.begin(), t.end(), [](const Template& x) { return x.empty(); }),
                t.end());
        return t;
    }();
    return all;
}

// The buffers made from one template of length L:
//  - every stated length S from 0 to L: the template's first S bytes with S in front (a buffer
//    of four bytes below S = 4, since the length word is always read); S = L is the template;
//  - the template with its record's length field claiming more or less than the buffer holds;
//  - the valid record behind a stated length longer than it (zeros after it), and behind
//    0xFFFFFFFF (the buffer the template's own: nothing past the length word may be read).
std::vector<Framed> Buffers(const Template& tpl)
{
    std::vector<Framed> out;
    const std::uint32_t L = static_cast<std::uint32_t>(tpl.size());
    for (std::uint32_t s = 0; s <= L; ++s) {
        Template b(tpl.begin(), tpl.begin() + std::max<std::uint32_t>(s, 4));
        TfWrite32(b.data(), s);
        out.push_back({"stated " + std::to_string(s) + " of " + std::to_string(L), b, s == L});
    }
    const std::uint32_t record = L - TF_PREFIX_SIZE;
    for (const std::uint32_t claim : {static_cast<std::uint32_t>(TF_MAX_RECORD_SIZE), record + 50,
                                      record + 1, record - 1, 0u, 0xFFFFFFFFu}) {
        Template b = tpl;
        TfWrite32(b.data() + TF_PREFIX_SIZE, claim);
        out.push_back({"record claims " + std::to_string(claim), b, false});
    }
    for (const std::uint32_t stated : {L + 1, static_cast<std::uint32_t>(MAX_TEMPLATE_SIZE),
                                       static_cast<std::uint32_t>(MAX_TEMPLATE_SIZE) + 1}) {
        Template b = tpl;
        b.resize(stated, 0);
        TfWrite32(b.data(), stated);
        out.push_back({"valid record, stated " + std::to_string(stated), b, false});
    }
    Template b = tpl;
    TfWrite32(b.data(), 0xFFFFFFFFu);
    out.push_back({"valid record, stated 0xFFFFFFFF", b, false});
    return out;
}

enum class Reader { Check, VerifyProbe, VerifyGallery, Insert, Identify };

void PrintTo(Reader r, std::ostream* os)
{
    const char* names[] = {"Check", "VerifyProbe", "VerifyGallery", "Insert", "Identify"};
    *os << names[static_cast<int>(r)];
}

// Runs one reader on the buffer at `at`; `tpl` is the template it was made from (the other side
// of a verification, the enrolled record of an identification). True when the answer is the
// acceptance that `valid` asks for, or the refusal (false, 11) otherwise.
class Readers {
public:
    explicit Readers(const Template& tpl) : m_tpl(tpl)
    {
        std::string id = "1";
        TpTemplate enrolled{};
        enrolled.finger[0] = m_tpl.data();
        m_enrolled = m_gallery != nullptr && m_gallery->insertRecord(id, enrolled) == RESULT_OK;
    }
    ~Readers()
    {
        FpTemplateChecker::cancel(m_checker);
        Matcher::cancel(m_matcher);
        Matcher::cancel(m_gallery);
    }
    bool ready() const { return m_checker != nullptr && m_matcher != nullptr && m_enrolled; }

    bool answers(Reader r, unsigned char* at, bool valid)
    {
        MatchingParameters p = zftest::Matching(0, 180, 0);
        TpTemplate given{};
        given.finger[0] = at;
        TpTemplate own{};
        own.finger[0] = m_tpl.data();
        double score = -1.0;
        switch (r) {
        case Reader::Check:
            return m_checker->check(at) == valid;
        case Reader::VerifyProbe:
            return m_matcher->verify_record(p, given, own, score) ==
                   (valid ? RESULT_OK : RESULT_BAD_TEMPLATE);
        case Reader::VerifyGallery:
            return m_matcher->verify_record(p, own, given, score) ==
                   (valid ? RESULT_OK : RESULT_BAD_TEMPLATE);
        case Reader::Insert:
            return insert(given, valid);
        case Reader::Identify:
            return identify(given, valid);
        }
        return false;
    }

private:
    bool insert(TpTemplate& given, bool valid)
    {
        std::string id = "2";
        const int r = m_matcher->insertRecord(id, given);
        const bool answered = r == (valid ? RESULT_OK : RESULT_BAD_TEMPLATE);
        return answered && (!valid || m_matcher->deleteRecord(id) == RESULT_OK) &&
               m_matcher->getFinalGallerySize() == 0;
    }

    bool identify(TpTemplate& given, bool valid)
    {
        MatchingParameters p = zftest::Matching(0, 180, 0);
        std::vector<candidates_string> found;
        const int r = m_gallery->identify_record(p, given, 1, 5, found);
        if (!valid) {
            return r == RESULT_BAD_TEMPLATE && found.empty();
        }
        return r == RESULT_OK && !found.empty() && found[0].id == "1";
    }

    Template m_tpl; // a copy the matcher may be handed
    FpTemplateChecker* m_checker = FpTemplateChecker::create();
    Matcher* m_matcher = Matcher::create(); // verifies and enrols
    Matcher* m_gallery = Matcher::create(); // holds the template for identification
    bool m_enrolled = false;
};

class TemplateLength : public ::testing::TestWithParam<Reader> {};

TEST_P(TemplateLength, EveryBufferOfTheStatedLengthIsReadWithinIt)
{
    if (RealTemplates().empty()) {
        GTEST_SKIP() << "no NIST print could be made into a template";
    }
    zftest::GuardedBuffer guard(static_cast<std::size_t>(MAX_TEMPLATE_SIZE) + 1);
    ASSERT_TRUE(guard.ok());
    for (const Template& tpl : RealTemplates()) {
        Readers readers(tpl);
        ASSERT_TRUE(readers.ready());
        std::vector<std::string> wrong;
        for (const Framed& f : Buffers(tpl)) {
            if (!readers.answers(GetParam(), guard.place(f.bytes), f.valid)) {
                wrong.push_back(f.what);
            }
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, TemplateLength,
                         ::testing::Values(Reader::Check, Reader::VerifyProbe,
                                           Reader::VerifyGallery, Reader::Insert, Reader::Identify),
                         [](const auto& p) {
                             std::ostringstream os;
                             PrintTo(p.param, &os);
                             return os.str();
                         });

} // namespace
