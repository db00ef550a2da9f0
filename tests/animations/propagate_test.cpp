/*
 * Runs the Propagate animation on small boards and checks three things: where each cell's starting
 * colour ends up, what the animation writes to the error stream, and how many pushes reach the
 * client. Each cell starts with a colour of its own, so a colour found in a cell names the cell it
 * came from, and black marks a cell that received nothing.
 */
#include "libclient/anim_propagate.h"
#include "widget_fixture.h"

namespace glint {
namespace {

using test::Board;

// Cell i gets 0x010203 times (i+1), so cell 0 gets 0x010203 and cell 1 gets 0x020406; none is zero
// on these boards, so a zero in a result can only be black moved in.
uint32_t colourOf(size_t i) { return 0x010203u * static_cast<uint32_t>(i + 1); }

// After `ticks` ticks, cell i of the layer holds the starting colour of cell sources[i] (-1: black).
struct PropagateCase {
    const char* params;
    unsigned devices, leds;
    int layer, ticks;
    std::vector<int> sources;
    std::string err;
};

// This is the expected map line, one row per device, giving each cell's source index minus its own
// index. In `circulated`, cell 0 takes from cell 3, giving 3, and cell 5 takes from cell 2, giving
// -3.
const std::string serpentine2x3 = "3 -1 -1 \n1 1 -3 \n";
const std::string open2x3 = "-30000 -1 -1 \n1 1 -3 \n";
// `circulated` is one tick along the closed serpentine: cell 0 takes cell 3, cells 1 and 2 take
// their left neighbours, cells 3 and 4 take their right ones, and cell 5 takes cell 2.
const std::vector<int> circulated{3, 0, 1, 4, 5, 2}, unchanged{0, 1, 2, 3, 4, 5};

TEST(PropagateAnimation, MovesTheLayerAlongItsMap) {
    const PropagateCase cases[] = {
        // The serpentine 0, 1, 2, 5, 4, 3, closed into a loop.
        {"", 2, 3, 1, 1, circulated, serpentine2x3},
        {"loop=0x10", 2, 3, 1, 1, circulated, serpentine2x3},
        {"loop=0", 2, 3, 1, 1, {-1, 0, 1, 4, 5, 2}, open2x3},
        {"loop=0", 2, 3, 1, 2, {-1, -1, 0, 5, 2, 1}, open2x3},
        {"loop=yes", 2, 3, 1, 2, {-1, -1, 0, 5, 2, 1}, open2x3},
        {"left", 2, 3, 1, 1, circulated, "Malformed argument left\n" + serpentine2x3},
        {"speed=3", 2, 3, 1, 1, circulated, "Unexpected argument speed\n" + serpentine2x3},
        // Lines, across the device boundary.
        {"pattern=right", 2, 3, 1, 1, {1, 2, 3, 4, 5, -1}, "1 1 1 \n1 1 1 \n"},
        {"pattern=left", 2, 3, 1, 1, {-1, 0, 1, 2, 3, 4}, "-1 -1 -1 \n-1 -1 -1 \n"},
        {"pattern=down", 2, 3, 1, 1, {3, 4, 5, -1, -1, -1}, "3 3 3 \n3 3 3 \n"},
        {"pattern=up", 2, 3, 1, 1, {-1, -1, -1, 0, 1, 2}, "-3 -3 -3 \n-3 -3 -3 \n"},
        {"dir=1,0 pattern=down", 2, 3, 1, 1, {3, 4, 5, -1, -1, -1}, "3 3 3 \n3 3 3 \n"},  // the alias wins
        {"pattern=line dir=0,1", 2, 3, 1, 1, {3, 4, 5, -1, -1, -1}, "3 3 3 \n3 3 3 \n"},
        {"pattern=line dir=2,1", 2, 3, 1, 1, {5, -1, -1, -1, -1, -1}, "5 5 5 \n5 5 5 \n"},
        {"pattern=right target=2", 2, 3, 2, 2, {2, 3, 4, 5, -1, -1}, "1 1 1 \n1 1 1 \n"},
        {"pattern=foo", 2, 3, 1, 2, unchanged, "Unknown pattern foo\n0 0 0 \n0 0 0 \n"},
        // Start corners.
        {"pos=1,0", 2, 3, 1, 1, {0, 1, 3, 4, 5, 2}, "0 0 1 \n1 1 -3 \n"},
        {"pos=1", 2, 3, 1, 1, {1, 2, 5, 3, 4, 0}, "Coord parse error 1\n1 1 3 \n0 0 -5 \n"},
        {"pos=1,1 loop=0", 3, 2, 1, 1, {2, 0, 3, 5, 4, -1}, "2 -1 \n1 2 \n0 -30005 \n"},
        {"dir=1,1", 3, 8, 1, 1, {18, 1, 2, 3, 4, 5, 6, 7, 8, 0, 10, 11, 12, 13, 14, 15, 16, 17, 9, 19, 20, 21, 22, 23},
         "18 0 0 0 0 0 0 0 \n0 -9 0 0 0 0 0 0 \n0 0 -9 0 0 0 0 0 \n"},
        {"dir=-1,0", 2, 3, 1, 1, {5, 1, 2, 0, 3, 4}, "5 0 0 \n-3 -1 -1 \n"},
        // A start corner outside the region is refused; a walk that never ends is cut.
        {"pos=2,0", 2, 3, 1, 1, circulated, "Invalid position 2,0\n" + serpentine2x3},
        {"pos=0,-1", 2, 3, 1, 1, circulated, "Invalid position 0,-1\n" + serpentine2x3},
        {"dir=0,0", 2, 3, 1, 1, unchanged, "Path too long, dir 0,0\n0 0 0 \n0 0 0 \n"},
    };
    // Each case uses a fresh board and expects one push per device per tick, whatever the
    // parameters or errors.
    for (const auto& c : cases) {
        Board b(c.devices, c.leds);
        for (size_t i = 0; i < b.widget->size(); ++i) b.setCell(c.layer, i, colourOf(i));
        const std::string err = test::runTicks(b, "Propagate", c.params, c.ticks);
        EXPECT_EQ(err, c.err) << c.params;
        std::vector<uint32_t> want;
        for (int s : c.sources) want.push_back(s < 0 ? 0 : colourOf(s));
        EXPECT_EQ(b.cells(c.layer), want) << c.params << " after " << c.ticks;
        EXPECT_EQ(b.client.pushes(), c.devices * c.ticks) << c.params;
    }
}

// Both the text given when the callback is made and the second tick's text are ignored. The map
// printed is the rightward one from the first tick, and after two rightward ticks only cell 0
// holds a colour, that of cell 2.
TEST(PropagateAnimation, ReadsItsTextOnlyAtTheFirstTick) {
    Board b(1, 3);
    for (size_t i = 0; i < 3; ++i) b.setCell(1, i, colourOf(i));
    AnimationCallback cb = makePropagate("pattern=left");
    testing::internal::CaptureStderr();
    cb(*b.widget, 0, 0, "pattern=right");
    cb(*b.widget, 0, 0, "pattern=left");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "1 1 1 \n");
    EXPECT_EQ(b.cells(1), (std::vector<uint32_t>{colourOf(2), 0, 0}));
}

// Layers 0 to 4 are recorded before and compared after; no push may happen, not even for a target
// far past the last layer.
TEST(PropagateAnimation, TargetOutsideTheLayersTouchesNothing) {
    for (const char* params : {"target=5", "target=-1", "pattern=right target=0x7fffffff"}) {
        Board b(2, 3);
        std::vector<std::vector<uint32_t>> before;
        for (int k = 0; k < 5; ++k) before.push_back(b.cells(k));
        const std::string err = test::runTicks(b, "Propagate", params, 2);
        EXPECT_NE(err.find("invalid target "), std::string::npos) << params;
        for (int k = 0; k < 5; ++k) EXPECT_EQ(b.cells(k), before[k]) << params;
        EXPECT_EQ(b.client.pushes(), 0u) << params;
    }
}

// After init the original owns a map, while the copy starts with none.
TEST(PropagateAnimation, CopyStartsWithoutMap) {
    Board b(1, 2);
    AnimPropagate p;
    testing::internal::CaptureStderr();
    p.init(*b.widget, "target=3");
    testing::internal::GetCapturedStderr();
    const AnimPropagate copy(p);
    EXPECT_NE(p.map, nullptr);
    EXPECT_EQ(copy.map, nullptr);
    EXPECT_EQ(copy.m, nullptr);
}

}  // namespace
}  // namespace glint
