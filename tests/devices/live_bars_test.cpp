// Bars that are slow, silent, unplugged or plugged in while the server runs, and what each bar shows,
// end to end on simulated bars.
#include "sim_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace glint::test;

namespace {

using Ms = std::chrono::milliseconds;

const std::string black(48, '0');

// The last colour report each bar received, as 48 colour digits, from the simulator's trace.
std::map<std::string, std::string> lastColours(const std::vector<std::string>& trace)
{
    std::map<std::string, std::string> last;
    for (const auto& line : trace) {
        const auto space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, 2, "00") == 0)
            last[line.substr(0, space)] = line.substr(space + 3, 48);
    }
    return last;
}

// Replaces the bar list file whole, so that no enumeration reads half a list.
void writeBars(const TempFile& file, const std::string& list)
{
    TempFile next(list);
    ASSERT_EQ(std::rename(next.path().c_str(), file.path().c_str()), 0);
}

TEST(LiveBars, ASilentBarCostsOtherConnectionsNothing)
{
    // Path order puts the silent bar first; its serial request goes unanswered, so it is registered as 00000000.
    SimServer bars("b0=0000000A,b1=0000000B,b2=0000000C,b3=0000000D,b4=0000000E", {"GLINT_SIM_SILENT=0000000A"});
    ASSERT_EQ(bars.devices()[0], "00000000");
    LineClient other(bars.server.port);

    // The widget's first push waits on the silent bar for its whole reply bound; meanwhile another connection
    // is served, and the widget's own connection answers only after its exchanges.
    bars.client.send("wcreate d Digit 0 0 0 0 0\ndevices\n");
    EXPECT_EQ(other.ask("devices").size(), 5u);
    EXPECT_THROW(bars.client.readLine(Ms(10)), std::runtime_error)
        << "the other connection was served while this one waited for its bars";
    EXPECT_EQ(bars.client.readReply().size(), 5u);

    bars.client.send("wanim d Wave 100 \n");
    ASSERT_TRUE(bars.server.process.waitErr("bar 00000000 left\n", Ms(20000))) << bars.server.process.err();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(other.ask("devices").size(), 5u);
    const std::size_t before = occurrences(bars.trace.read(), "0000000B 00");
    std::this_thread::sleep_for(Ms(300));
    EXPECT_GT(occurrences(bars.trace.read(), "0000000B 00"), before) << "the wave goes on on the other bars";
    bars.client.ask("wstop d\ndevices");
    EXPECT_EQ(occurrences(bars.server.process.err(), "left"), 1u) << "reported once";
    const auto shown = bars.client.ask("shown");
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].substr(0, 15), "00000000 gone 0");
    EXPECT_EQ(shown[1].substr(0, 17), "0000000B present ");
}

TEST(LiveBars, UnpluggedBarsLeaveComeBackAndNewOnesAreAppended)
{
    TempFile list("p1=00000001,p2=00000002,p3=00000003");
    SimServer bars("", {"GLINT_SIM_BARS_FILE=" + list.path()}, {"-n", "--rescan-interval", "0"});
    ASSERT_EQ(bars.devices(), (std::vector<std::string>{"00000001", "00000002", "00000003"}));
    bars.run("wcreate u Unary 0 2 0 7");
    bars.run("wset u 12");

    writeBars(list, "p1=00000001,p3=00000003");
    Outcome rescan = bars.run("rescan");
    EXPECT_EQ(rescan.err, "bar 00000002 left\n");
    EXPECT_TRUE(bars.run("wset u 20").reports.size() == 2u) << "frames for the gone bar are dropped";
    EXPECT_TRUE(bars.run("color f00 255 00000002").reports.empty());

    writeBars(list, "p1=00000001,p2=00000002,p3=00000003,p0=00000004");
    rescan = bars.run("rescan");
    EXPECT_NE(rescan.err.find("bar 00000004 arrived at position 3\n"), std::string::npos) << rescan.err;
    EXPECT_NE(rescan.err.find("bar 00000002 back\n"), std::string::npos) << rescan.err;
    EXPECT_EQ(bars.devices(), (std::vector<std::string>{"00000001", "00000002", "00000003", "00000004"}));
    const auto dump = bars.client.ask("dump");
    ASSERT_EQ(dump.size(), 4u);
    EXPECT_EQ(dump[1], std::string(48, 'f')) << "the widget's 20 cells: 8, 8 and 4";
    const auto shown = lastColours(rescan.reports);
    EXPECT_EQ(shown.at("00000002"), dump[1]) << "shown its position's stored colour at once";
    EXPECT_EQ(shown.at("00000004"), black);

    // Existing widgets are unchanged; a new one can use the new position.
    EXPECT_EQ(bars.run("wset u 1").reports.size(), 3u);
    EXPECT_EQ(bars.run("wcreate n Unary 3 3 0 0").err, "");
    EXPECT_EQ(bars.run("wset n 1").reports, (std::vector<std::string>{colorReport("00000004", "ffffff" + std::string(42, '0'), "ff")}));
}

TEST(LiveBars, WithStatusLinesOnAFailedExchangeAnswersAnError)
{
    TempFile list("p1=0000000A,p2=0000000B,p3=0000000C");
    SimServer bars("", {"GLINT_SIM_BARS_FILE=" + list.path(), "GLINT_SIM_SILENT=0000000C"},
                   {"-n", "--rescan-interval", "0"});
    ASSERT_EQ(bars.devices(), (std::vector<std::string>{"0000000A", "0000000B", "00000000"}));
    LineClient plain(bars.server.port);
    bars.client.send("replies on\nwcreate u Unary 0 1 0 7\ncolor f00 255 0000000A 1\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bars.client.readLine(), "ok");

    writeBars(list, "p1=0000000A,p3=0000000C");
    bars.client.send("rescan\n");
    EXPECT_EQ(bars.client.readLine(), "ok");
    struct Case {
        std::string line;
        std::string status;
    };
    const std::vector<Case> cases{
        {"color 00ff00 255 0000000A 0000000B", "error: bar 0000000B is gone"},
        {"stop 1", "error: bar 0000000B is gone"},
        {"wset u 12", "error: bar 0000000B is gone"},
        {"start 0000000A", "ok"},
        {"color 0000ff 255 2", "error: bar 00000000 did not answer"},
    };
    for (const auto& c : cases) {
        bars.client.send(c.line + "\n");
        EXPECT_EQ(bars.client.readLine(), c.status) << c.line;
    }

    // Without status lines the same faults add no byte to the connection, nor any line to the error stream.
    const std::string errBefore = bars.server.process.err();
    plain.send("color 00ff00 255 0000000B\nstop 1\nwset u 12\ncolor 0000ff 255 2\n");
    EXPECT_EQ(plain.ask("devices"), (std::vector<std::string>{"0000000A", "0000000B", "00000000"}));
    EXPECT_EQ(plain.pending(), "");
    const std::string err = bars.server.process.err();
    EXPECT_EQ(err.substr(errBefore.size()), "00ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff00\n"
                                           "0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff\n");
    EXPECT_EQ(occurrences(err, "bar 0000000B left\n"), 1u);
    EXPECT_EQ(occurrences(err, "answer"), 0u);
}

TEST(LiveBars, PeriodicRescansNoticeABarPluggedIn)
{
    TempFile list("p1=00000001");
    SimServer bars("", {"GLINT_SIM_BARS_FILE=" + list.path()}, {"-n", "--rescan-interval", "50"});
    writeBars(list, "p1=00000001,p2=00000002");
    ASSERT_TRUE(bars.server.process.waitErr("bar 00000002 arrived at position 1\n"));
    EXPECT_EQ(bars.devices().size(), 2u);
}

// After every writer stops, each bar shows its position's stored colour, and "shown" says so, whatever road the
// colour took; under DISABLE_READ a bar shows what it took without an acknowledgement.
class Shown : public ::testing::TestWithParam<bool> {};

TEST_P(Shown, TellsWhatEachBarLastTook)
{
    std::vector<std::string> env;
    if (GetParam())
        env.push_back("DISABLE_READ=1");
    SimServer bars("6", env);
    const auto serials = bars.devices();
    auto shownLine = [&](std::size_t i, const std::string& state, const std::string& color, int brightness) {
        return serials[i] + " " + state + " " + color + " " + std::to_string(brightness);
    };
    EXPECT_EQ(bars.client.ask("shown")[0], shownLine(0, "present", black, 0)) << "nothing known yet";

    bars.run("color 123 40 5");
    EXPECT_EQ(bars.client.ask("shown")[5], shownLine(5, "present", "102030102030102030102030102030102030102030102030", 40));

    bars.run("wcreate d Digit 0 0 0 0 0");
    bars.run("wanim d Wave 200 ");
    std::this_thread::sleep_for(Ms(200));
    bars.run("wset d 4");
    bars.run("wstop d");
    // The last tick may still be on its way to the bars; a command's own frames come after it.
    bars.run("wset d 4");
    const auto dump = bars.client.ask("dump");
    const auto shown = bars.client.ask("shown");
    const auto last = lastColours(SimServer::lines(bars.trace.read()));
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(shown[i], shownLine(i, "present", dump[i], 255));
        EXPECT_EQ(last.at(serials[i]), dump[i]) << "position " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, Shown, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DisableRead" : "Acknowledged"; });

TEST(LiveBars, FakeDevicesShowWhatTheyWereGiven)
{
    Server server({"-n", "-f", "2"}, {"DEBUG", "DISABLE_READ"});
    LineClient client(server.port);
    client.send("wcreate u Unary 1 1 0 7\nwset u 2\n");
    EXPECT_EQ(client.ask("shown"), (std::vector<std::string>{"0 present " + black + " 0",
                                                             "1 present " + std::string(12, 'f') +
                                                                 std::string(36, '0') + " 255"}));
    EXPECT_EQ(client.ask("rescan\ndevices").size(), 2u) << "nothing to scan";
}

}  // namespace
