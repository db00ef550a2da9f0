/*
 * Checks the Color animation against its parameter text: which layers it paints, how fills repeat
 * along the cells, how "x,y:colour" entries override single cells, what it reports and when it
 * pushes the devices. Other tests check untouched layers, pushed colours, unreadable colours and
 * the registered descriptions.
 */
#include "widget_fixture.h"

#include <stdexcept>

namespace glint {
namespace {

using test::Board;

// Expected layer: `pattern` repeated along the cell order, then `cells` overriding single cells.
struct ColorCase {
    const char* params;
    unsigned devices, leds;
    // Each digit of the first word names a layer, so "14" expects layers 1 and 4; an invalid digit
    // such as the 7 of "17" is reported while the 1 is still painted.
    std::vector<int> layers;  // layers expected to hold the result
    std::vector<uint32_t> pattern;
    std::map<size_t, uint32_t> cells;
    // True when a fill word is present; entries alone push nothing.
    bool redrawn;
    const char* err;
};

TEST(ColorAnimation, PaintsLayersAsTheTextSays) {
    const uint32_t white = 0xFFFFFF, red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;
    const ColorCase cases[] = {
        {"1", 2, 8, {1}, {white}, {}, false, ""},
        {"", 2, 8, {1}, {white}, {}, false, ""},
        // The alternation runs on across the device boundary: cell 8 is red.
        {"1 FF0000 0000FF", 2, 8, {1}, {red, blue}, {}, true, ""},
        {"1 f00 00f 0f0", 2, 3, {1}, {0xF00000, 0x0000F0, 0x00F000}, {}, true, ""},
        {"12 00FF00", 2, 8, {1, 2}, {green}, {}, true, ""},
        {"11 00FF00", 1, 8, {1}, {green}, {}, true, ""},
        {"17 FF0000", 2, 8, {1}, {red}, {}, true, "invalid target 17\n"},
        {"98 FF0000", 1, 8, {1}, {white}, {}, true, "invalid target 98\ninvalid target 98\n"},
        {"x 123456", 1, 4, {0}, {0x123456}, {}, true, ""},  // a non-digit names layer 0
        {"1 0,1:FF0000", 3, 8, {1}, {white}, {{8, red}}, false, ""},
        {"1 0,1:FF0000 0000FF", 3, 8, {1}, {blue}, {}, true, ""},  // the fill overwrites the entry
        {"1 2:FF0000", 3, 8, {1}, {white}, {{18, red}}, false, "Coord parse error 2\n"},
        {"14 7,2:0000FF", 3, 8, {1, 4}, {white}, {{23, blue}}, false, ""},
        // Entries that name no cell of the region write nothing.
        {"1 8,0:FF0000", 3, 8, {1}, {white}, {}, false, "Cell out of range 8,0\n"},
        {"1 0,3:FF0000", 3, 8, {1}, {white}, {}, false, "Cell out of range 0,3\n"},
        {"1 -1,1:FF0000", 3, 8, {1}, {white}, {}, false, "Cell out of range -1,1\n"},
        {"1 65536,0:FF0000", 1, 8, {1}, {white}, {{0, red}}, false, ""},  // 16-bit coordinate
        {"1 :FF0000", 1, 8, {1}, {white}, {{0, red}}, false, "Coord parse error \n"},
    };
    for (const auto& c : cases) {
        Board b(c.devices, c.leds);
        // Pre-filling layer 0 with 0xFF bytes, three per cell, means an expected value there can
        // only come from the animation writing it.
        if (c.layers == std::vector<int>{0}) std::fill(b.layer(0), b.layer(0) + 3 * b.widget->size(), 0xFF);
        const std::string err = test::runTicks(b, "Color", c.params, 1);
        EXPECT_EQ(err, c.err) << c.params;
        // A redraw pushes each device once, so two devices give 2 pushes and no redraw gives 0.
        EXPECT_EQ(b.client.pushes(), c.redrawn ? c.devices : 0u) << c.params;
        for (int k : c.layers) {
            for (size_t i = 0; i < b.widget->size(); ++i) {
                const auto over = c.cells.find(i);
                // Cells count device after device as y times leds plus x: "14 7,2:0000FF" on 8-LED
                // devices puts blue at 2*8+7 = 23, and "1 2:FF0000" reads the lone 2 as 2,2 and
                // lands on 18.
                const uint32_t want = over != c.cells.end() ? over->second : c.pattern[i % c.pattern.size()];
                ASSERT_EQ(b.cell(k, i), want) << c.params << " layer " << k << " cell " << i;
            }
        }
    }
}

TEST(ColorAnimation, LeavesOtherLayersAlone) {
    Board b(2, 8);
    test::runTicks(b, "Color", "1 123456", 1);
    EXPECT_EQ(b.cell(0, 0), 0u);
    EXPECT_EQ(b.cell(2, 15), 0x555555u);
    EXPECT_EQ(b.cell(3, 7), 0xAAAAAAu);
    EXPECT_EQ(b.cell(4, 0), 0xFFFFFFu);
}

TEST(ColorAnimation, RedrawShowsTheLayerOnTheDevices) {
    Board b(2, 8);
    // Frequency 0 draws at once: dev1 holds cells 8 to 15, so its LED 0 shows cell 8, red from the
    // alternation, and its LED 1 shows cell 9, blue.
    b.widget->selectAnimation("Color", 0, "1 FF0000 0000FF");
    ASSERT_EQ(b.client.pushes(), 2u);
    const DeviceColor second = b.client.last().at("dev1");
    EXPECT_EQ(second.colors[0].r, 255);
    EXPECT_EQ(second.colors[1].b, 255);
    EXPECT_EQ(second.colors[1].r, 0);
}

TEST(ColorAnimation, BadColourTextStopsTheTickButKeepsEarlierEntries) {
    struct Case {
        const char* params;
        uint32_t cell0;
    };
    const Case cases[] = {
        {"1 0,0:FF0000 12345 00FF00", 0xFF0000},  // no fill, no redraw; the entry stays
        {"1 0,0:1234", 0xFFFFFF},
        {"1 FF0000 1,0:", 0xFFFFFF},
    };
    for (const auto& c : cases) {
        Board b(1, 8);
        EXPECT_THROW(b.widget->selectAnimation("Color", 0, c.params), std::runtime_error) << c.params;
        // In the first case the entry at 0,0 is written before 12345 throws and it stays; in the
        // third the fill comes before the bad entry, yet cell 0 stays white, so the throw drops
        // the fill.
        EXPECT_EQ(b.cell(1, 0), c.cell0) << c.params;
        EXPECT_EQ(b.cell(1, 1), 0xFFFFFFu) << c.params;
        EXPECT_EQ(b.client.pushes(), 0u) << c.params;
    }
}

TEST(ColorAnimation, IsRegisteredWithItsDescription) {
    const auto& entry = animationFactory().at("Color");
    EXPECT_EQ(entry.first, "(LAYER COLOR...)Just set a color");
    EXPECT_EQ(animationFactory().at("Wave").first, "(model=MODOEL target=LAYER) A nice wave");
    EXPECT_EQ(animationFactory().at("Propagate").first, "(pattern=MODEL target=LAYER dir=x,y pos=x,y) propagation");
}

}  // namespace
}  // namespace glint
