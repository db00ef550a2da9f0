/*
 * Checks the Wave animation, which steps each cell's colour by a per-cell direction and turns that
 * direction when the next step would leave the box between minV and maxV. The whole-animation
 * tests go through the registered factory. The setup tests call Wave::init and inspect the model
 * and the directions. The turning and bounds tests call the rules, updateDir and overflow one at a
 * time.
 */
#include "libclient/anim_wave.h"
#include "widget_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace glint {
namespace {

using test::Board;

// The colour of cell 0 of the wave's layer after a number of ticks, starting from `start` in every cell.
struct WaveCase {
    const char* params;
    int layer;
    uint32_t start;
    int ticks;
    uint32_t cell0;
    const char* err;
};

// model=5 acts like revB. model=7 and model=-1 report a wrong model and keep the default wave,
// model=foo keeps it silently, and 0x100000003 is cut to row 3.
TEST(WaveAnimation, StepsPresetsWithinTheirBox) {
    // Worked numbers for revR from 0x55: 85 + 170 = 255 reaches 0xFF at tick 170, 255 ticks of
    // falling reach 0 at tick 425, and tick 426 gives 1. For revRGB, 0xC0 − 0x55 = 107 ticks up,
    // then 128 down gives 0x40 at tick 235.
    const WaveCase cases[] = {
        // Red rises by one to 255, falls to 0, then rises again; green and blue stay.
        {"model=revR target=2", 2, 0x555555, 1, 0x565555, ""},
        {"model=revR target=2", 2, 0x555555, 170, 0xFF5555, ""},
        {"model=revR target=2", 2, 0x555555, 171, 0xFE5555, ""},
        {"model=revR target=2", 2, 0x555555, 425, 0x005555, ""},
        {"model=revR target=2", 2, 0x555555, 426, 0x015555, ""},
        // The three components move together between 0x40 and 0xC0.
        {"model=revRGB target=2 minV=444 maxV=CCC", 2, 0x555555, 107, 0xC0C0C0, ""},
        {"model=revRGB target=2 minV=444 maxV=CCC", 2, 0x555555, 235, 0x404040, ""},
        {"model=revRGB target=2 minV=444 maxV=CCC", 2, 0x555555, 236, 0x414141, ""},
        {"revB target=3", 3, 0xAAAAAA, 2, 0xAAAAAC, ""},
        {"model=revB target=3", 3, 0xAAAAAA, 2, 0xAAAAAC, ""},
        {"model=5 target=3", 3, 0xAAAAAA, 2, 0xAAAAAC, ""},
        {"model=revG target=0", 0, 0x000000, 3, 0x000300, ""},
        // Hexadecimal steps.
        {"revR initDir=10,0,0 target=0", 0, 0x000000, 2, 0x200000, ""},
        // The default wave: red up, blue down.
        {"", 1, 0x808080, 1, 0x81807F, ""},
        {"model=7 target=0", 0, 0x808080, 1, 0x81807F, "Wrong model model=7\n"},
        {"model=foo target=0", 0, 0x808080, 1, 0x81807F, ""},
        {"model=-1 target=0", 0, 0x808080, 1, 0x81807F, "Wrong model model=-1\n"},
        {"model=0x100000003 target=0", 0, 0x000000, 1, 0x010000, ""},  // the row number is 32 bits
        // Blue cannot fall from 0: the direction turns once, to (0, -1, 1).
        {"target=0", 0, 0x008000, 1, 0x007F01, ""},
        // A later preset resets the target to 1.
        {"target=3 model=revG", 1, 0x000000, 1, 0x000100, ""},
        {"revR speed=2 target=0", 0, 0x000000, 1, 0x010000, "Invalid key speed\n"},
        {"revR matrix=1,2 target=0", 0, 0x000000, 1, 0x010000, "List parse error 1,2\n"},
        // minV above maxV leaves no allowed value.
        {"revR minV=800 maxV=400 target=0", 0, 0x000000, 3, 0x000000,
         "Animation stuck! 0 0   -1 0 0 0 0 0 \n"},
        // White everywhere: every turn of the default direction leaves the box; one line in the wave's life.
        {"", 1, 0xFFFFFF, 3, 0xFFFFFF, "Animation stuck! 1 0   1 0 -1 255 255 255 \n"},
        {"model=revRGB minV=444 maxV=CCC", 1, 0xFFFFFF, 2, 0xFFFFFF,
         "Animation stuck! 1 0   -1 -1 -1 255 255 255 \n"},
    };
    // Every cell starts equal, so every cell must stay equal to cell 0; the two devices give two
    // pushes per tick.
    for (const auto& c : cases) {
        Board b(2, 3);
        for (size_t i = 0; i < b.widget->size(); ++i) b.setCell(c.layer, i, c.start);
        const std::string err = test::runTicks(b, "Wave", c.params, c.ticks);
        EXPECT_EQ(err, c.err) << c.params;
        EXPECT_EQ(b.cell(c.layer, 0), c.cell0) << c.params << " after " << c.ticks;
        EXPECT_EQ(b.cells(c.layer), std::vector<uint32_t>(b.widget->size(), c.cell0)) << c.params;
        EXPECT_EQ(b.client.pushes(), 2u * c.ticks) << c.params;
    }
}

// Only the first tick's text counts: two revR ticks give red 2, and layer 3 keeps 0xAAAAAA
// although the second tick names it.
TEST(WaveAnimation, ReadsItsTextOnlyAtTheFirstTick) {
    Board b(1, 2);
    AnimationCallback cb = makeWave("ignored");
    cb(*b.widget, 0, 0, "revR target=0");
    cb(*b.widget, 0, 0, "revG target=3");
    EXPECT_EQ(b.cell(0, 0), 0x020000u);
    EXPECT_EQ(b.cell(3, 0), 0xAAAAAAu);
}

// Cell 0 stays white and is reported once. Cell 1, set to 0x808080 between ticks, takes the
// default step on the next tick.
TEST(WaveAnimation, StuckCellsMoveAgainOnceAStepFits) {
    Board b(1, 2);
    for (int i = 0; i < 2; ++i) b.setCell(0, i, 0xFFFFFF);
    AnimationCallback cb = makeWave("");
    testing::internal::CaptureStderr();
    cb(*b.widget, 0, 0, "target=0");
    b.setCell(0, 1, 0x808080);
    cb(*b.widget, 0, 0, "target=0");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Animation stuck! 0 0   1 0 -1 255 255 255 \n");
    EXPECT_EQ(b.cell(0, 0), 0xFFFFFFu);
    EXPECT_EQ(b.cell(0, 1), 0x81807Fu);
}

// Over three ticks, each bad target gives exactly one line, starting "invalid target ", and
// changes and pushes nothing.
TEST(WaveAnimation, TargetOutsideTheLayersTouchesNothing) {
    for (const char* params : {"target=5", "target=-1", "revR target=0x7fffffff"}) {
        Board b(2, 8);
        std::vector<std::vector<uint32_t>> before;
        for (int k = 0; k < 5; ++k) before.push_back(b.cells(k));
        const std::string err = test::runTicks(b, "Wave", params, 3);
        EXPECT_EQ(err.rfind("invalid target ", 0), 0u) << params;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << params;
        for (int k = 0; k < 5; ++k) EXPECT_EQ(b.cells(k), before[k]) << params;
        EXPECT_EQ(b.client.pushes(), 0u) << params;
    }
}

// matrix=1,2 is reported, yet its two values replace the first two entries while the rest keep
// revRGB's. A three-digit colour gives each digit as a high nibble (123 gives 0x10, 0x20, 0x30).
// initDir fills each of the four cells' triples.
TEST(WaveSetup, KeysEditTheModel) {
    Wave w;
    testing::internal::CaptureStderr();
    w.init("model=revRGB matrix=1,2 dirChange=alternate2 initDir=3,-1,2 minV=123 maxV=fedcba target=4", 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "List parse error 1,2\n");
    EXPECT_EQ(std::string(w.model.name), "revRGB");
    EXPECT_EQ((std::vector<int>(w.model.matrix, w.model.matrix + 9)), (std::vector<int>{1, 2, 0, 0, -1, 0, 0, 0, -1}));
    EXPECT_EQ(w.model.dirChange, dc_alternate2);
    EXPECT_EQ((std::vector<int>{w.model.minV[0], w.model.minV[1], w.model.minV[2]}), (std::vector<int>{0x10, 0x20, 0x30}));
    EXPECT_EQ((std::vector<int>{w.model.maxV[0], w.model.maxV[1], w.model.maxV[2]}), (std::vector<int>{0xfe, 0xdc, 0xba}));
    EXPECT_EQ(w.model.target, 4);
    for (int cell = 0; cell < 4; ++cell)
        EXPECT_EQ((std::vector<int>(&w.dir[3 * cell], &w.dir[3 * cell + 3])), (std::vector<int>{3, -1, 2}));

    // After an unknown rule name, and after dirChange=5, the rule is dc_alternate.
    Wave rule;
    rule.init("dirChange=alternate2 dirChange=foo", 1);
    EXPECT_EQ(rule.model.dirChange, dc_alternate);
    rule.init("model=alternate dirChange=5", 1);
    EXPECT_EQ(rule.model.dirChange, dc_alternate);
    EXPECT_EQ(rule.model.target, 1);
}

// A four-digit minV makes the first tick throw before anything is drawn or pushed.
TEST(WaveSetup, BadColourTextRaisesOutOfTheFirstTick) {
    Board b(1, 2);
    EXPECT_THROW(b.widget->selectAnimation("Wave", 0, "revR minV=1234 target=0"), std::runtime_error);
    EXPECT_EQ(b.cells(0), std::vector<uint32_t>(2, 0));
    EXPECT_EQ(b.client.pushes(), 0u);
}

TEST(WaveSetup, CopyStartsWithoutDirections) {
    Wave w;
    w.init("revG", 3);
    const Wave copy(w);
    EXPECT_EQ(copy.dir, nullptr);
    EXPECT_FALSE(copy.stuck);
}

TEST(WaveTurning, RulesAndMatrixTurnADirection) {
    struct Case {
        DirChange rule;
        std::vector<int> in, out;
    };
    const Case cases[] = {
        {dc_alternate, {1, 2, -1}, {-1, -2, 1}},   // sum > 0: negated
        {dc_alternate, {1, 0, -1}, {1, -1, 0}},    // sum <= 0: (-d2, -d0, -d1)
        {dc_alternate, {-3, 1, 0}, {0, 3, -1}},
        {dc_alternate2, {2, 1, 0}, {-2, -1, 0}},
        {dc_alternate2, {-3, 0, 0}, {0, 1, 1}},    // (-d1-d2)/2, (-d2-d0)/2, (-d0-d1)/2
        {dc_alternate2, {-1, 0, 0}, {0, 0, 0}},    // truncated toward zero
        {dc_alternate2, {-5, 1, 0}, {0, 2, 2}},
        {dc_alternate, {INT32_MIN, 0, 0}, {0, INT32_MIN, 0}},  // wraps instead of overflowing
        {dc_alternate2, {INT32_MIN, INT32_MIN, 5}, {1073741821, 1073741821, 0}},
    };
    // Traced wrap: −INT32_MIN stays INT32_MIN, and minus 5 wraps to 2147483643, which halves to
    // 1073741821.
    WaveModel m = waveModels[0];
    for (const auto& c : cases) {
        std::vector<int> d = c.in;
        c.rule(m, d.data());
        EXPECT_EQ(d, c.out) << d[0] << " " << d[1] << " " << d[2];
    }

    Wave w;
    std::vector<int> d{1, 0, -1};
    w.updateDir(d.data());  // waveRGB: rotates the components
    EXPECT_EQ(d, (std::vector<int>{0, -1, 1}));
    // ff acts as -1 here, so (3,4,5) gives (2·3, −4, 3+4+5).
    w.init("matrix=2,0,0,0,ff,0,1,1,1", 1);
    d = {3, 4, 5};
    w.updateDir(d.data());
    EXPECT_EQ(d, (std::vector<int>{6, -4, 12}));
    w.init("revR dirChange=0", 1);
    d = {1, 0, 0};
    w.updateDir(d.data());
    EXPECT_EQ(d, (std::vector<int>{-1, 0, 0}));
}

// overflow(i, d, v) is true when v + d leaves [minV[i], maxV[i]]. For example, 0x11 − 1 lands on
// the floor 0x10 and is allowed, and the INT32 extremes count as leaving, not wrapping.
TEST(WaveBounds, OverflowComparesTheNextValueWithTheBox) {
    Wave w;
    w.init("minV=101010 maxV=f0f0f0", 1);
    struct Case {
        int i, d;
        unsigned char v;
        bool over;
    };
    const Case cases[] = {{0, 1, 0xF0, true},  {0, 0, 0xF0, false}, {1, -1, 0x10, true}, {2, -1, 0x11, false},
                          {0, INT32_MAX, 255, true}, {1, INT32_MIN, 0, true}};
    for (const auto& c : cases) EXPECT_EQ(w.overflow(c.i, c.d, c.v), c.over) << c.i << " " << c.d << " " << int(c.v);
    // The three-component form is true when any component leaves the box, here blue stepping past
    // 0xF0.
    const int d[3] = {0, 0, 1};
    const unsigned char inside[3] = {0x20, 0x20, 0x20}, top[3] = {0x20, 0x20, 0xF0};
    EXPECT_FALSE(w.overflow(d, inside));
    EXPECT_TRUE(w.overflow(d, top));
}

}  // namespace
}  // namespace glint
