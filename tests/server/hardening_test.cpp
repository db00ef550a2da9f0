// What one client can ask of the server is bounded: line length, echoed words, widgets, uids,
// animations, frequencies and connections, each refused with a clear message while the others
// are served. Small limits keep every case short.
#include "server_run.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

using namespace glint::test;

namespace {

using Ms = std::chrono::milliseconds;

/// Runs `line` on `client` and returns what the server wrote to its error stream meanwhile.
std::string errOf(Server& server, LineClient& client, const std::string& line)
{
    const std::size_t before = server.process.err().size();
    client.send(line + "\n");
    client.ask("devices");
    return server.process.err().substr(before);
}

/// True when the server closes `client` within `timeout` (its reads then end).
bool closedByServer(LineClient& client, Ms timeout = Ms(10000))
{
    try {
        client.readLine(timeout);
    } catch (const std::runtime_error& e) {
        return std::string(e.what()).rfind("connection closed", 0) == 0;
    }
    return false;
}

}  // namespace

TEST(Hardening, LongLineDropsOnlyItsConnection)
{
    Server server({"-n", "-f", "2", "--max-line", "1000"});
    LineClient other(server.port);
    LineClient flooder(server.port);

    // A line that just fits runs (and its word is echoed cut); one more byte drops the connection.
    const std::string fits(1000, 'x');
    EXPECT_EQ(errOf(server, flooder, fits), "invalid command " + std::string(256, 'x') + "...(1000 bytes)\n");
    flooder.send(std::string(1000, 'y'));
    EXPECT_EQ(other.ask("devices"), (std::vector<std::string>{"0", "1"}));
    flooder.send("y");
    EXPECT_TRUE(closedByServer(flooder));
    EXPECT_TRUE(server.process.waitErr("line passed 1000 bytes"));

    const std::string err = server.process.err();
    EXPECT_EQ(occurrences(err, "line passed"), 1u);
    EXPECT_EQ(err.find("yyyy"), std::string::npos) << "the line's content is never echoed";
    EXPECT_EQ(other.ask("devices"), (std::vector<std::string>{"0", "1"}));
}

TEST(Hardening, EchoedWordsAreCutWithTheirLength)
{
    Server server({"-n", "-f", "5"});
    LineClient client(server.port);
    const std::string exact(256, 'a');
    const std::string longer(300, 'b');
    const std::string cut = std::string(256, 'b') + "...(300 bytes)";
    // Read as a position, a word of digits lies far beyond the group, so it is echoed as typed.
    const std::string position(300, '9');
    struct Case {
        std::string line;
        std::string err;
    };
    const std::vector<Case> cases{
        {exact, "invalid command " + exact + "\n"},
        {longer, "invalid command " + cut + "\n"},
        {"wset " + longer + " 1", "No such widget " + cut + "\n"},
        {"stop " + position, "Device not found: " + std::string(256, '9') + "...(300 bytes)"},
        {"wcreate d Digit 0 0 0 0 0", ""},
        {"wanim d Color " + longer, "Invalid frequency: \"" + cut + "\"\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errOf(server, client, c.line), c.err) << c.line.substr(0, 40);
}

TEST(Hardening, WidgetCountAndUidLengthAreBounded)
{
    Server server({"-n", "-f", "5", "--max-widgets", "2"});
    LineClient client(server.port);
    const std::string refused = "Widget creation failed: at most 2 widgets\n";
    EXPECT_EQ(errOf(server, client, "wcreate a Digit 0 0 0 0 0"), "");
    EXPECT_EQ(errOf(server, client, "wcreate b Unary 0 4 0 7"), "");
    EXPECT_EQ(errOf(server, client, "wcreate c Unary 0 4 0 7"), refused);
    EXPECT_EQ(errOf(server, client, "wset c 1"), "No such widget c\n");
    EXPECT_EQ(errOf(server, client, "wcreate a Unary 0 4 0 7"), "") << "a uid bound again is no new widget";

    Server roomy({"-n", "-f", "5"});
    LineClient other(roomy.port);
    EXPECT_EQ(errOf(roomy, other, "wcreate " + std::string(256, 'u') + " Digit 0 0 0 0 0"), "");
    EXPECT_EQ(errOf(roomy, other, "wcreate " + std::string(257, 'u') + " Digit 0 0 0 0 0"),
              "Widget creation failed: uid longer than 256 bytes\n");
}

TEST(Hardening, RunningAnimationsAndFrequencyAreBounded)
{
    Server server({"-n", "-f", "5", "--max-animations", "2"});
    LineClient client(server.port);
    for (const char* uid : {"a", "b", "c"})
        ASSERT_EQ(errOf(server, client, std::string("wcreate ") + uid + " Unary 0 4 0 7"), "");
    const std::string refused = "Error setting animation: at most 2 animations run at once\n";
    EXPECT_EQ(errOf(server, client, "wanim a Color 10 1 ff0000"), "");
    EXPECT_EQ(errOf(server, client, "wanim b Color 10 1 ff0000"), "");
    EXPECT_EQ(errOf(server, client, "wanim c Color 10 1 ff0000"), refused);
    EXPECT_EQ(errOf(server, client, "wanim b Color 10 1 00ff00"), "") << "replacing a running animation adds none";
    EXPECT_EQ(errOf(server, client, "wanim c Color 0 1 0000ff"), "") << "a single shot starts no thread";
    EXPECT_EQ(errOf(server, client, "wstop a"), "");
    EXPECT_EQ(errOf(server, client, "wanim c Color 10 1 ff0000"), "");
    EXPECT_EQ(errOf(server, client, "wcreate c Unary 0 4 0 7"), "") << "the replaced widget's animation ends with it";
    EXPECT_EQ(errOf(server, client, "wanim a Color 10 1 ff0000"), "");

    EXPECT_EQ(errOf(server, client, "wfreq a 10000"), "");
    EXPECT_EQ(errOf(server, client, "wfreq a 10001"), "Invalid frequency: \"10001\"\n");
    EXPECT_EQ(errOf(server, client, "wanim c Color 2000000 1 ff0000"), "Invalid frequency: \"2000000\"\n");
}

TEST(Hardening, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
    Server server({"-n", "-f", "1", "--max-connections", "2"});
    LineClient first(server.port);
    LineClient second(server.port);
    EXPECT_EQ(first.ask("devices"), std::vector<std::string>{"0"});
    EXPECT_EQ(second.ask("devices"), std::vector<std::string>{"0"});
    {
        LineClient third(server.port);
        LineClient fourth(server.port);
        EXPECT_TRUE(closedByServer(third));
        EXPECT_TRUE(closedByServer(fourth));
    }
    EXPECT_EQ(occurrences(server.process.err(), "connection refused"), 1u) << "one report per run of refusals";
    EXPECT_EQ(first.ask("devices"), std::vector<std::string>{"0"});

    second.close();
    // The server notices the close on its next read; a new connection gets the freed place.
    ASSERT_TRUE(server.process.waitErr("connection lost: End of file\n"));
    LineClient again(server.port);
    EXPECT_EQ(again.ask("devices"), std::vector<std::string>{"0"});
}
