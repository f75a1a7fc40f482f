// The command-line tool's own rules, as tables: finger positions from file names, the PGM
// reader, and a text for every public result code that interface/ZelvanFinger.h declares.

#include "tools/zfp/ZfpInputs.h"
#include "tools/zfp/ZfpResults.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file name and the finger position expected from it; 0 means the name gives no position.
struct NameCase {
    const char* name;
    int finger;
};

// Lets gtest print a failing case as its name and position instead of raw bytes.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name << " -> " << c.finger;
}

// fp01 to fp10 map straight to their positions and fp11 and fp12 map back to 1 and 6, while other
// numbers give 0. Names like a001_03p need two digits before the "p". Case does not matter.
const NameCase kNameCases[] = {
    {"card/fp01.wsq", 1}, {"fp10.wsq", 10},          {"FP07.WSQ", 7},
    {"fp11.wsq", 1},                       // the card's plain thumbs
    {"fp12.wsq", 6},      {"fp13.wsq", 0}, // the card's slaps
    {"fp00.wsq", 0},      {"minex/a001_03p.pgm", 3}, {"b001_10p.pgm", 10},
    {"print_04.zft", 4},  {"a001_11p.pgm", 0},       {"a001_3p.pgm", 0},
    {"101_1.pgm", 0}, // FVC: finger 101, impression 1
    {"10_3.pgm", 0},      {"scan.pgm", 0},           {"fp1.wsq", 0},
};

class FingerName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FingerName, GivesItsPosition)
{
    EXPECT_EQ(zfp::FingerFromName(GetParam().name), GetParam().finger);
}

// Test names may hold only letters, digits and underscores, so "card/fp01.wsq" becomes
// "card_fp01_wsq"; every name in the table stays distinct.
INSTANTIATE_TEST_SUITE_P(Zfp, FingerName, ::testing::ValuesIn(kNameCases), [](const auto& p) {
    std::string n = p.param.name;
    for (char& ch : n) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return n;
});

using namespace std::string_literals;

// Built from the string's full size, so bytes after an embedded NUL are kept.
std::vector<unsigned char> Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The s suffix keeps the NUL pixel that a C string would end at. With maxval 4, sample 2 scales to
// 127.5, rounded to 128, and 4 scales to 255. Bytes after the third pixel are ignored.
TEST(ZfpPgm, ReadsCommentsAndScalesSamplesBelowMaxval255)
{
    zfp::GreyImage image;
    std::string error;
    ASSERT_TRUE(
        zfp::ParsePgm(Bytes("P5 # a comment\n3 # width\n1\n4\n\x00\x02\x04 extra"s), image, error))
        << error;
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.pixels, (std::vector<unsigned char>{0, 128, 255})); // 2 * 255 / 4 rounds up
}

TEST(ZfpPgm, RefusesBadHeadersAndShortPixelData)
{
    // Plain C strings are enough here because none holds a NUL byte.
    const char* const bad[] = {
        "P5",
        "P5\n3 1\n255", // no byte after maxval
        "P5\n3 1\n0\n\x01\x02\x03",
        "P5\n3 1\n256\n\x01\x02\x03",
        "P5\n-3 1\n255\n\x01\x02\x03",
        "P5\n3 1\n255\n\x01\x02", // one pixel short
        "P5\n99999999 1\n255\n\x01",
        "P6\n3 1\n255\n\x01\x02\x03",
    };
    int checked = 0;
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        zfp::GreyImage image;
        std::string error;
        const std::vector<unsigned char> bytes = Bytes(text);
        // A case counts as refused whether Recognise rejects it or ParsePgm does.
        EXPECT_FALSE(zfp::Recognise(bytes) == zfp::FileKind::Pgm &&
                     zfp::ParsePgm(bytes, image, error));
        ++checked;
    }
    // Confirms the loop ran over all eight entries.
    EXPECT_EQ(checked, 8);
}

TEST(ZfpInputs, NamesTheCommonFormatsItDoesNotRead)
{
    // The s suffix keeps the TIFF signature's trailing NUL, without which it would be three bytes.
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n"s, "a PNG image, not a PGM or WSQ image"},
        {"\xFF\xD8\xFF\xE0"s, "a JPEG image, not a PGM or WSQ image"},
        {"II*\0"s, "a TIFF image, not a PGM or WSQ image"},
        {"P2\n3 1\n255\n0 1 2"s, "a plain (text) PGM, not a PGM or WSQ image"},
        {"P6\n3 1\n255\n"s, "a PPM colour image, not a PGM or WSQ image"},
        {"hello"s, "not a PGM or WSQ image"},
        {"\x89P"s, "not a PGM or WSQ image"}, // too short to be a PNG
        {""s, "not a PGM or WSQ image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zfp::Recognise(Bytes(c.bytes)), zfp::FileKind::Unknown);
        // With false the text names only image kinds; with true it adds finger templates, as the
        // GIF case shows.
        EXPECT_EQ(zfp::UnreadKindText(Bytes(c.bytes), false), c.text);
    }
    EXPECT_EQ(zfp::UnreadKindText(Bytes("GIF89a"), true),
              "a GIF image, not a PGM, WSQ or finger template");
}

TEST(ZfpResults, EveryPublicCodeHasItsOwnText)
{
    // Each "constexpr int RESULT_" declaration's value is read from after " = ", and stoi stops at
    // the first non-digit, such as ';'.
    std::ifstream header(ZF_SOURCE_DIR "/interface/ZelvanFinger.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    const std::string lead = "constexpr int RESULT_";
    int seen = 0;
    for (std::size_t at = source.find(lead); at != std::string::npos;
         at = source.find(lead, at + 1)) {
        const std::size_t eq = source.find(" = ", at);
        ASSERT_NE(eq, std::string::npos);
        SCOPED_TRACE(source.substr(at, eq - at));
        // The text for -1 serves as the fallback, so a code that shares it has no text of its own.
        EXPECT_STRNE(zfp::ResultText(std::stoi(source.substr(eq + 3))), zfp::ResultText(-1));
        ++seen;
    }
    // If the header were missing or moved, the loop would find nothing and the test would
    // otherwise pass silently.
    EXPECT_GT(seen, 20) << "the header's result codes were not found";
}

} // namespace
