/*
 * Checks the text readers the animations use: comma lists of hexadecimal ints or bytes,
 * coordinates in automatic base with 16-bit parts, turning rules by name or number, and colours,
 * plus Coord arithmetic and bounds. The reader tests capture stderr to see which texts are
 * reported and which are read silently.
 */
#include "libclient/anim_params.h"
#include "libclient/anim_wave.h"
#include "libclient/coord.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace glint {
namespace {

// Runs the list reader on `values` in place and returns what it wrote to stderr; the vector's size
// is the count the reader expects.
template <typename T>
std::string readList(const std::string& text, std::vector<T>& values) {
    testing::internal::CaptureStderr();
    parse<T>(text, values.data(), static_cast<unsigned>(values.size()));
    return testing::internal::GetCapturedStderr();
}

TEST(ListReader, ReadsHexadecimalIntsAndReportsWrongLengths) {
    struct Case {
        const char* text;
        std::vector<int> expected;  // starting from {7, 7, 7}
        bool reported;
    };
    // Values are hexadecimal: ffffffff is -1 once cut to 32 bits, and 100000001 is 2^32 + 1,
    // leaving 1.
    const Case cases[] = {
        {"10,0,0", {16, 0, 0}, false},
        {"0x1f,-1,ff", {31, -1, 255}, false},
        {"1,0,0,", {1, 0, 0}, true},    // trailing comma: every value taken, still reported
        {"1,2", {1, 2, 7}, true},       // too few: the rest keep their values
        {"1,2,3,4", {1, 2, 3}, true},   // too many
        {"", {0, 7, 7}, true},
        {"zz,,3", {0, 0, 3}, false},    // no digits reads as 0
        {"ffffffff,100000001,0", {-1, 1, 0}, false},  // truncated to 32 bits
    };
    for (const auto& c : cases) {
        std::vector<int> values{7, 7, 7};
        const std::string err = readList(c.text, values);
        EXPECT_EQ(values, c.expected) << c.text;
        EXPECT_EQ(err, c.reported ? "List parse error " + std::string(c.text) + "\n" : "") << c.text;
    }
}

TEST(ListReader, TruncatesMatrixElementsToSignedBytes) {
    std::vector<char> matrix(9, 5);
    // Elements keep their low byte as a signed char: 80 gives -128, and 101 (257) gives 1.
    EXPECT_EQ(readList<char>("ff,80,7f,101,0,1,2,3,4", matrix), "");
    EXPECT_EQ((std::vector<int>(matrix.begin(), matrix.begin() + 4)), (std::vector<int>{-1, -128, 127, 1}));

    std::vector<char> partial(9, 5);
    EXPECT_EQ(readList<char>("1,2", partial), "List parse error 1,2\n");
    EXPECT_EQ(std::vector<char>(partial.begin(), partial.begin() + 3), (std::vector<char>{1, 2, 5}));
}

TEST(CoordReader, ReadsBothComponentsInAutomaticBase) {
    struct Case {
        const char* text;
        int x, y;
        bool reported;
    };
    // The base follows the prefix, so 0x10 is 16 and octal 010 is 8; a lone 2 fills both parts and
    // is reported, and 70000 wraps to 70000 - 65536 = 4464.
    const Case cases[] = {
        {"3,4", 3, 4, false},   {"0x10,-2", 16, -2, false}, {"010,9", 8, 9, false},
        {",", 0, 0, false},     {"2", 2, 2, true},          {"", 0, 0, true},
        {"70000,-70000", 70000 - 65536, -70000 + 65536, false},  // 16 bits each
        {"1,2,3", 1, 2, false},  // the first comma splits, the rest is not a number
    };
    for (const auto& c : cases) {
        Coord got(99, 99);
        testing::internal::CaptureStderr();
        parse(std::string(c.text), got);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got.x, c.x) << c.text;
        EXPECT_EQ(got.y, c.y) << c.text;
        EXPECT_EQ(err, c.reported ? "Coord parse error " + std::string(c.text) + "\n" : "") << c.text;
    }
}

TEST(CoordTest, ArithmeticWrapsAtSixteenBits) {
    const Coord a(3, -2), b(30000, 4);
    // Both parts wrap as int16_t: 3 * 30000 = 90000 becomes 24464, and lin(8) is x + 8y, so 0,5000
    // gives 40000, which wraps to -25536.
    EXPECT_EQ((a + b).x, static_cast<int16_t>(30003));
    EXPECT_EQ((a * b).x, static_cast<int16_t>(90000));
    EXPECT_EQ((a * b).y, -8);
    EXPECT_EQ(Coord(2, 1).lin(8), 10);
    EXPECT_EQ(Coord(0, 5000).lin(8), static_cast<int16_t>(40000));
    EXPECT_EQ(Coord(1, 2).v[1], 2);

    struct Case {
        Coord c;
        bool valid;
    };
    // valid(8, 3) accepts x from 0 to 7 and y from 0 to 2.
    const Case cases[] = {{{0, 0}, true}, {{7, 2}, true}, {{8, 0}, false}, {{0, 3}, false},
                          {{-1, 0}, false}, {{0, -1}, false}};
    for (const auto& c : cases) EXPECT_EQ(c.c.valid(8, 3), c.valid) << c.c.x << "," << c.c.y;
}

TEST(TurningRuleReader, SelectsByNameOrRowNumber) {
    struct Case {
        const char* text;
        DirChange expected;
    };
    const DirChange unchanged = nullptr;
    // A number selects a row: 0 and 1 pick the two rules, 0x100000001 cuts to 1, and 5 or -1 leave
    // the rule null; nothing is ever reported.
    const Case cases[] = {
        {"alternate", dc_alternate}, {"alternate2", dc_alternate2}, {"1", dc_alternate2},
        {"0x0", dc_alternate},       {"foo", dc_alternate},         {"5", unchanged}, {"0x100000001", dc_alternate2},
        {"-1", unchanged},           {"Alternate", dc_alternate},   // unknown name reads as 0
    };
    for (const auto& c : cases) {
        DirChange rule = nullptr;
        testing::internal::CaptureStderr();
        parse(std::string(c.text), rule);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
        EXPECT_EQ(rule, c.expected) << c.text;
    }
}

TEST(ColorReader, TakesTheFirstLed) {
    struct Case {
        const char* text;
        std::vector<int> rgb;
    };
    // Each digit of a short text becomes a channel's high nibble: 444 gives 40 in each channel and
    // f gives F0 in every channel; of a long text only the first LED's six digits count.
    const Case cases[] = {
        {"f", {0xF0, 0xF0, 0xF0}},
        {"444", {0x40, 0x40, 0x40}},
        {"ff8000", {255, 128, 0}},
        {"f00000000000000000000fff", {0xF0, 0, 0}},
    };
    for (const auto& c : cases) {
        unsigned char got[3] = {1, 1, 1};
        parseColor(c.text, got);
        EXPECT_EQ((std::vector<int>{got[0], got[1], got[2]}), c.rgb) << c.text;
    }
    unsigned char kept[3] = {1, 2, 3};
    // A text of the wrong length throws and leaves the output as it was.
    EXPECT_THROW(parseColor("ff80", kept), std::runtime_error);
    EXPECT_EQ(kept[0], 1);
}

}  // namespace
}  // namespace glint
