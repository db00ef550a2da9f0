// The command port: dispatching, replies and the framing of lines.
#include "server_run.h"

#include <gtest/gtest.h>

using namespace glint::test;

namespace {

const std::vector<std::string> threeDevices{"0", "1", "2"};

class Protocol : public ::testing::Test {
protected:
    Server server{{"-n", "-f", "3"}};
    LineClient client{server.port};

    /// Waits until every line sent so far on `client` is executed, using a reply as a marker.
    void sync() { ASSERT_EQ(client.ask("devices"), threeDevices); }
};

}  // namespace

TEST_F(Protocol, WordsBeginningWithLowerCaseHAnswerHelp)
{
    for (const char* line : {"help", "h", "hxyz trailing words", "  \thelp"})
        EXPECT_EQ(client.ask(line), helpLines()) << line;
}

TEST_F(Protocol, UnknownWordsAreReportedOnStderrOnly)
{
    for (const char* word : {"Help", "H", "bogus", "device", "Devices"})
        client.send(std::string(word) + " more words\n");
    sync();
    const std::string err = server.process.err();
    for (const char* word : {"Help", "H", "bogus", "device", "Devices"})
        EXPECT_NE(err.find("invalid command " + std::string(word) + "\n"), std::string::npos) << word;
    EXPECT_EQ(client.pending(), "");
}

TEST_F(Protocol, DevicesAndDumpOnAFakeGroup)
{
    EXPECT_EQ(client.ask("devices"), threeDevices);
    EXPECT_EQ(client.ask("dump extra words"), std::vector<std::string>(3, std::string(48, '0')));

    Server empty({"-n", "-f", "0"});
    LineClient other(empty.port);
    other.send("devices\ndump\n");
    EXPECT_EQ(other.readLine(), "");
    EXPECT_EQ(other.readLine(), "");
}

TEST_F(Protocol, FramingOfLines)
{
    // Two commands in one write: two replies, in order.
    client.send("dump\ndevices\n");
    EXPECT_EQ(client.readReply().size(), 3u);
    EXPECT_EQ(client.readReply(), threeDevices);

    // A command split over several writes runs once its line feed arrives.
    client.send("dev");
    client.send("ic");
    client.send("es\n");
    EXPECT_EQ(client.readReply(), threeDevices);

    // A carriage return before the line feed stays in the command; word splitting drops it.
    EXPECT_EQ(client.ask("devices\r"), threeDevices);
    client.send("bogus\r\n");

    // Empty lines and lines of blanks execute nothing and write nothing.
    client.send("\n   \n\t\r\n");
    sync();
    EXPECT_EQ(client.pending(), "");
    EXPECT_NE(server.process.err().find("invalid command bogus\n"), std::string::npos);
    EXPECT_EQ(occurrences(server.process.err(), "invalid command"), 1u);
}

TEST_F(Protocol, UnfinishedLineAtCloseIsNeverExecuted)
{
    {
        LineClient leaving(server.port);
        leaving.send("hello\nbogus");
        EXPECT_EQ(leaving.readReply(), helpLines());
    }
    ASSERT_TRUE(server.process.waitErr("connection lost: End of file\n"));
    sync();
    EXPECT_EQ(server.process.err().find("invalid command"), std::string::npos);
}

TEST_F(Protocol, IdleConnectionsDoNotHoldOthers)
{
    LineClient idle(server.port);
    LineClient halfLine(server.port);
    halfLine.send("devi");
    EXPECT_EQ(client.ask("devices"), threeDevices);
    halfLine.send("ces\n");
    EXPECT_EQ(halfLine.readReply(), threeDevices);
}
