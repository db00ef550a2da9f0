/*
 * Checks how DeviceColor turns text into eight three-byte LEDs with a brightness, and how
 * toString() gives that text back as 48 lowercase hex digits. The tests cover which lengths parse
 * and how each length fills the LEDs, which lengths throw, the default value and setters, and a
 * round trip through the text form.
 */
#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using glint::DeviceColor;
using glint::RGB;

namespace {

// Builds expected texts: repeat("f0", 24) is 48 characters, the full text form of 8 LEDs of 3
// bytes.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct ParseCase {
    std::string text;
    std::string expected;  // toString() of the result
};

// After spaces are dropped, these lengths parse: 1, 2, 3, 6, 24 and 48. A lone digit is the high
// nibble of a byte, so "abc" gives a0 b0 c0 on all 8 LEDs. Characters that are not hex digits give
// a value, as listed, not an error.
TEST(DeviceColorTest, ParsesEveryAcceptedLength) {
    const ParseCase cases[] = {
        {"f", repeat("f0", 24)},
        {"ff", repeat("ff", 24)},
        {"7", repeat("70", 24)},
        {"abc", repeat("a0b0c0", 8)},
        {"ff8000", repeat("ff8000", 8)},
        {"FF8000", repeat("ff8000", 8)},
        {"f 8 0", repeat("f08000", 8)},
        {" 1 2 ", repeat("12", 24)},
        {"f00" + repeat("0", 21), "f00000" + repeat("0", 42)},
        {repeat("0", 6) + "123456" + repeat("0", 36), repeat("0", 6) + "123456" + repeat("0", 36)},
        {"0123456789abcdefABCDEF0123456789abcdef0123456789",
         "0123456789abcdefabcdef0123456789abcdef0123456789"},
        {"zz", repeat("00", 24)},
        {"1z", repeat("01", 24)},
        {"z", repeat("00", 24)},
        {"-1", repeat("ff", 24)},
        {"\t1", repeat("01", 24)},
        {"1zz" + repeat("0", 21), "100000" + repeat("0", 42)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        DeviceColor color(c.text, 7);
        EXPECT_EQ(color.toString(), c.expected);
        EXPECT_EQ(color.brightness, 7);
    }
}

// Refused: empty text, only spaces, and 4, 5, 25, 47 or 49 characters. Each must throw
// runtime_error with this exact message; any other exception type would escape and fail the test.
TEST(DeviceColorTest, RejectsOtherLengths) {
    for (const std::string& text : {std::string(), std::string("   "), std::string("ff80"), std::string("fffff"),
                                   repeat("a", 25), repeat("a", 47), repeat("a", 49)}) {
        SCOPED_TRACE("text '" + text + "'");
        try {
            DeviceColor color(text, 255);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid color string size");
        }
    }
}

// Brightness stays 255 through every setter. set(index, RGB) changes one LED, set(byte) fills all
// 24 bytes, and set(RGB) fills all 8 LEDs.
TEST(DeviceColorTest, DefaultAndSetters) {
    DeviceColor c;
    EXPECT_EQ(c.brightness, 255);
    EXPECT_EQ(c.toString(), repeat("0", 48));

    RGB led;
    led.r = 1;
    led.g = 171;
    led.b = 255;
    c.set(0u, led);
    EXPECT_EQ(c.toString(), "01abff" + repeat("0", 42));
    EXPECT_EQ(c.colors[0].v[1], 171);

    c.set(static_cast<unsigned char>(0x0a));
    EXPECT_EQ(c.toString(), repeat("0a", 24));
    c.set(led);
    EXPECT_EQ(c.toString(), repeat("01abff", 8));
    EXPECT_EQ(c.brightness, 255);
}

TEST(DeviceColorTest, TextFormParsesBack) {
    DeviceColor c;
    for (unsigned i = 0; i < 8; ++i) {
        RGB led;
        // The cast wraps: for i = 7, 7 * 37 = 259 gives r = 3.
        led.r = static_cast<uint8_t>(i * 37);
        led.g = static_cast<uint8_t>(255 - i);
        led.b = static_cast<uint8_t>(i << 4);
        c.set(i, led);
    }
    DeviceColor back(c.toString(), 9);
    EXPECT_EQ(back.toString(), c.toString());
}

}  // namespace
