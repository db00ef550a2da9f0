/*
 * Tests the widgets drawn on a Group. Region maps a rectangle of devices and LEDs to cells, Digit
 * draws a 5 by 5 glyph, Unary lights a count of cells, and Combiner composes each cell's colour
 * from its state and a layer of animation data. Each fixture test first paints every LED with a
 * colour that is neither white nor black, so pictureOf shows any LED a widget left alone as '?'.
 * errorOf turns a thrown exception into its message and returns an empty string when nothing is
 * thrown.
 */
#include "libclient/widgets.h"
#include "recording_client.h"

#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using glint::Combiner;
using glint::DeviceColor;
using glint::Digit;
using glint::Group;
using glint::Region;
using glint::Unary;
using glint::test::RecordingClient;
using glint::test::serials;

namespace {

using Picture = std::vector<std::string>;  // one string per device, one character per LED: '#' white, '.' black

const std::string background = "123456";  // every LED of every device before a widget draws

// Fills the group with `background` (through the masked update) and forgets what was sent.
void paintBackground(Group& g, RecordingClient& client) {
    // Value-initialised, then every byte is set to 0xff, so every LED of every device is selected.
    glint::Mask m{};
    std::fill(std::begin(m.mask), std::end(m.mask), 0xff);
    g.setColor(std::vector<DeviceColor>(g.size(), DeviceColor(background, 255)), m);
    client.clear();
}

// The picture of devices firstDev.. and LEDs firstLed.. of the stored colours; other colours are '?'.
Picture pictureOf(const Group& g, unsigned firstDev, unsigned devs, unsigned firstLed, unsigned leds) {
    Picture out;
    auto colors = g.colorList();
    for (unsigned d = firstDev; d < firstDev + devs; ++d) {
        std::string row;
        for (unsigned l = firstLed; l < firstLed + leds; ++l) {
            // LED l takes hex characters 6l to 6l+5; LED 2, for example, is substr(12, 6).
            std::string led = colors[d].toString().substr(6 * l, 6);
            row += led == "ffffff" ? '#' : led == "000000" ? '.' : '?';
        }
        out.push_back(row);
    }
    return out;
}

// Only std::exception types are caught; anything else passes through to the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

struct Fixture : testing::Test {
    // Declared before g, so it is built first, because g's initialiser reads its device list.
    RecordingClient client{serials(6)};
    Group g{client, client.devices()};
    void SetUp() override { paintBackground(g, client); }
};

using DigitTest = Fixture;

TEST_F(DigitTest, EveryGlyphMatchesItsPicture) {
    const Picture glyphs[10] = {
        {"#####", "#...#", "#...#", "#...#", "#####"}, {"..##.", "...#.", "...#.", "...#.", "..###"},
        {"#####", "....#", "#####", "#....", "#####"}, {"#####", "....#", ".####", "....#", "#####"},
        {"#...#", "#...#", "#####", "....#", "....#"}, {"#####", "#....", "#####", "....#", "#####"},
        {"####.", "#....", "#####", "#...#", "#####"}, {".####", "....#", "...#.", "..#..", ".#..."},
        {"#####", "#...#", "#####", "#...#", "#####"}, {"#####", "#...#", "#####", "....#", ".####"},
    };
    // First device 1 and first LED 2, so the digit covers devices 1-5 and LEDs 2-6. Its
    // constructor already draws a 0.
    Digit digit(g, 1, 2, false, false, false);
    EXPECT_EQ(pictureOf(g, 1, 5, 2, 5), glyphs[0]) << "a new digit shows 0";
    for (unsigned v = 0; v < 10; ++v) {
        SCOPED_TRACE("digit " + std::to_string(v));
        client.clear();
        digit.set(v);
        EXPECT_EQ(pictureOf(g, 1, 5, 2, 5), glyphs[v]);
        // Each value pushes all five devices of the region, in device order, and none outside it.
        EXPECT_EQ(client.sentSerials(), (std::vector<std::string>{"d1", "d2", "d3", "d4", "d5"}));
    }
    // LEDs and devices outside the region keep what the group held.
    auto colors = g.colorList();
    EXPECT_EQ(colors[0].toString(), DeviceColor(background, 255).toString());
    for (unsigned d = 1; d < 6; ++d) {
        std::string text = colors[d].toString();
        // Characters 0-11 are LEDs 0 and 1, and characters 42-47 are LED 7, the LEDs to either
        // side of the glyph.
        EXPECT_EQ(text.substr(0, 12) + text.substr(42), background + background + background);
    }
}

TEST_F(DigitTest, FlagsTransformTheGlyph) {
    struct Case {
        bool rotate, swapx, swapy;
        unsigned value;
        Picture expected;
    };
    const Case cases[] = {
        {true, false, false, 7, {".....", "#...#", "#..#.", "#.#..", "##..."}},
        {false, true, false, 7, {".#...", "..#..", "...#.", "....#", ".####"}},
        {false, false, true, 1, {".##..", ".#...", ".#...", ".#...", "###.."}},
        {true, false, true, 2, {"###.#", "#.#.#", "#.#.#", "#.#.#", "#.###"}},
        {true, true, true, 7, {"...##", "..#.#", ".#..#", "#...#", "....."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " swapx " << c.swapx << " swapy " << c.swapy
                                        << " value " << c.value);
        // Builds a new Digit on devices 0-4 and LEDs 3-7 for each case. The 0 it draws first is
        // overwritten by the set value.
        Digit digit(g, 0, 3, c.rotate, c.swapx, c.swapy);
        digit.set(c.value);
        EXPECT_EQ(pictureOf(g, 0, 5, 3, 5), c.expected);
    }
}

TEST_F(DigitTest, ValuesFromText) {
    Digit digit(g, 0, 0, false, false, false);
    digit.set(8);
    const Picture eight = pictureOf(g, 0, 5, 0, 5);
    struct Case {
        std::string text;
        int shows;  // -1: rejected
    };
    // The accepted cases show that a 0x prefix is read as hex and a leading 0 as octal (010 is 8).
    // A leading space is skipped, trailing text is ignored, and text with no number gives 0. The
    // values 10, -1 and 4294967295 are refused.
    const Case cases[] = {{"0x9", 9}, {"abc", 0}, {" 7", 7}, {"010", 8}, {"3junk", 3},
                          {"10", -1}, {"-1", -1}, {"4294967295", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        // Reset to 8 each time, so a refused text can be seen to leave the 8 in place.
        digit.set(8);
        client.clear();
        std::string error = errorOf([&] { digit.setData(c.text); });
        if (c.shows < 0) {
            EXPECT_EQ(error, "Digit value must be between 0 and 9");
            EXPECT_EQ(pictureOf(g, 0, 5, 0, 5), eight);
            EXPECT_TRUE(client.sent().empty());
        } else {
            EXPECT_EQ(error, "");
            // Another Digit on the same area draws the expected value into the group. The picture
            // taken then is what digit must redraw from the text.
            Digit expected(g, 0, 0, false, false, false);
            expected.set(unsigned(c.shows));
            Picture want = pictureOf(g, 0, 5, 0, 5);
            digit.setData(c.text);
            EXPECT_EQ(pictureOf(g, 0, 5, 0, 5), want);
        }
    }
}

TEST(RegionTest, RangeChecks) {
    RecordingClient client(serials(5));
    Group g(client, client.devices());
    struct Case {
        unsigned firstDev, lastDev, firstLed, lastLed;
        bool ok;
    };
    // Five devices with eight LEDs each. A last index of 5 or 8 is past the end, a first index
    // above the last is refused, and so is a first device of 0xFFFFFFFF.
    const Case cases[] = {
        {0, 4, 0, 7, true},   {4, 4, 7, 7, true},  {0, 5, 0, 7, false}, {0, 4, 0, 8, false},
        {3, 2, 0, 7, false},  {0, 4, 5, 4, false}, {0xFFFFFFFF, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstDev << ".." << c.lastDev << " x " << c.firstLed << ".." << c.lastLed);
        std::string error = errorOf([&] { Region r(g, c.firstDev, c.lastDev, c.firstLed, c.lastLed); });
        EXPECT_EQ(error, c.ok ? "" : "Region out of range");
    }
    // A Digit spans 5 devices and 5 LEDs, including where firstDev + 4 wraps around.
    EXPECT_EQ(errorOf([&] { Digit d(g, 1, 0, false, false, false); }), "Region out of range");
    EXPECT_EQ(errorOf([&] { Digit d(g, 0, 4, false, false, false); }), "Region out of range");
    EXPECT_EQ(errorOf([&] { Digit d(g, 0xFFFFFFFE, 0, false, false, false); }), "Region out of range");
    EXPECT_EQ(errorOf([&] { Digit d(g, 0, 3, false, false, false); }), "");
    // The refused constructors sent nothing; the digit at first LED 3 sent its five devices.
    EXPECT_TRUE(client.sent().size() == 5u) << "only the fitting digit drew";
}

TEST(RegionTest, SizeAndPushOrder) {
    RecordingClient client(serials(4));
    Group g(client, client.devices());
    Region r(g, 1, 2, 6, 7);
    EXPECT_EQ(r.size(), 4u);
    // Three bytes per cell, with cells taken LED by LED within a device. d1 gets LED 6 = 01 and
    // LED 7 = 02, then d2 gets 03 and 04.
    const unsigned char data[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    r.setColor(data);
    auto sent = client.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "d1");
    // The group started black, so LEDs 0-5 are zero.
    EXPECT_EQ(sent[0].second.toString(), std::string(36, '0') + "010101020202");
    EXPECT_EQ(sent[1].first, "d2");
    EXPECT_EQ(sent[1].second.toString(), std::string(36, '0') + "030303040404");
}

using UnaryTest = Fixture;

TEST_F(UnaryTest, CountsFillDeviceByDevice) {
    Unary u(g, 0, 1, 0, 7);
    EXPECT_TRUE(client.sent().empty()) << "a Unary draws nothing until set";
    EXPECT_EQ(u.Combiner::size(), 16u);
    EXPECT_EQ(u.width(), 2u);
    struct Case {
        std::string text;
        Picture expected;
    };
    // The sixteen cells fill d0's eight first. 10 lights d0 and two LEDs of d1, 99 and -5 light
    // every cell, and text with no number lights none.
    const Case cases[] = {
        {"10", {"########", "##......"}}, {"99", {"########", "########"}}, {"-5", {"########", "########"}},
        {"0", {"........", "........"}},  {"0x3", {"###.....", "........"}}, {"x", {"........", "........"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        client.clear();
        u.setData(c.text);
        EXPECT_EQ(pictureOf(g, 0, 2, 0, 8), c.expected);
        EXPECT_EQ(client.sentSerials(), (std::vector<std::string>{"d0", "d1"}));
    }
}

TEST_F(UnaryTest, BinaryNeedsAtMost32Cells) {
    Unary big(g, 0, 4, 0, 7);
    // Twelve cells: all eight of d0 and four of d1.
    big.set(12);
    EXPECT_EQ(pictureOf(g, 0, 2, 0, 8), (Picture{"########", "####...."}));
    client.clear();
    // Five devices of eight LEDs make 40 cells, more than the 32 bits of the value, so the call
    // throws without sending anything.
    EXPECT_EQ(errorOf([&] { big.setDataBinary(1); }), "Region too big");
    EXPECT_TRUE(client.sent().empty());
    EXPECT_EQ(big.stateData()[1], Combiner::ON) << "states unchanged";

    Unary fits(g, 0, 3, 0, 7);
    // Four devices make exactly 32 cells: bit 0 lights d0's LED 0 and bit 31 lights d3's LED 7.
    fits.setDataBinary(0x80000001u);
    EXPECT_EQ(pictureOf(g, 0, 4, 0, 8), (Picture{"#.......", "........", "........", ".......#"}));
}

TEST_F(UnaryTest, OverlappingWidgetsShareDevices) {
    Unary low(g, 0, 0, 0, 3), high(g, 0, 0, 4, 7);
    low.set(4);
    high.set(2);
    EXPECT_EQ(pictureOf(g, 0, 1, 0, 8), (Picture{"######.."}));
    // Only low's LEDs change. high's two lit LEDs at 4 and 5 stay, because the push carries the
    // whole device as the group holds it.
    low.set(1);
    EXPECT_EQ(pictureOf(g, 0, 1, 0, 8), (Picture{"#...##.."}));
}

TEST_F(UnaryTest, ClientErrorReachesTheCallerAfterThePush) {
    Unary u(g, 0, 2, 0, 0);
    client.failOn = "d1";
    // The send to d1 fails after d0. d2 is still sent, and the error reaches the caller.
    EXPECT_EQ(errorOf([&] { u.set(3); }), "No such device");
    EXPECT_EQ(client.sentSerials(), (std::vector<std::string>{"d0", "d2"}));
    EXPECT_EQ(u.stateData()[2], Combiner::ON) << "states changed before the push";
    // A Digit's constructor draws, so the failing device makes the constructor throw as well.
    EXPECT_EQ(errorOf([&] { Digit d(g, 0, 0, false, false, false); }), "No such device");
}

TEST_F(UnaryTest, ComposesFromTheSelectedLayer) {
    Unary u(g, 2, 2, 0, 5);
    auto& layers = u.animationData();
    // Each layer holds 3 bytes for each of the six cells, 18 in all, and starts filled with these
    // values.
    const unsigned char fills[5] = {0x00, 0xFF, 0x55, 0xAA, 0xFF};
    for (unsigned k = 0; k < 5; ++k)
        for (unsigned i = 0; i < 18; ++i)
            EXPECT_EQ(layers.matrix[k][i], fills[k]) << "layer " << k;
    // Byte 3 is the red byte of cell 1, so cell 1 shows 12 followed by 5555.
    layers.matrix[2][3] = 0x12;
    Combiner::State* s = u.stateData();
    s[0] = Combiner::OFF;
    s[1] = Combiner::ON_1;
    s[2] = Combiner::ON_2;
    s[3] = Combiner::ON_3;
    s[4] = Combiner::State(7);  // no such layer: shown as OFF
    s[5] = Combiner::State(-1);
    u.Combiner::setColor();
    // The expected text shows OFF reading layer 0 and ON_1, ON_2 and ON_3 reading layers 2, 3 and
    // 4. The two unknown states come out black, and LEDs 6-7 are untouched.
    EXPECT_EQ(g.colorList()[2].toString(), "000000125555aaaaaaffffff000000000000" + background + background);
}

TEST(CombinerTest, BaseHasNoSetData) {
    RecordingClient client(serials(1));
    Group g(client, client.devices());
    Region r(g, 0, 0, 0, 0);
    Combiner c(r);
    EXPECT_EQ(errorOf([&] { c.setData("1"); }), "Call to unimplemented setData");
}

using WidgetRegistryTest = Fixture;

TEST_F(WidgetRegistryTest, BuildsWidgetsFromText) {
    auto list = Combiner::listCombiners();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], std::make_pair(std::string("Digit"),
                                      std::string("(firstDev firstLed rotate swapx swapy) One digit from 0 to 9")));
    EXPECT_EQ(list[1], std::make_pair(std::string("Unary"),
                                      std::string("(firstDev lastDev firstLed lastLed) Simple unary counter")));

    // Kind names must match exactly: lower-case digit and an empty kind both give nullptr, and
    // nothing is drawn.
    EXPECT_EQ(Combiner::create(g, "digit", "0 0 0 0 0"), nullptr);
    EXPECT_EQ(Combiner::create(g, "", ""), nullptr);
    EXPECT_TRUE(client.sent().empty());

    struct Case {
        std::string kind, args;
        unsigned firstDev, lastDev, firstLed, lastLed;
        bool rotate, swapx, swapy;
    };
    // Parsing stops at the first field that is not a number, and missing fields are 0. So '0 x 2
    // 6' gives all zeros, and Digit '1' gives first device 1 and first LED 0. A Digit's last
    // device and last LED are its first plus 4.
    const Case cases[] = {
        {"Unary", " 0 0 0", 0, 0, 0, 0, false, false, false},
        {"Unary", "1 5 2 6 junk", 1, 5, 2, 6, false, false, false},
        {"Unary", "0 x 2 6", 0, 0, 0, 0, false, false, false},
        {"Digit", " 1 2 1 0 1\r", 1, 5, 2, 6, true, false, true},
        {"Digit", "0 3 0 1 1", 0, 4, 3, 7, false, true, true},
        {"Digit", "1 0 2 1 1", 1, 5, 0, 4, false, false, false},
        {"Digit", "1", 1, 5, 0, 4, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " '" + c.args + "'");
        std::unique_ptr<Combiner> w(Combiner::create(g, c.kind, c.args));
        ASSERT_NE(w, nullptr);
        // Casting through the concrete type reaches the Region fields of either widget.
        Region& r = c.kind == "Digit" ? static_cast<Region&>(dynamic_cast<Digit&>(*w))
                                      : static_cast<Region&>(dynamic_cast<Unary&>(*w));
        EXPECT_EQ((std::vector<unsigned>{r.firstDev, r.lastDev, r.firstLed, r.lastLed}),
                  (std::vector<unsigned>{c.firstDev, c.lastDev, c.firstLed, c.lastLed}));
        if (auto* d = dynamic_cast<Digit*>(w.get())) {
            EXPECT_EQ((std::vector<bool>{d->rotate, d->swapx, d->swapy}),
                      (std::vector<bool>{c.rotate, c.swapx, c.swapy}));
        }
    }
    // Range errors from the widget's constructor come out of create. A seventh device (index 6)
    // and a negative first LED are both refused.
    EXPECT_EQ(errorOf([&] { delete Combiner::create(g, "Unary", "0 6 0 0"); }), "Region out of range");
    EXPECT_EQ(errorOf([&] { delete Combiner::create(g, "Digit", "0 -1"); }), "Region out of range");
}

}  // namespace
