// Streams that play for ever, run in stream-runner on simulated bars; the order of the colour
// reports comes from the simulator's trace, which records every report in the order written.
#include "process.h"
#include "sequence-text.h"
#include "temp-dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using glint::test::multipleFile;
using glint::test::simpleFile;
using glint::test::slotLine;

// One colour report in the trace: the bar's serial and the value of its first colour byte
// (every file here shows one value on all channels, so the first byte names the colour).
struct Frame {
    std::string serial;
    int value;
    bool uniform;
};

std::vector<Frame> tracedFrames(const std::string& trace) {
    std::vector<Frame> frames;
    std::istringstream lines(trace);
    std::string serial, hex;
    while (lines >> serial >> hex) {
        if (hex.size() != 64 || hex.compare(0, 2, "00") != 0)
            continue;
        const std::string colour = hex.substr(2, 48);
        bool same = true;
        for (size_t i = 0; i < 48; i += 2)
            same = same && colour.compare(i, 2, colour, 0, 2) == 0;
        frames.push_back({serial, std::stoi(colour.substr(0, 2), nullptr, 16), same});
    }
    return frames;
}

std::string uniform(char digit) { return std::string(24, digit); }

class StreamPlayTest : public ::testing::Test {
protected:
    // Runs the streams until `watch` has `frames` colour reports; the frames of the trace.
    std::vector<Frame> play(const std::string& bars, const std::string& watch, int frames,
                            const std::vector<std::pair<std::string, std::vector<std::string>>>& streams,
                            std::string* out = nullptr) {
        std::vector<std::string> argv = {STREAM_RUNNER, watch, std::to_string(frames), std::to_string(streams.size())};
        for (size_t i = 0; i < streams.size(); ++i) {
            const std::string file = dir.path("stream" + std::to_string(i) + ".seq");
            if (!streams[i].second.empty())
                glint::test::writeFile(file, glint::test::joined(streams[i].second));
            argv.push_back(streams[i].first);
            argv.push_back(streams[i].second.empty() ? dir.path("missing.seq") : file);
        }
        glint::test::Process runner(argv, {"GLINT_SIM_BARS=" + bars, "GLINT_SIM_TRACE=" + dir.path("trace")});
        EXPECT_EQ(runner.wait(std::chrono::seconds(90)), std::optional<int>(0)) << runner.err();
        if (out)
            *out = runner.out();
        return tracedFrames(glint::test::readFile(dir.path("trace")));
    }

    glint::test::TempDir dir;
};

// Consecutive frames grouped up to each one that shows one of `targets`: (target, frames it took).
std::vector<std::pair<int, int>> fadeGroups(const std::vector<Frame>& frames, const std::vector<int>& targets) {
    std::vector<std::pair<int, int>> groups;
    int count = 0;
    for (const Frame& frame : frames) {
        ++count;
        if (frame.uniform && std::find(targets.begin(), targets.end(), frame.value) != targets.end()) {
            groups.emplace_back(frame.value, count);
            count = 0;
        }
    }
    return groups;
}

// No frame on the way of these fades happens to equal one of the three targets.
TEST_F(StreamPlayTest, EachSlotIsFadedIntoWithTheCodeOfTheLineBefore) {
    const auto file = simpleFile(3, {slotLine(0, '0', '0', {uniform('F')}), slotLine(1, '0', '1', {uniform('0')}),
                                     slotLine(2, '0', '3', {uniform('8')})});
    const auto frames = play("sim-0=0000000A", "sim-0", 3 * 72, {{"sim-0", file}});
    const std::vector<std::pair<int, int>> pass = {{0xFF, 61}, {0x00, 1}, {0x88, 10}};
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), pass.begin(), pass.end());
    auto groups = fadeGroups(frames, {0xFF, 0x00, 0x88});
    ASSERT_GE(groups.size(), expected.size());
    groups.resize(expected.size());
    EXPECT_EQ(groups, expected);
}

TEST_F(StreamPlayTest, TheIntroPlaysOnceThenTheLoopRepeats) {
    std::vector<std::string> slots;
    for (int s = 0; s < 5; ++s)
        slots.push_back(slotLine(s, '0', '0', {uniform(static_cast<char>('1' + s))}));
    const auto frames = play("sim-0=0000000A", "sim-0", 11, {{"sim-0", multipleFile(1, 3, 5, slots)}});
    std::vector<int> values;
    for (size_t i = 0; i < 11 && i < frames.size(); ++i)
        values.push_back(frames[i].value);
    EXPECT_EQ(values, (std::vector<int>{0x11, 0x22, 0x33, 0x44, 0x55, 0x33, 0x44, 0x55, 0x33, 0x44, 0x55}));
}

// Bar A holds each of its slots 250 ms, bar B 100 ms: on its own B would play 2.5 passes to each
// of A's. Kept in step, B starts a pass only when A is between passes.
TEST_F(StreamPlayTest, TwoStreamsStartEveryPassTogether) {
    const auto slow = simpleFile(3, {slotLine(0, '2', '0', {uniform('1')}), slotLine(1, '2', '0', {uniform('2')}),
                                     slotLine(2, '2', '0', {uniform('3')})});
    const auto fast = simpleFile(3, {slotLine(0, '1', '0', {uniform('4')}), slotLine(1, '1', '0', {uniform('5')}),
                                     slotLine(2, '1', '0', {uniform('6')})});
    const auto frames =
        play("sim-0=0000000A,sim-1=0000000B", "sim-0", 10, {{"sim-0", slow}, {"sim-1", fast}});
    int slowPasses = 0;
    int fastPasses = 0;
    for (const Frame& frame : frames) {
        slowPasses += frame.serial == "0000000A" && frame.value == 0x11;
        fastPasses += frame.serial == "0000000B" && frame.value == 0x44;
        ASSERT_LE(fastPasses, slowPasses + 1) << "the fast stream ran ahead";
    }
    EXPECT_GE(slowPasses, 4);
    EXPECT_GE(fastPasses, 2);
}

TEST_F(StreamPlayTest, AStreamWithoutItsFileWithdrawsAndTheOtherPlays) {
    const auto file = simpleFile(2, {slotLine(0, '0', '0', {uniform('1')}), slotLine(1, '0', '0', {uniform('2')})});
    std::string out;
    const auto frames = play("sim-0=0000000A,sim-1=0000000B", "sim-1", 5, {{"sim-0", {}}, {"sim-1", file}}, &out);
    EXPECT_EQ(out, dir.path("missing.seq") + " did not open.\r\n");
    ASSERT_GE(frames.size(), 5u);
    for (const Frame& frame : frames)
        EXPECT_EQ(frame.serial, "0000000B");
}

}  // namespace
