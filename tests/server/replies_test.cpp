// Status lines on the command port: "replies on" makes every command without a reply of its own answer
// "ok" or "error: ...", on that connection only.
#include "server_run.h"

#include <gtest/gtest.h>

using namespace glint::test;

namespace {

// The fixture's five fake devices in their default order. After a reorder, the group must be put
// back in this order before a "devices" reply matches it.
const std::vector<std::string> fiveDevices{"0", "1", "2", "3", "4"};

class Replies : public ::testing::Test {
protected:
    // "-n" leaves standard input unread and "-f 5" gives five fake devices, so every reply below
    // is known in advance.
    Server server{{"-n", "-f", "5"}};
    LineClient client{server.port};
};

TEST_F(Replies, EachCommandAnswersOneStatusLine)
{
    struct Case {
        std::string line;
        std::string status;
    };
    // Each line is sent alone and must produce exactly one status line. The "reorder ...\r" case
    // restores the default order for the later "devices" checks. The "stop 7 -1" case shows that
    // the messages of several failing arguments are joined with no separator. A bare "replies"
    // reports an empty quoted word.
    const std::vector<Case> cases{
        {"replies on", "ok"},
        {"wcreate d Digit 0 0 0 0 0", "ok"},
        {"wset d 7", "ok"},
        {"wanim d Color 0 1 ff0000", "ok"},
        {"wfreq d 20", "ok"},
        {"wstop d", "ok"},
        {"reorder 4 3 2 1 0", "ok"},
        {"reorder 0 1 2 3 4\r", "ok"},
        // The colour echo on the error stream is no fault.
        {"color ff0000 255", "ok"},
        {"color ff0000", "error: color: BRIGHTNESS missing or not a number; no bar touched"},
        {"color 12345 255 0", "error: Invalid color: Invalid color string size"},
        {"stop 7 -1", "error: Device not found: 7Device not found: -1"},
        {"wcreate x Nope", "error: Widget creation failed"},
        {"wcreate x Digit 9 0 0 0 0", "error: Widget creation failed: Region out of range"},
        {"wset nobody 1", "error: No such widget nobody"},
        {"wset d 12", "error: Error setting value: Digit value must be between 0 and 9"},
        {"wanim d Nope 10", "error: Error setting animation: map::at"},
        {"wfreq d fast", "error: Invalid frequency: \"fast\""},
        {"reorder 0 1", "error: reorder: 2 devices given, the group has 5; order unchanged"},
        {"bogus words", "error: invalid command bogus"},
        {"replies maybe", "error: replies: expected on or off, not \"maybe\""},
        {"replies", "error: replies: expected on or off, not \"\""},
    };
    // Reading one line per case keeps the stream in step: a command that wrote two status lines,
    // or none, would shift every later comparison.
    for (const auto& c : cases) {
        client.send(c.line + "\n");
        EXPECT_EQ(client.readLine(), c.status) << c.line;
    }
    // Replies of their own stay as they are, and a blank line answers nothing.
    client.send("\n  \t\n");
    EXPECT_EQ(client.ask("devices"), fiveDevices);
    EXPECT_EQ(client.ask("help"), helpLines());
    // The faults still reach the error stream as before.
    EXPECT_TRUE(server.process.waitErr("No such widget nobody\n"));
    // The full-group colour echo must still be on the error stream: status lines do not replace
    // it.
    EXPECT_EQ(occurrences(server.process.err(), "ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000\n"), 2u);

    // After "replies off", the fault and the successful set write nothing to the socket. The next
    // line read is therefore the "devices" reply, and nothing is left pending.
    client.send("replies off\nbogus\nwset d 1\n");
    EXPECT_EQ(client.ask("devices"), fiveDevices);
    EXPECT_EQ(client.pending(), "");
}

TEST_F(Replies, OnlyTheConnectionThatAskedGetsStatusLines)
{
    // A second connection on the same server that never turns replies on.
    LineClient plain(server.port);
    client.send("replies on\n");
    EXPECT_EQ(client.readLine(), "ok");
    // Every line here either fails or has no reply of its own, so plain must receive nothing. The
    // reorder still changes the group order, which both connections share.
    const std::string lines = "bogus\nwset nobody 1\ncolor ff0000 255\nreorder 4 3 2 1 0\nreplies maybe\n";
    plain.send(lines);
    EXPECT_EQ(plain.ask("devices"), (std::vector<std::string>{"4", "3", "2", "1", "0"}));
    EXPECT_EQ(plain.pending(), "");
    // The same lines on client give five status lines in order. The group order stays 4 3 2 1 0
    // after the second, identical reorder.
    client.send(lines);
    for (const char* status : {"error: invalid command bogus", "error: No such widget nobody", "ok", "ok",
                               "error: replies: expected on or off, not \"maybe\""})
        EXPECT_EQ(client.readLine(), status);
    EXPECT_EQ(client.ask("devices"), (std::vector<std::string>{"4", "3", "2", "1", "0"}));
    // The error stream is the same for both connections: each message twice, no status text.
    const std::string err = server.process.err();
    EXPECT_EQ(occurrences(err, "invalid command bogus\n"), 2u);
    EXPECT_EQ(occurrences(err, "replies: expected on or off, not \"maybe\"\n"), 2u);
    // The "error: " prefix exists only in the socket's status line and never reaches the error
    // stream.
    EXPECT_EQ(occurrences(err, "error:"), 0u);
}

TEST(RepliesOnBars, StatusLinesComeOnceTheBarsAreDone)
{
    TempFile trace;
    // The server runs with the simulation library preloaded and configured through GLINT_SIM_
    // variables: two bar serials, a latency setting, and a trace file of what was sent.
    Server bars({"-n"}, {"LD_PRELOAD=" GLINT_SIM_LIB, "GLINT_SIM_BARS=0000000A,0000000B",
                         "GLINT_SIM_LATENCY_US=20000", "GLINT_SIM_TRACE=" + trace.path()});
    LineClient client(bars.port);
    client.send("replies on\ncolor 00ff00 255 0000000A 1\n");
    // The first "ok" answers "replies on" and the second answers the colour command.
    EXPECT_EQ(client.readLine(), "ok");
    EXPECT_EQ(client.readLine(), "ok");
    // The colour's "ok" comes once both reports reached their bars.
    const std::string sent = trace.read();
    for (const char* serial : {"0000000A", "0000000B"})
        EXPECT_NE(sent.find(std::string(serial) + " 0000ff0000ff0000ff00"), std::string::npos) << sent;
    // Only the unknown 9 fails in the stop, so the status names it alone; "rescan" answers "ok".
    client.send("stop 0000000A 9\nrescan\n");
    EXPECT_EQ(client.readLine(), "error: Device not found: 9");
    EXPECT_EQ(client.readLine(), "ok");
}

TEST_F(Replies, ALongFaultIsCut)
{
    client.send("replies on\n");
    EXPECT_EQ(client.readLine(), "ok");
    // Builds "stop 90 91 ... 9199": 200 numbers, none of them one of the five devices, so each one
    // adds its own "Device not found" message.
    std::string line = "stop";
    for (int i = 0; i < 200; ++i)
        line += " 9" + std::to_string(i);
    client.send(line + "\n");
    const std::string status = client.readLine();
    EXPECT_EQ(status.rfind("error: Device not found: 90Device not found: 91", 0), 0u);
    // The fault is cut to 500 bytes and marked with "...". That gives 7 bytes of "error: " plus
    // 500 plus 3, a status of 510 bytes.
    EXPECT_EQ(status.size(), std::string("error: ").size() + 500 + 3);
    EXPECT_EQ(status.substr(status.size() - 3), "...");
    // The connection keeps working after the long status.
    EXPECT_EQ(client.ask("devices"), fiveDevices);
}

}  // namespace
