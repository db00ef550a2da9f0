// The widget commands end to end on fake devices, observed through "dump" and the error stream.
#include "server_run.h"

#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace glint::test;

namespace {

// One LED as six hex digits, the form "dump" prints for each LED.
const std::string off = "000000";
const std::string on = "ffffff";

std::string leds(const std::string& pattern, const std::string& lit)
{
    std::string text;
    // Each '#' in pattern becomes lit and every other character becomes off. For example, "#...#"
    // gives lit, off, off, off, lit.
    for (char c : pattern)
        text += c == '#' ? lit : off;
    return text;
}

/// The dump of six devices: `under` (all dark when empty) with a 5 by 5 glyph (rows along devices) drawn
/// over it in `lit` from device `firstDev`, LED 0.
std::vector<std::string> glyph(const std::vector<std::string>& rows, const std::string& lit = on,
                               std::size_t firstDev = 0, std::vector<std::string> under = {})
{
    // Fills under up to six devices of 48 hex digits each, which is eight LEDs. resize keeps any
    // rows the caller already gave.
    under.resize(6, std::string(48, '0'));
    // Each row gets "..." appended, so the five glyph columns plus three dark LEDs fill all eight
    // LEDs. The whole device row is replaced. For example, glyph(one, on, 1, glyph(one))
    // overwrites devices 1 to 5 and keeps device 0 from the inner call.
    for (std::size_t i = 0; i < rows.size(); ++i)
        under[firstDev + i] = leds(rows[i] + "...", lit);
    return under;
}

const std::vector<std::string> zero{"#####", "#...#", "#...#", "#...#", "#####"};
const std::vector<std::string> one{"..##.", "...#.", "...#.", "...#.", "..###"};

std::string listText(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string text;
    // One "name description" line per entry, the same layout as the replies to "wlist" and
    // "anims".
    for (const auto& [name, description] : entries)
        text += name + " " + description + "\n";
    return text;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

bool hasAnimation(const std::string& name)
{
    // Looks the name up in the client library's animation registry; tests assert on it before
    // relying on an animation.
    for (const auto& entry : glint::Combiner::listAnimations())
        if (entry.first == name)
            return true;
    return false;
}

class Widgets : public ::testing::Test {
protected:
    // Six fake devices. A 5 by 5 digit spans five devices from its first, so firstDev 0 and 1 fit
    // and 2 does not.
    Server server{{"-n", "-f", "6"}};
    LineClient client{server.port};

    /// Runs `line` and returns what it wrote to the error stream.
    std::string errOf(const std::string& line)
    {
        const std::size_t before = server.process.err().size();
        client.send(line + "\n");
        // The "devices" reply marks that the line before it ran; its six lines also show that the
        // group is unchanged.
        EXPECT_EQ(client.ask("devices").size(), 6u);
        return server.process.err().substr(before);
    }
    std::vector<std::string> dump() { return client.ask("dump"); }
};

}  // namespace

TEST_F(Widgets, ListsAnswerTheRegistriesAndAreNoWidgetCommands)
{
    // Words after "wlist" and "anims" are ignored. Although "wlist" begins with "w" like the
    // widget commands, it looks up no widget.
    EXPECT_EQ(joined(client.ask("wlist extra")), listText(glint::Combiner::listCombiners()));
    // The Digit entry names its five parameters in order: firstDev, firstLed, rotate, swapx,
    // swapy.
    EXPECT_EQ(client.ask("wlist").at(0), "Digit (firstDev firstLed rotate swapx swapy) One digit from 0 to 9");
    EXPECT_EQ(joined(client.ask("anims extra")), listText(glint::Combiner::listAnimations()));
    EXPECT_EQ(server.process.err().find("No such widget"), std::string::npos);
}

TEST_F(Widgets, CreateAndSetDrawIntoTheGroup)
{
    EXPECT_EQ(errOf("wcreate d Digit 0 0 0 0 0"), "");
    EXPECT_EQ(dump(), glyph(zero));
    EXPECT_EQ(errOf("wset d 1"), "");
    EXPECT_EQ(dump(), glyph(one));
    // The rest of a line ended by CR LF reaches the widget kind; its word reader ignores the CR.
    EXPECT_EQ(errOf("wcreate e Digit 1 0 0 0 0\r"), "");
    // "0x1" is accepted as the value 1.
    EXPECT_EQ(errOf("wset e 0x1\r"), "");
    // Widget e starts at device 1 and covers devices 1 to 5, leaving device 0 as d drew it.
    EXPECT_EQ(dump(), glyph(one, on, 1, glyph(one)));
}

TEST_F(Widgets, ErrorsAreReportedAndChangeNothing)
{
    ASSERT_EQ(errOf("wcreate d Digit 0 0 0 0 0"), "");
    ASSERT_EQ(errOf("wset d 1"), "");
    struct Case {
        std::string line;
        std::string err;
    };
    // The frequency is checked before the animation name: "Nope" with a frequency fails in the
    // lookup, and without one it fails as an empty frequency. An unknown widget command on an
    // existing uid writes nothing, while an unknown uid is reported. For the regions, firstDev 2
    // needs devices 2 to 6 of 0 to 5, and firstLed 4 needs LEDs 4 to 8 of 0 to 7.
    const std::vector<Case> cases{
        {"wcreate x Nope 0 0 0 0 0", "Widget creation failed"},
        {"wset x 1", "No such widget x\n"},
        {"wcreate", "Widget creation failed"},
        {"wcreate d Digit 2 0 0 0 0", "Widget creation failed: Region out of range\n"},
        {"wcreate d Digit 0 4 0 0 0", "Widget creation failed: Region out of range\n"},
        {"wset d 10", "Error setting value: Digit value must be between 0 and 9\n"},
        {"wanim d Nope 10 args", "Error setting animation: map::at"},
        {"wanim d Nope", "Invalid frequency: \"\"\n"},
        {"wanim d Nope fast", "Invalid frequency: \"fast\"\n"},
        {"wfreq d", "Invalid frequency: \"\"\n"},
        {"wfreq d -1", "Invalid frequency: \"-1\"\n"},
        {"wfreq d 99999999999", "Invalid frequency: \"99999999999\"\n"},
        {"wfreq d 10x", "Invalid frequency: \"10x\"\n"},
        {"wfoo d", ""},
        {"wfoo zz", "No such widget zz\n"},
        {"D d", "invalid command D\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errOf(c.line), c.err) << c.line;
    // Given no uid, each widget command reports an empty uid.
    for (const char* command : {"wset", "wanim", "wfreq", "wstop", "wx"})
        EXPECT_EQ(errOf(command), "No such widget \n") << command;
    // After every failure the group still shows d's "1", so no error changed the widget.
    EXPECT_EQ(dump(), glyph(one));
    EXPECT_EQ(errOf("wstop d"), "");
    EXPECT_EQ(errOf("wfreq d 5"), "");
}

TEST_F(Widgets, AnimationsRunChangeFrequencyAndStop)
{
    ASSERT_TRUE(hasAnimation("Color")) << "the Color animation is not registered";
    ASSERT_EQ(errOf("wcreate d Digit 0 0 0 0 0"), "");
    // Frequency 0 is a single shot, done when the command returns.
    EXPECT_EQ(errOf("wanim d Color 0 1 ff0000"), "");
    EXPECT_EQ(dump(), glyph(zero, "ff0000"));

    EXPECT_EQ(errOf("wanim d Color 50 1 00ff00"), "");
    const auto green = glyph(zero, "00ff00");
    // Polls up to 500 times at 10 ms intervals, about five seconds, for the running animation to
    // paint green.
    for (int i = 0; i < 500 && dump() != green; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dump(), green);
    EXPECT_EQ(errOf("wfreq d 200"), "");
    EXPECT_EQ(errOf("wstop d"), "");
    // A second wstop on a stopped widget is no error.
    EXPECT_EQ(errOf("wstop d"), "");
    EXPECT_EQ(errOf("wset d 1"), "");
    // The last colour stays on the widget after its animation stops.
    EXPECT_EQ(dump(), glyph(one, "00ff00"));
}

TEST_F(Widgets, RebindingAUidStopsTheEarlierWidget)
{
    ASSERT_TRUE(hasAnimation("Wave")) << "the Wave animation is not registered";
    ASSERT_EQ(errOf("wcreate d Digit 0 0 0 0 0"), "");
    // The default wave cannot leave an all-white layer (it reports itself stuck); revR turns back from 255.
    ASSERT_EQ(errOf("wanim d Wave 200 revR"), "");
    const auto first = dump();
    // Waits up to about five seconds for the wave to change the group.
    for (int i = 0; i < 500 && dump() == first; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(dump(), first) << "the wave never moved";

    // Rebinding d draws a fresh zero at once. 200 ms later it must be unchanged, so the old
    // widget's wave no longer paints.
    ASSERT_EQ(errOf("wcreate d Digit 0 0 0 0 0"), "");
    EXPECT_EQ(dump(), glyph(zero));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(dump(), glyph(zero)) << "the earlier widget still paints";
}

TEST_F(Widgets, SignalStopsTheServerWhileAnimationsRun)
{
    ASSERT_TRUE(hasAnimation("Color")) << "the Color animation is not registered";
    ASSERT_EQ(errOf("wcreate a Digit 0 0 0 0 0"), "");
    // b covers devices 1 to 5 and LEDs 3 to 7, the last region that fits, and overlaps a.
    ASSERT_EQ(errOf("wcreate b Digit 1 3 1 1 1"), "");
    // One fast and one slow animation are running when the signal arrives. Exit code 0 means the
    // server stopped both and ended normally.
    ASSERT_EQ(errOf("wanim a Color 1000 1 123456"), "");
    ASSERT_EQ(errOf("wanim b Color 1 1 654321"), "");
    server.process.signal(SIGTERM);
    EXPECT_EQ(server.process.wait(), 0);
}
