// The device commands end to end on simulated bars, observed through the replies, the error stream
// and the reports the bars received.
#include "sim_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

using namespace glint::test;

namespace {

// These are the colour blocks the server echoes on its error stream for the all-zero state and for
// f00, 0f0 and 00f.
const std::string black(48, '0');
const std::string red = "f00000f00000f00000f00000f00000f00000f00000f00000";
const std::string green = "00f00000f00000f00000f00000f00000f00000f00000f000";
const std::string blue = "0000f00000f00000f00000f00000f00000f00000f00000f0";

// Nine bars listed against their path order; the first serial reads as position 3.
const std::string nineBars =
    "bar-8=A0000008,bar-7=A0000007,bar-6=A0000006,bar-5=A0000005,bar-4=A0000004,"
    "bar-3=A0000003,bar-2=A0000002,bar-1=A0000001,bar-0=00000003";
// This is the expected device order, which follows the paths bar-0 to bar-8, so the serial listed
// last comes first.
const std::vector<std::string> nineSerials{"00000003", "A0000001", "A0000002", "A0000003", "A0000004",
                                           "A0000005", "A0000006", "A0000007", "A0000008"};

TEST(DeviceCommands, DevicesFollowThePathsNotTheSerials)
{
    SimServer bars("sim-c=00000001,sim-a=00000003,sim-b=00000002");
    // The order follows the paths sim-a, sim-b, sim-c and not the listing or the serials.
    EXPECT_EQ(bars.devices(), (std::vector<std::string>{"00000003", "00000002", "00000001"}));
    EXPECT_EQ(bars.client.ask("dump"), std::vector<std::string>(3, black));
    // A normal start-up says nothing but the listening line.
    const std::string err = bars.server.process.err();
    // The error stream must start with the listening line and hold exactly one newline.
    EXPECT_EQ(err.rfind("listening on stdin and tcp ", 0), 0u) << err;
    EXPECT_EQ(occurrences(err, "\n"), 1u) << err;
}

TEST(DeviceCommands, DeviceWordsNameASerialOrAPosition)
{
    SimServer bars(nineBars);
    ASSERT_EQ(bars.devices(), nineSerials);
    struct Case {
        std::string word;
        std::string serial;  // empty: no bar is reached
    };
    // The expected serials show strtol-like reading with base 0: 0x/0X gives hex, a leading 0
    // gives octal (010 is 8), trailing text is ignored (6abc is 6), and no leading digits gives 0.
    // Any position outside 0 to 8 and an overflowing number miss.
    const std::vector<Case> cases{
        {"A0000005", "A0000005"}, {"00000003", "00000003"},  // a serial wins over the position it reads as
        {"a0000005", "00000003"},                            // serials compare exactly; the word reads as 0
        {"4", "A0000004"},        {"0x7", "A0000007"},        {"0X8", "A0000008"},
        {"010", "A0000008"},      {"07", "A0000007"},         {"6abc", "A0000006"},
        {"abc", "00000003"},      {"9", ""},                  {"-1", ""},
        {"99999999999999999999", ""},
    };
    for (const auto& c : cases) {
        // A hit sends exactly one stop report (code 03) to that bar only. A miss prints "Device
        // not found: " and the word, with no newline, and sends nothing.
        const Outcome stop = bars.run("stop " + c.word);
        if (c.serial.empty()) {
            EXPECT_EQ(stop.err, "Device not found: " + c.word) << c.word;
            EXPECT_TRUE(stop.reports.empty()) << c.word;
            continue;
        }
        EXPECT_EQ(stop.err, "") << c.word;
        EXPECT_EQ(stop.reports, std::vector<std::string>{report(c.serial, "03")}) << c.word;
    }
    // One command may name several bars, mixing positions and serials.
    const Outcome start = bars.run("start 1 A0000002");
    EXPECT_EQ(start.reports, (std::vector<std::string>{report("A0000001", "02"), report("A0000002", "02")}));
}

TEST(DeviceCommands, MissingDevicesRunTogetherAndTheOthersAreStillReached)
{
    SimServer bars(nineBars);
    // "nine9" has no leading digits and reads as 0, so it reaches 00000003. The two misses print
    // their messages back to back with no separator.
    const Outcome stop = bars.run("stop 9 1 nine9 -2 2");
    EXPECT_EQ(stop.err, "Device not found: 9Device not found: -2");
    EXPECT_EQ(stop.reports,
              (std::vector<std::string>{report("00000003", "03"), report("A0000001", "03"), report("A0000002", "03")}));
    // The next message goes on the same line.
    EXPECT_EQ(bars.run("nonsense").err, "invalid command nonsense\n");
    // Because not-found messages end without a newline, the next error message continues that same
    // line on the server's stream.
    EXPECT_NE(bars.server.process.err().find("Device not found: -2invalid command nonsense\n"), std::string::npos);
}

class ColorCommand : public ::testing::TestWithParam<bool> {
protected:
    // The true instance starts the server with DISABLE_READ=1. Both instances must give identical
    // replies and reports.
    SimServer bars{"sim-1=0000C001,sim-0=0000C000,sim-2=0000C002",
                   GetParam() ? std::vector<std::string>{"DISABLE_READ=1"} : std::vector<std::string>{}};
};

TEST_P(ColorCommand, SendsTheColourBlockAndTheBrightnessModulo256)
{
    // Serials are read at start-up whether replies to frames are awaited or not.
    ASSERT_EQ(bars.devices(), (std::vector<std::string>{"0000C000", "0000C001", "0000C002"}));
    // The colour is given in upper case and expected back in lower case, both in the echo and in
    // what the bars receive.
    const std::string digits = "0123456789abcdeffedcba9876543210a1b2c3d4e5f60718";
    std::string upper = digits;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        std::string line;
        std::string err;
        std::vector<std::string> reports;
    };
    // Brightness 266 reaches the bars as 0a (266 mod 256 = 10) and 255 as ff. The colour echo
    // comes before any not-found message. Without device words nothing is sent. A 5-digit block
    // and a missing one are refused with no reports.
    const std::vector<Case> cases{
        {"color " + upper + " 266 0 2", digits + "\n",
         {colorReport("0000C000", digits, "0a"), colorReport("0000C002", digits, "0a")}},
        {"color 0f0 255 0000C001 7", green + "\n" + "Device not found: 7", {colorReport("0000C001", green, "ff")}},
        {"color f00 0", red + "\n", {}},
        {"color f00 bright 0", red + "\n", {}},
        {"color f00", red + "\n", {}},
        {"color 12345 10 0 1", "Invalid color: Invalid color string size\n", {}},
        {"color", "Invalid color: Invalid color string size\n", {}},
    };
    for (const auto& c : cases) {
        const Outcome color = bars.run(c.line);
        EXPECT_EQ(color.err, c.err) << c.line;
        EXPECT_EQ(color.reports, c.reports) << c.line;
    }
    // Colours set this way are not the group's.
    EXPECT_EQ(bars.client.ask("dump"), std::vector<std::string>(3, black));
}

INSTANTIATE_TEST_SUITE_P(ReadsOnAndOff, ColorCommand, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DisableRead" : "AwaitReplies"; });

// The last colour report each serial received among `reports`.
std::map<std::string, std::string> lastColors(const std::vector<std::string>& reports)
{
    // A report line holds the serial in characters 0-7, the code at 9-10, and 48 colour digits
    // from 11, so the brightness starts at 59 (11 + 48). Later colour reports overwrite earlier
    // ones for the same serial.
    std::map<std::string, std::string> last;
    for (const auto& line : reports)
        if (line.compare(9, 2, "00") == 0)
            last[line.substr(0, 8)] = line.substr(11, 48);
    return last;
}

TEST(DeviceCommands, ReorderMovesSerialsButNotColourStates)
{
    SimServer bars("p0=0000B000,p1=0000B001,p2=0000B002,p3=0000B003,p4=0000B004");
    // The digit widget makes the dump non-zero, so a reorder that moved colour states would show
    // up in it.
    ASSERT_EQ(bars.run("wcreate d Digit 0 0 0 0 0").err, "");
    const std::vector<std::string> before = bars.client.ask("dump");
    ASSERT_NE(before, std::vector<std::string>(5, black));

    std::vector<std::string> order = bars.devices();
    // Reversing the serials must change devices() while the dump, which stays by position, remains
    // as before.
    std::reverse(order.begin(), order.end());
    std::string line = "reorder";
    for (const auto& serial : order)
        line += " " + serial;
    EXPECT_EQ(bars.run(line).err, "");
    EXPECT_EQ(bars.devices(), order);
    EXPECT_EQ(bars.client.ask("dump"), before);

    // Another length would leave positions without a serial or a colour state: refused, nothing changes.
    for (const char* refused : {"reorder 0000B000 0000B001", "reorder", "reorder a b c d e f"}) {
        // Each refused length gives one error line containing "reorder: " and leaves the order as
        // it was.
        const Outcome o = bars.run(refused);
        EXPECT_NE(o.err.find("reorder: "), std::string::npos) << refused;
        EXPECT_EQ(occurrences(o.err, "\n"), 1u) << refused;
        EXPECT_EQ(bars.devices(), order) << refused;
    }

    // Positions now name the new order, for widgets and device words alike.
    const Outcome drawn = bars.run("wset d 1");
    const std::vector<std::string> after = bars.client.ask("dump");
    const auto last = lastColors(drawn.reports);
    ASSERT_EQ(last.size(), 5u);
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(last.at(order[i]), after[i]) << i;
    for (const auto& r : drawn.reports)
        EXPECT_EQ(r.substr(59, 2), "ff") << r;
    EXPECT_EQ(bars.run("stop 0").reports, std::vector<std::string>{report("0000B004", "03")});
}

TEST(DeviceCommands, ReorderAndDeviceWordsRaceAnAnimationSafely)
{
    SimServer bars("p0=0000B000,p1=0000B001,p2=0000B002,p3=0000B003,p4=0000B004");
    ASSERT_EQ(bars.run("wcreate d Digit 0 0 0 0 0").err, "");
    ASSERT_EQ(bars.run("wanim d Color 500 1 ff0000 00ff00").err, "");
    const std::vector<std::string> orders{"0000B004 0000B003 0000B002 0000B001 0000B000",
                                          "0000B000 0000B001 0000B002 0000B003 0000B004"};
    for (int i = 0; i < 40; ++i) {
        // Three commands go in one run while the animation draws. Only the blue echo may appear,
        // because positions 0, 2 and 4 always have bars.
        const Outcome o = bars.run("reorder " + orders[i % 2] + "\nstop 0 4\ncolor 00f 9 2");
        EXPECT_EQ(o.err, blue + "\n");
    }
    EXPECT_EQ(bars.run("wstop d").err, "");
    // Forty rounds end on index 39, and 39 % 2 = 1 picks the ascending order.
    EXPECT_EQ(bars.devices(), (std::vector<std::string>{"0000B000", "0000B001", "0000B002", "0000B003", "0000B004"}));
}

TEST(DeviceCommands, SerialsWithoutABarFailWithoutStoppingTheServer)
{
    SimServer bars("p0=0000B000,p1=0000B001,p2=0000B002,p3=0000B003,p4=0000B004");
    ASSERT_EQ(bars.run("wcreate d Digit 0 0 0 0 0").err, "");
    // Reorder accepts serials with no bar as long as the count matches the five positions.
    EXPECT_EQ(bars.run("reorder 0000B000 gone1 0000B002 gone3 0000B004").err, "");
    // A position whose serial has no bar names that serial.
    const Outcome stop = bars.run("stop 1 3 2");
    EXPECT_EQ(stop.err, "Device not found: gone1Device not found: gone3");
    EXPECT_EQ(stop.reports, std::vector<std::string>{report("0000B002", "03")});

    EXPECT_NE(bars.run("wset d 8").err.find("No such device"), std::string::npos);
    // The animation thread meets the same failure and goes on until stopped.
    bars.run("wanim d Color 50 1 ff0000");
    // waitErr waits for the animation's error line. The animation keeps running until wstop, and
    // the server must not end.
    EXPECT_TRUE(bars.server.process.waitErr("Animation error: No such device\n"));
    EXPECT_EQ(bars.run("wstop d").err, "");
    EXPECT_EQ(bars.devices(), (std::vector<std::string>{"0000B000", "gone1", "0000B002", "gone3", "0000B004"}));
    EXPECT_FALSE(bars.server.process.ended());
}

TEST(DeviceCommands, NoBarsGiveAnEmptyGroup)
{
    // With no bars, start-up still writes only the listening line.
    SimServer bars("");
    EXPECT_EQ(bars.devices(), std::vector<std::string>{});
    EXPECT_EQ(bars.client.ask("dump"), std::vector<std::string>{});
    EXPECT_EQ(occurrences(bars.server.process.err(), "\n"), 1u) << bars.server.process.err();
    // "x" reads as position 0, which does not exist in an empty group.
    EXPECT_EQ(bars.run("stop 0 x").err, "Device not found: 0Device not found: x");
    EXPECT_EQ(bars.run("color f00 1 0").err, red + "\nDevice not found: 0");
    // A one-serial reorder is refused because the group has zero positions.
    EXPECT_NE(bars.run("reorder a").err.find("reorder: "), std::string::npos);
    EXPECT_EQ(bars.devices(), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST(Registry, DebugLinesTellEveryStepOfTheStartUpAndEveryColour)
{
    // The debug lines are expected in listing order, p4 down to p0, not path order.
    SimServer bars("p4=0000B004,p3=0000B003,p2=0000B002,p1=0000B001,p0=0000B000", {"DEBUG=1"});
    // An empty expected line stands for the handle's pointer value, which varies.
    std::vector<std::string> expected{"init hid", "Getting device list...", "Done 5"};
    for (int i = 4; i >= 0; --i) {
        const std::string n = std::to_string(i);
        // Each bar gives four lines. The empty entry stands for a "Done 0x" line followed by the
        // handle's hex pointer value.
        for (const std::string& line : {"Opening device p" + n, std::string(), std::string("Fetching serial"),
                                        "Got 0000B00" + n})
            expected.push_back(line);
    }
    expected.push_back("listening on stdin and tcp " + std::to_string(bars.server.port) +
                       " . Type help for command list.");
    std::istringstream startUp(bars.server.process.err());
    std::vector<std::string> lines;
    for (std::string line; std::getline(startUp, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), expected.size()) << bars.server.process.err();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!expected[i].empty()) {
            EXPECT_EQ(lines[i], expected[i]);
            continue;
        }
        EXPECT_EQ(lines[i].rfind("Done 0x", 0), 0u) << lines[i];
        // Index 7 is just past "Done 0x", so only lowercase hex digits may follow it.
        EXPECT_EQ(lines[i].find_first_not_of("0123456789abcdef", 7), std::string::npos) << lines[i];
    }

    const Outcome drawn = bars.run("wcreate d Digit 0 0 0 0 0");
    const auto last = lastColors(drawn.reports);
    ASSERT_EQ(last.size(), 5u);
    // Each bar's last colour report must have a matching client::setColor debug line with the same
    // serial and digits.
    for (const auto& [serial, digits] : last)
        EXPECT_NE(drawn.err.find("client::setColor " + serial + " " + digits + "\n"), std::string::npos) << serial;
}

}  // namespace
