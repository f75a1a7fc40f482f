// Gallery of the matcher: identifiers, refusals, deletion, capacity, identification results
// and random insert / delete / identify sequences on seeded synthetic fingers.

#include "interface/ZelvanFinger.h"
#include "tests/support/synthetic_prints.h"
#include "tests/support/matching_params.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ZelvanFinger;

namespace {

// Each test gets its own matcher from create, and the destructor cancels it on every exit,
// including an early return from a failed ASSERT.
struct Owner {
    Matcher* m = Matcher::create();
    ~Owner() { Matcher::cancel(m); }
};

// One-finger record of the synthetic finger `seed`, owning its bytes.
struct Finger {
    // The record built from this finger points into these bytes, so the Finger must outlive every
    // record taken from it.
    zftest::Bytes bytes;
    explicit Finger(std::uint32_t seed) : bytes(zftest::SyntheticFinger(seed)) {}
    // Only slot 0 is filled and every other slot stays null, so the record holds one finger, and
    // the matcher reads the bytes in place.
    TpTemplate record()
    {
        TpTemplate r{};
        r.finger[0] = bytes.data();
        return r;
    }
};

// The id is taken by value, which gives insertRecord an lvalue string to bind to.
int Insert(Matcher* m, std::string id, Finger& f)
{
    TpTemplate r = f.record();
    return m->insertRecord(id, r);
}

int Delete(Matcher* m, std::string id)
{
    return m->deleteRecord(id);
}

std::vector<candidates_string> Identify(Matcher* m, Finger& probe, int& code, unsigned n = 10,
                                        unsigned threads = 1)
{
    MatchingParameters p = zftest::Matching(0, 180, 0);
    TpTemplate r = probe.record();
    // Seeded with a stale entry, so each test sees whether identify_record replaces the list
    // rather than appending to it.
    std::vector<candidates_string> c{{"stale", 1.0f}};
    code = m->identify_record(p, r, threads, n, c);
    return c;
}

} // namespace

TEST(Gallery, IdentifiersAndRefusals)
{
    Owner o;
    Finger a(1);
    Finger b(2);
    const struct {
        const char* op;
        const char* id;
        int code;
        int size;
    } steps[] = {
        {"insert", "12", 0, 1},
        {"insert", "012", 20, 1},
        {"insert", "00000000000000000012", 20, 1},
        {"insert", "007", 0, 2},
        {"delete", "99", 24, 2},
        {"delete", "7", 0, 1},
        {"delete", "007", 24, 1},
        {"insert", "0", 0, 2},
        {"insert", "18446744073709551615", 0, 3},
        {"insert", "018446744073709551615", 13, 3},
    };
    // Each step acts on the same finger `a`, because only the ids matter here. Leading zeros name
    // the same stored value: "012" and the 20-digit form of 12 are duplicates of "12" (20), and
    // "7" deletes what "007" inserted, after which "007" is not found (24). The 21-character id
    // gives 13, not the duplicate code 20, so its length is refused before its value is compared.
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.op) + " " + s.id);
        const int r = std::string(s.op) == "insert" ? Insert(o.m, s.id, a) : Delete(o.m, s.id);
        EXPECT_EQ(r, s.code);
        // The size is checked after every step, so a refusal that still stored something would
        // show here.
        EXPECT_EQ(o.m->getFinalGallerySize(), s.size);
    }
    // Candidates carry the stored value as decimal text.
    EXPECT_EQ(Insert(o.m, "0042", b), 0);
    int code = -1;
    auto c = Identify(o.m, b, code);
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].id, "42");
    EXPECT_GT(c[0].score, 0.0f);
    EXPECT_LE(c[0].score, 1.0f);
}

TEST(Gallery, BadRecords)
{
    Owner o;
    Finger a(3);
    TpTemplate none{};
    std::string id = "1";
    EXPECT_EQ(o.m->insertRecord(id, none), 18); // no finger: no accelerator
    const struct {
        const char* name;
        void (*spoil)(zftest::Bytes&);
    } cases[] = {
        {"seal", [](zftest::Bytes& t) { t[t.size() - 1] ^= 1; }},
        {"total length one more",
         [](zftest::Bytes& t) {
             // The leading byte is raised and one byte is appended, so the declared length and the
             // real size stay one apart in the same direction.
             t[0] += 1;
             t.push_back(0);
         }},
        {"total length above 12288",
         [](zftest::Bytes& t) {
             t[0] = 0x01;
             t[1] = 0x30;
         }},
        {"header", [](zftest::Bytes& t) { t[21 + 4] = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zftest::Bytes t = a.bytes;
        c.spoil(t);
        // Every spoiled copy is padded to at least 12289 bytes, so even the length case set above
        // 12288 lies inside the vector, and each refusal comes from the checks themselves.
        t.resize(std::max<std::size_t>(t.size(), 12289), 0);
        TpTemplate r{};
        // Slot 4 is used rather than slot 0, so a damaged finger is refused at a position other
        // than the first.
        r.finger[4] = t.data();
        EXPECT_EQ(o.m->insertRecord(id, r), 11);
        EXPECT_EQ(o.m->getFinalGallerySize(), 0);
    }
}

TEST(Gallery, IdentificationStates)
{
    Owner o;
    Finger a(4);
    Finger b(5);
    int code = -1;
    // Never held a record: 0 and nothing.
    EXPECT_TRUE(Identify(o.m, a, code).empty());
    EXPECT_EQ(code, 0);
    ASSERT_EQ(Insert(o.m, "1", a), 0);
    ASSERT_EQ(Insert(o.m, "2", b), 0);
    // maxCandidates 0.
    EXPECT_TRUE(Identify(o.m, a, code, 0).empty());
    EXPECT_EQ(code, 0);
    auto c = Identify(o.m, a, code, 5);
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].id, "1");
    // The scores must not rise down the list and must stay positive, so candidates are ranked and
    // carry no zero-score entries.
    for (std::size_t k = 1; k < c.size(); ++k) {
        EXPECT_LE(c[k].score, c[k - 1].score);
        EXPECT_GT(c[k].score, 0.0f);
    }
    // More threads re-open the library, which still finds the records.
    c = Identify(o.m, b, code, 5, 3);
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].id, "2");
    // A probe without fingers fails the search: no candidates.
    TpTemplate empty{};
    MatchingParameters p = zftest::Matching(0, 180, 0);
    std::vector<candidates_string> none{{"x", 1.0f}};
    // A failed search must still clear the list: `none` starts with one entry and must end empty.
    EXPECT_EQ(o.m->identify_record(p, empty, 1, 5, none), 18);
    EXPECT_TRUE(none.empty());
    // After the last record is deleted the upload fails: 21.
    ASSERT_EQ(Delete(o.m, "1"), 0);
    ASSERT_EQ(Delete(o.m, "2"), 0);
    EXPECT_TRUE(Identify(o.m, a, code).empty());
    EXPECT_EQ(code, 21);
}

// The search list holds what can come back, at most the gallery's records: a maxCandidates far
// beyond the gallery (2.1 GB of list if taken at its word) answers as one of the gallery's size.
TEST(Gallery, MaxCandidatesBeyondTheGallery)
{
    Owner o;
    Finger f[] = {Finger(21), Finger(22), Finger(23)};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(Insert(o.m, std::to_string(k + 1), f[k]), 0);
    }
    int code = -1;
    const auto expected = Identify(o.m, f[1], code, 3);
    ASSERT_EQ(code, 0);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected[0].id, "2");
    // Each of these limits must give exactly the list of limit 3, with the same ids and
    // bit-identical scores, so the search is also deterministic for a fixed gallery.
    for (unsigned n : {4u, 133169152u, 133169153u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        const auto c = Identify(o.m, f[1], code, n);
        EXPECT_EQ(code, 0);
        ASSERT_EQ(c.size(), expected.size());
        for (std::size_t k = 0; k < c.size(); ++k) {
            EXPECT_EQ(c[k].id, expected[k].id);
            EXPECT_EQ(c[k].score, expected[k].score);
        }
    }
    // Fewer than the gallery: the head of the same list.
    const auto one = Identify(o.m, f[1], code, 1);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, "2");
}

TEST(Gallery, CapacityIs5400)
{
    Owner o;
    Finger f(6);
    // The same finger under 5400 distinct ids fills the gallery; the ids "0".."5399" leave "5400"
    // new, so its refusal (23) comes from capacity alone.
    for (int i = 0; i < 5400; ++i) {
        ASSERT_EQ(Insert(o.m, std::to_string(i), f), 0) << i;
    }
    EXPECT_EQ(Insert(o.m, "5400", f), 23);
    EXPECT_EQ(o.m->getFinalGallerySize(), 5400);
    // Deleting one record frees a slot at once, and the same id that was refused is then accepted.
    EXPECT_EQ(Delete(o.m, "77"), 0);
    EXPECT_EQ(Insert(o.m, "5400", f), 0);
}

TEST(Gallery, RandomSequencesNeverReturnDeletedIds)
{
    Owner o;
    std::vector<Finger> fingers;
    for (std::uint32_t s = 0; s < 24; ++s) {
        fingers.emplace_back(100 + s);
    }
    std::map<int, int> stored; // id -> finger
    std::uint32_t state = 2024;
    // A linear congruential step modulo 2^32; the shift drops the low bits before the modulo. From
    // 2024 the first step gives state 87935527, shifted 343498, so next(10) yields 8 and the run
    // opens with a search of an empty gallery.
    auto next = [&](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    int identified = 0;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const std::uint32_t op = next(10);
        const int id = static_cast<int>(next(40));
        // Half the steps insert, three in ten delete and two in ten search, over ids 0..39, so
        // duplicates and deletes of missing ids come up often.
        if (op < 5) {
            const int fi = static_cast<int>(next(24));
            const int r = Insert(o.m, std::to_string(id), fingers[static_cast<std::size_t>(fi)]);
            EXPECT_EQ(r, stored.count(id) != 0 ? 20 : 0);
            // emplace leaves an existing entry as it is, so a refused duplicate keeps the model's
            // first finger, as the matcher keeps its first record.
            stored.emplace(id, fi);
        } else if (op < 8) {
            // erase returns 1 or 0, which selects success or the not-found code 24.
            EXPECT_EQ(Delete(o.m, std::to_string(id)), stored.erase(id) != 0 ? 0 : 24);
        } else {
            int code = -1;
            const int fi = static_cast<int>(next(24));
            auto c = Identify(o.m, fingers[static_cast<std::size_t>(fi)], code, 50);
            if (stored.empty()) {
                // An empty gallery may give 0 (nothing held yet) or 21 (emptied by deletes),
                // matching the two cases in IdentificationStates.
                EXPECT_TRUE(code == 0 || code == 21) << code;
            } else {
                EXPECT_EQ(code, 0);
            }
            std::set<std::string> seen;
            for (const candidates_string& k : c) {
                const int cid = std::stoi(k.id);
                EXPECT_EQ(stored.count(cid), 1u) << "deleted id " << cid << " returned";
                EXPECT_TRUE(seen.insert(k.id).second);
            }
            // A stored record of the probe's finger ranks first.
            bool enrolled = false;
            for (const auto& [sid, sf] : stored) {
                enrolled = enrolled || sf == fi;
            }
            if (enrolled && !c.empty()) {
                // Several ids may hold the probe's finger, so the test checks the top candidate's
                // finger, not its id.
                EXPECT_EQ(stored.at(std::stoi(c[0].id)), fi);
                ++identified;
            }
        }
        // After every step the gallery size must equal the model's, so inserts, refusals and
        // deletes all stay in step.
        EXPECT_EQ(o.m->getFinalGallerySize(), static_cast<int>(stored.size()));
    }
    // Checked identifications must be common enough, so the rank-first rule is exercised rather
    // than skipped.
    EXPECT_GT(identified, 10);
}
