// Unchanged programs built against the installed hidapi, run with the simulator preloaded.
#include "sim_fixture.h"

#include <boost/algorithm/string.hpp>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace glint::sim::test {
namespace {

// One output line of the probe: path, serial and reply, where reply is 64 hex digits or "none".
struct Line {
    std::string path, serial, reply;
};

// Runs the probe with `environment` (NAME=value words) and the reports to send; returns its lines.
std::vector<Line> probe(const std::string& environment, const std::string& reports) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // GLINT_SIM_LIB and SIM_PROBE are string literals joined at compile time; the environment and
    // report words go in unquoted, so the shell splits them into separate arguments.
    const std::string command = "env " + std::string(asan ? "ASAN_OPTIONS=" + std::string(asan) + " " : "") +
                                "LD_PRELOAD=" GLINT_SIM_LIB " " + environment + " " SIM_PROBE " " + reports;
    std::FILE* out = popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr);
    std::vector<Line> lines;
    char buffer[256];
    while (out && std::fgets(buffer, sizeof buffer, out)) {
        std::istringstream fields(buffer);
        Line line;
        // Each line splits on whitespace into its three fields.
        fields >> line.path >> line.serial >> line.reply;
        lines.push_back(line);
    }
    // The probe must exit with 0, which it does only when every listed bar opened.
    EXPECT_EQ(out ? pclose(out) : -1, 0) << command;
    return lines;
}

TEST(Preload, ThreeBarsGiveThreeDistinctSerials) {
    const auto lines = probe("GLINT_SIM_BARS=3", "0a");
    ASSERT_EQ(lines.size(), 3u);
    std::set<std::string> serials;
    for (const Line& line : lines) {
        ASSERT_EQ(line.reply.size(), 64u) << line.reply;
        // Hex characters 2 to 9 are reply bytes 1 to 4; reversing those byte pairs and
        // upper-casing them must give back the listed serial.
        const std::string fromReply = line.reply.substr(8, 2) + line.reply.substr(6, 2) + line.reply.substr(4, 2) +
                                      line.reply.substr(2, 2);
        EXPECT_EQ(boost::algorithm::to_upper_copy(fromReply), line.serial);
        serials.insert(line.serial);
    }
    EXPECT_EQ(serials.size(), 3u);
}

TEST(Preload, NoBarsWithoutTheVariable) { EXPECT_TRUE(probe("GLINT_SIM_BARS=", "0a").empty()); }

TEST(Preload, BarsFileWinsAndSilentBarsAndLateRepliesFromTheEnvironment) {
    ScratchDir dir;
    const std::string file = dir.path() + "/bars";
    {
        std::ofstream(file) << "p=00000001,q=0000000A\n";
    }
    // The bars file overrides GLINT_SIM_BARS=3, leaving only p and q; the lower-case silent serial
    // matches q, and the 200 ms delay stays within the probe's one-second read, so p answers 0x64
    // (brightness 100).
    const auto lines = probe("GLINT_SIM_BARS=3 GLINT_SIM_BARS_FILE=" + file +
                                 " GLINT_SIM_SILENT=0000000a GLINT_SIM_REPLY_DELAY_US=200000",
                             "0c");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].path, "p");
    EXPECT_EQ(lines[0].reply.substr(0, 4), "0c64") << "a late reply still comes within the probe's second";
    EXPECT_EQ(lines[1].path, "q");
    EXPECT_EQ(lines[1].reply, "none");
}

TEST(Preload, StateAndTraceSharedBetweenProcesses) {
    ScratchDir dir;
    const std::string env = "GLINT_SIM_BARS=b=0000BEEF,a=00000001 GLINT_SIM_STATE=" + dir.path() +
                            " GLINT_SIM_TRACE=" + dir.path() + "/trace";
    // The first process sets brightness 0x2a and the name "hi" on both bars; the second, sharing
    // the state directory, reads them back.
    probe(env, "0b2a 08686900");
    const auto lines = probe(env, "0c 09");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].path, "b") << "listed in the order of the variable";
    for (int bar = 0; bar < 2; ++bar) {
        EXPECT_EQ(lines[2 * bar].reply.substr(0, 4), "0c2a");
        EXPECT_EQ(lines[2 * bar + 1].reply.substr(0, 8), "09686900");
    }
    std::FILE* trace = std::fopen((dir.path() + "/trace").c_str(), "r");
    ASSERT_NE(trace, nullptr);
    std::vector<std::string> traced;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, trace)) traced.push_back(buffer);
    std::fclose(trace);
    // Both processes append to one trace: 2 reports × 2 bars × 2 runs make 8 lines, the first from
    // bar b's brightness write and the last from bar a's name query.
    ASSERT_EQ(traced.size(), 8u);
    EXPECT_EQ(traced[0], "0000BEEF 0b2a" + std::string(60, '0') + "\n");
    EXPECT_EQ(traced[7], "00000001 09" + std::string(62, '0') + "\n");
}

}  // namespace
}  // namespace glint::sim::test
