// The glint tool end to end, on simulated bars preloaded under the real hidapi.
#include "process.h"
#include "sequence-text.h"
#include "temp-dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using glint::test::colourText;
using glint::test::multipleFile;
using glint::test::simpleFile;
using glint::test::slotLine;

// How one run of the tool ended and what it printed.
struct Result {
    int status;
    std::string out;
    std::string err;
};

constexpr const char* kBars = "sim-b=0000000B,sim-a=0000000A,sim-c=DEADBEEF";

class ToolTest : public ::testing::Test {
protected:
    std::vector<std::string> environment(const std::string& bars) const {
        return {"LD_PRELOAD=" GLINT_SIM_LIB, "GLINT_SIM_BARS=" + bars, "GLINT_SIM_STATE=" + dir.path("state"),
                "GLINT_SIM_TRACE=" + dir.path("trace")};
    }

    Result glint(const std::vector<std::string>& args, const std::string& bars = kBars) const {
        std::vector<std::string> argv = {GLINT_BIN_DIR "/glint"};
        argv.insert(argv.end(), args.begin(), args.end());
        glint::test::Process tool(argv, environment(bars));
        const int status = tool.wait(std::chrono::seconds(60)).value_or(-1);
        return {status, tool.out(), tool.err()};
    }

    std::string file(const std::string& name, const std::vector<std::string>& lines) const {
        glint::test::writeFile(dir.path(name), glint::test::joined(lines));
        return dir.path(name);
    }

    // The reports written to the bar with `serial` since the trace began, as 64 hex digits each.
    std::vector<std::string> traced(const std::string& serial) const {
        std::vector<std::string> reports;
        std::istringstream lines(glint::test::readFile(dir.path("trace")));
        std::string who, hex;
        while (lines >> who >> hex) {
            if (who == serial)
                reports.push_back(hex);
        }
        return reports;
    }

    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line + "\n");
        return lines;
    }

    void SetUp() override { ASSERT_EQ(mkdir(dir.path("state").c_str(), 0700), 0); }

    glint::test::TempDir dir;
};

TEST_F(ToolTest, ListsBarsInPathOrderAndSelectsBySerialOrIndex) {
    ASSERT_EQ(glint({"-d", "0000000b", "name", "Hall way"}).status, 0);
    ASSERT_EQ(glint({"-d", "0", "name", "First"}).status, 0);
    const auto listed = glint({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "0000000A\tFirst\tsim-a\n0000000B\tHall way\tsim-b\nDEADBEEF\t\tsim-c\n");
}

TEST_F(ToolTest, SetsUpBarsAndShowsTheirInformation) {
    ASSERT_EQ(glint({"-d", "2", "brightness", "42"}).status, 0);
    ASSERT_EQ(glint({"color", "f00", "200"}).status, 0);
    ASSERT_EQ(glint({"-d", "0", "-d", "1", "stop"}).status, 0);
    ASSERT_EQ(glint({"-d", "1", "start"}).status, 0);
    const auto info = glint({"-d", "DEADBEEF", "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    const std::string red = "FF0000 FF0000 FF0000 FF0000 FF0000 FF0000 FF0000 FF0000";
    EXPECT_EQ(info.out, "Name: \r\nSerial: DEADBEEF\r\nSaved Brightness: 42%\r\nShowing: " + red + "\r\n");
    const auto a = traced("0000000A");
    const auto b = traced("0000000B");
    std::string redReport = "00";
    for (int led = 0; led < 8; ++led)
        redReport += "ff0000";
    redReport += "c8" + std::string(12, '0');
    EXPECT_NE(std::find(a.begin(), a.end(), redReport), a.end());
    EXPECT_NE(std::find(a.begin(), a.end(), "03" + std::string(62, '0')), a.end());
    EXPECT_NE(std::find(b.begin(), b.end(), "02" + std::string(62, '0')), b.end());
}

TEST_F(ToolTest, UploadThenDownloadRoundTrips) {
    const std::vector<std::string> slots = {slotLine(0, '1', '2', {colourText(1)}), slotLine(1, 'A', 'F', {colourText(7)}),
                                            slotLine(2, '0', '3', {colourText(11)})};
    const auto source = simpleFile(3, slots);
    ASSERT_EQ(glint({"-d", "1", "upload", file("in.seq", source)}).status, 0);
    const auto down = glint({"-d", "0000000B", "download", dir.path("out.seq")});
    ASSERT_EQ(down.status, 0) << down.err;
    const auto lines = linesOf(glint::test::readFile(dir.path("out.seq")));
    ASSERT_EQ(lines.size(), 80u);
    for (size_t i = 1; i < source.size() - 1; ++i)
        EXPECT_EQ(lines[i], source[i]);
    EXPECT_EQ(lines[6], "slot 03 0 0 - " + std::string(24, '0') + "\r\n");
    EXPECT_EQ(lines[79], "\r\n");
}

TEST_F(ToolTest, UploadsAMultipleFileOnMoreBarsThanItIsWrittenFor) {
    const std::string one = colourText(2), two = colourText(9);
    const auto source = multipleFile(2, 1, 1, {slotLine(0, '1', '1', {one, two})});
    const auto up = glint({"upload", file("two.seq", source), "--all"});
    EXPECT_EQ(up.status, 0);
    EXPECT_EQ(up.err,
              "Notice: This sequence is only written for 2 GlintSticks, you have 3 selected.\r\n"
              "        The remaining devices will be treated as repeats.\r\n");
    const std::vector<std::string> expected = {one, two, one};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("bar " + std::to_string(i));
        ASSERT_EQ(glint({"-d", std::to_string(i), "download", dir.path("out.seq"), "--all"}).status, 0);
        EXPECT_EQ(linesOf(glint::test::readFile(dir.path("out.seq")))[3], "slot 00 1 1 - " + expected[i] + "\r\n");
    }
}

TEST_F(ToolTest, StreamsAndFadesUntilInterrupted) {
    const auto source = simpleFile(2, {slotLine(0, '1', '1', {colourText(3)}), slotLine(1, '1', '1', {colourText(4)})});
    glint::test::Process stream({GLINT_BIN_DIR "/glint", "stream", file("s.seq", source), "--brightness", "7"},
                                environment(kBars));
    // Waits for frames on every bar; a stream that never plays ends the test at its allowance.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto playing = [&] {
        for (const char* serial : {"0000000A", "0000000B", "DEADBEEF"})
            if (traced(serial).size() < 12)
                return false;
        return true;
    };
    while (!playing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream.signal(SIGINT);
    EXPECT_EQ(stream.wait(std::chrono::seconds(60)), std::optional<int>(0)) << stream.err();
    EXPECT_EQ(stream.err(),
              "Notice: This sequence is only written for 1 GlintSticks, you have 3 selected.\r\n"
              "        The remaining devices will be treated as repeats.\r\n");
    EXPECT_GE(traced("0000000B").size(), 12u);
    for (const std::string& report : traced("0000000A")) {
        if (report.compare(0, 2, "00") == 0) {
            EXPECT_EQ(report.substr(50, 2), "07");
        }
    }

    const auto faded = glint({"-d", "1", "fade", "00f", "1", "--brightness", "9"});
    EXPECT_EQ(faded.status, 0) << faded.err;
    const auto info = glint({"-d", "1", "info"});
    EXPECT_NE(info.out.find("Showing: 0000FF 0000FF"), std::string::npos) << info.out;
}

TEST_F(ToolTest, ErrorsEndWithAMessageAndAStatus) {
    const std::string good = file("good.seq", simpleFile(1, {slotLine(0, '1', '1', {colourText(0)})}));
    auto unknown = simpleFile(1, {slotLine(0, '1', '1', {colourText(0)})});
    unknown[1] = "Version: Odd Sequence Format\r\n";
    const std::string odd = file("odd.seq", unknown);
    struct Case {
        std::vector<std::string> args;
        std::string bars;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-d", "0000000C", "info"}, kBars, 1, "no attached bar matches '0000000C'"},
        {{"-d", "3", "info"}, kBars, 1, "no attached bar matches '3'"},
        {{"-d", "kitchen", "start"}, kBars, 1, "no attached bar matches 'kitchen'"},
        {{"info"}, "0", 1, "no bar is attached"},
        {{"upload", dir.path("absent.seq")}, kBars, 1, "cannot read " + dir.path("absent.seq")},
        {{"stream", dir.path("absent.seq")}, kBars, 1, "cannot read " + dir.path("absent.seq")},
        {{"upload", odd}, kBars, 1, "Unknown file format."},
        {{"stream", odd}, kBars, 1, "Unknown file format."},
        {{"-d", "0", "download", dir.path("no/such/dir.seq")}, kBars, 1, "cannot write"},
        {{"download", dir.path("x.seq")}, kBars, 2, "exactly one bar"},
        {{"brightness", "0"}, kBars, 2, "PERCENT must be"},
        {{"brightness", "ten"}, kBars, 2, "PERCENT must be"},
        {{"color", "red"}, kBars, 2, "is not a colour"},
        {{"color", "fff", "256"}, kBars, 2, "BRIGHTNESS must be"},
        {{"fade", "fff", "10"}, kBars, 2, "is not a fade code"},
        {{"stream", good, "--brightness"}, kBars, 2, "--brightness needs a value"},
        {{"upload", good, "--fast"}, kBars, 2, "unknown option '--fast'"},
        {{"info", "now"}, kBars, 2, "wrong number of arguments"},
        {{"frobnicate"}, kBars, 2, "unknown command 'frobnicate'"},
        {{"-d"}, kBars, 2, "-d needs a bar"},
        {{}, kBars, 2, "no command given"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        glint::test::writeFile(dir.path("trace"), "");
        const auto result = glint(c.args, c.bars);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        // Nothing but the serial query reaches a bar when the command fails.
        for (const char* serial : {"0000000A", "0000000B", "DEADBEEF"}) {
            for (const std::string& report : traced(serial))
                EXPECT_EQ(report.substr(0, 2), "0a");
        }
    }
}

TEST_F(ToolTest, HelpAndVersion) {
    const auto help = glint({"upload", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("glint -d BAR download FILE [--all]"), std::string::npos);
    const auto version = glint({"version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("glint v0.2.3"), std::string::npos);
}

}  // namespace
