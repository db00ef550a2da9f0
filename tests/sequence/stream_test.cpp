// Holds, fades and the streams that end (no file, unknown format, no slots), on simulated bars
// linked into the test. Streams that play for ever run in stream-runner (stream_play_test.cpp).
#include <glint/glint-lib.h>
#include <glint-hidsim.h>

#include "glint-lib/stream-plan.h"
#include "glint-lib/time-codes.h"
#include "sequence-text.h"
#include "temp-dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using glint::test::joined;
using glint::test::simpleFile;
using glint::test::slotLine;

// The colour reports (code 0) a bar received: the 24 colour bytes and the brightness byte.
struct Frame {
    // Bytes 1 to 24 of the report, copied in order.
    std::vector<uint8_t> colour;
    // Byte 25 of the same report.
    int brightness;
};

// Takes the bar's reports in the order the simulator received them and keeps only those whose
// first byte is 0, so a test sees only the colour frames a fade or stream wrote.
std::vector<Frame> framesSent(const std::string& path) {
    std::vector<Frame> frames;
    for (const auto& report : glint::sim::received(path)) {
        if (report[0] == 0)
            frames.push_back({std::vector<uint8_t>(report.begin() + 1, report.begin() + 25), report[25]});
    }
    return frames;
}

// The bar's documented hold and fade tables, one row per code; a letter is the same code in either case.
TEST(TimeCodes, HoldAndFadeTables) {
    // holdMs is what glint::holdMs must return for the code; frames and pauseMs are what
    // glint::fadePace must return.
    struct Row {
        char code;
        unsigned holdMs;
        unsigned frames;
        unsigned pauseMs;
    };
    // Codes 0 to 4 fade with no pauses; from 5 on, every fade takes the full 255 frames and only
    // the pause grows, e.g. '5' holds 2500 ms and waits 3 ms after each of its 255 frames.
    const Row rows[] = {
        {'0', 0, 1, 0},          {'1', 100, 10, 0},       {'2', 250, 30, 0},        {'3', 500, 61, 0},
        {'4', 1000, 122, 0},     {'5', 2500, 255, 3},     {'6', 5000, 255, 11},     {'7', 19000, 255, 28},
        {'8', 15000, 255, 50},   {'9', 50000, 255, 110},  {'a', 60000, 255, 225},   {'b', 150000, 255, 580},
        {'c', 500000, 255, 1200}, {'d', 600000, 255, 2400}, {'e', 90000, 255, 3600}, {'f', 1800000, 255, 7200},
    };
    for (const Row& row : rows) {
        // Each code is checked as written and in upper case; std::toupper leaves digits as they
        // are, so a digit row is simply checked twice.
        for (const char spelling : {row.code, static_cast<char>(std::toupper(row.code))}) {
            const std::string code(1, spelling);
            SCOPED_TRACE("code '" + code + "'");
            EXPECT_EQ(glint::holdMs(code.c_str()), row.holdMs);
            EXPECT_EQ(glint::fadePace(code.c_str()).frames, row.frames);
            EXPECT_EQ(glint::fadePace(code.c_str()).pauseMs, row.pauseMs);
        }
    }
    // No code: no hold, 255 frames without pauses.
    for (const char* text : {"g", "G", "`", "/", ":", "@", "10", "00", "", " ", static_cast<const char*>(nullptr)}) {
        // A null pointer gets its own label, because appending it to a std::string would be
        // undefined.
        SCOPED_TRACE(text ? std::string("text '") + text + "'" : "null text");
        // Two characters ("10", "00"), characters just outside the digit and letter ranges, blank,
        // empty and null all count as no code.
        EXPECT_EQ(glint::holdMs(text), 0u);
        EXPECT_EQ(glint::fadePace(text).frames, 255u);
        EXPECT_EQ(glint::fadePace(text).pauseMs, 0u);
    }
}

// Only a lower bound is checked, because a sleep can overrun but must never end early.
TEST(TimeCodes, HoldWaitsAtLeastItsTime) {
    const auto before = std::chrono::steady_clock::now();
    hold("2");
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
}

class StreamTest : public ::testing::Test {
protected:
    // Resets the simulator and then opens sim-0 and sim-1; a fatal assertion in SetUp stops the
    // test before its body runs.
    void SetUp() override {
        glint::sim::reset("2");
        for (int i = 0; i < 2; ++i) {
            _handles.push_back(hid_open_path(("sim-" + std::to_string(i)).c_str()));
            ASSERT_NE(_handles.back(), nullptr);
        }
    }
    // Handles are closed first and the live thread count is then checked, so every test must let
    // any stream it started finish before it ends.
    void TearDown() override {
        for (hid_device* handle : _handles)
            hid_close(handle);
        EXPECT_EQ(running_threads.load(), 0);
    }

    // Index i maps to the bar opened as "sim-i" in SetUp.
    hid_device* bar(int i) const { return _handles[static_cast<size_t>(i)]; }

    // Sets the colour the bar shows; every LED and channel gets `value`.
    static void showing(uint8_t value) {
        // Only sim-0 is changed: its state is read back, every colour byte is set and the state is
        // written again.
        auto state = glint::sim::state("sim-0");
        state.colors.fill(value);
        glint::sim::setState("sim-0", state);
        // Clearing the received reports means the framesSent call that follows a fade sees only
        // that fade's frames.
        glint::sim::clearReceived("sim-0");
    }

    glint::test::TempDir dir;

private:
    std::vector<hid_device*> _handles;
};

// Code 1 takes 10 frames, and frame k shows from + (to - from) * k / 10 truncated: going up, frame
// 3 is 76.5, shown as 76; going down, frame 1 is 255 - 25.5 = 229.5, shown as 229.
TEST_F(StreamTest, FadeCode1StepsOneTenthOfTheWayInEitherDirection) {
    struct Way {
        uint8_t from;
        const char* to;
        std::vector<int> values;
    };
    const std::vector<Way> ways = {
        {0, "fff", {25, 51, 76, 102, 127, 153, 178, 204, 229, 255}},
        {255, "000", {229, 204, 178, 153, 127, 102, 76, 51, 25, 0}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.to);
        showing(way.from);
        // The brightness passed to fade, 60, must appear in every frame.
        fade(bar(0), way.to, "1", 60);
        const auto frames = framesSent("sim-0");
        // This is a fatal assertion, so the loop below never indexes past the frames that were
        // actually sent.
        ASSERT_EQ(frames.size(), way.values.size());
        for (size_t x = 0; x < frames.size(); ++x) {
            EXPECT_EQ(frames[x].colour, std::vector<uint8_t>(24, static_cast<uint8_t>(way.values[x]))) << "frame " << x;
            EXPECT_EQ(frames[x].brightness, 60);
        }
    }
}

TEST_F(StreamTest, FadeFrameCounts) {
    // The colour text "123456" gives the bytes 12 34 56 for each of the 8 LEDs.
    const std::vector<uint8_t> target = {0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56,
                                         0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56};
    // The frame counts agree with the table test: '0' takes 1 frame, '4' takes 122, and an unknown
    // letter or empty text takes 255.
    const std::vector<std::pair<const char*, size_t>> codes = {{"0", 1}, {"4", 122}, {"q", 255}, {"", 255}};
    for (const auto& [code, count] : codes) {
        SCOPED_TRACE(std::string("code '") + code + "'");
        showing(0xEE);
        fade(bar(0), "123456", code, 9);
        const auto frames = framesSent("sim-0");
        ASSERT_EQ(frames.size(), count);
        EXPECT_EQ(frames.back().colour, target);
        // Because the fade starts from 0xEE, its first frame differs from the target; with a
        // single frame, the first frame is the target itself.
        if (count > 1) {
            EXPECT_NE(frames.front().colour, target);
        }
    }
}

// Because the bar's colour cannot be read, the fade starts at 0 rather than 0xEE, so its first
// code-1 frame is 255 / 10 = 25.5, shown as 25.
TEST_F(StreamTest, FadeFromABarThatFailsReadsStartsFromBlack) {
    showing(0xEE);
    glint::sim::setFault("sim-0", glint::sim::Fault::ReadFails);
    fade(bar(0), "fff", "1", 1);
    glint::sim::setFault("sim-0", glint::sim::Fault::None);
    const auto frames = framesSent("sim-0");
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames.front().colour, std::vector<uint8_t>(24, 25));
}

TEST_F(StreamTest, StreamsThatEndWithdrawAndPlayNothing) {
    auto unknown = simpleFile(1, {slotLine(0, '0', '0', {std::string(24, 'F')})});
    // This is the version line of the "no count line" case, but it ends in a bare line feed, and
    // the stream reports it as an unknown format.
    unknown[1] = "Version: Simple Sequence Format\n";
    struct Case {
        const char* name;
        std::string file;  // empty: the file is not there
        std::string out;
        std::string err;
    };
    // One path serves every case; the missing-file case comes first, while the directory is still
    // empty, and each later case writes the file and removes it afterwards.
    const std::string missing = dir.path("missing.seq");
    const std::vector<Case> cases = {
        {"missing file", "", missing + " did not open.\r\n", ""},
        {"unknown format", joined(unknown), "", "Unknown file format.\r\n"},
        {"only a title line", "GlintStick LED-8 Sequence\r\n", "", "Unknown file format.\r\n"},
        {"no slots", joined(simpleFile(0, {slotLine(0, '0', '0', {std::string(24, 'F')})})), "", ""},
        {"no count line", "GlintStick LED-8 Sequence\r\nVersion: Simple Sequence Format\r\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.empty())
            glint::test::writeFile(missing, c.file);
        glint::sim::clearReceived("sim-0");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Plays as stream 0 of 1; here streamData must return on its own, having sent no frame.
        streamData(bar(0), missing.c_str(), 50, 0, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_TRUE(framesSent("sim-0").empty());
        // A stream that ends this way must have no thread still counted when streamData returns.
        EXPECT_EQ(running_threads.load(), 0);
        std::remove(missing.c_str());
    }
}

// The plan that lets a caller play a bounded stream: code F holds 30 minutes and pauses 7.2 s
// after each of its 255 frames, so only skipped waits let this return at once.
TEST_F(StreamTest, PlannedStreamPlaysIntroOnceThenItsPassesWithoutWaiting) {
    using glint::test::colourText;
    const std::string file = dir.path("planned.seq");
    glint::test::writeFile(file, joined(glint::test::multipleFile(1, 2, 3, {slotLine(1, 'F', '0', {colourText(1)}),
                                                                            slotLine(2, 'F', 'F', {colourText(2)}),
                                                                            slotLine(3, 'F', '0', {colourText(3)})})));
    glint::sim::clearReceived("sim-0");
    const auto before = std::chrono::steady_clock::now();
    glint::streamPlanned(bar(0), file.c_str(), 70, 0, 1, glint::StreamPlan{2, false});
    // Without the plan, the pauses of one code-F fade alone would take 255 × 7.2 s = 1836 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(running_threads.load(), 0);
    // Intro slot 0 fades in with code 0 (slot 2's), slot 1 with code 0, slot 2 with code F.
    const auto frames = framesSent("sim-0");
    // One intro frame, then two passes of 1 + 255 frames each: 1 + 2 × 256 = 513. Frames 2 to 256
    // are the first code-F fade, which ends on block(3).
    ASSERT_EQ(frames.size(), 1u + 2 * (1 + 255));
    // The caller owns makeColor's buffer; the first 24 bytes are copied out before the buffer is
    // released with std::free.
    const auto block = [](int first) {
        unsigned char* bytes = makeColor(colourText(first).c_str(), true);
        std::vector<uint8_t> colour(bytes, bytes + 24);
        std::free(bytes);
        return colour;
    };
    EXPECT_EQ(frames[0].colour, block(1));
    EXPECT_EQ(frames[1].colour, block(2));
    EXPECT_EQ(frames[256].colour, block(3));
    EXPECT_EQ(frames[257].colour, block(2)) << "the second pass starts at the loop start again";
    EXPECT_EQ(frames.back().colour, block(3));
}

}  // namespace
