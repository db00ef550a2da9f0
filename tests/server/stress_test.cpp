// Many connections, clients that vanish without reading, and very long lines.
#include "server_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <thread>

using namespace glint::test;

namespace {

const std::vector<std::string> twoDevices{"0", "1"};

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

}  // namespace

TEST(ServerStress, HundredsOfConnectionsAtOnce)
{
    Server s({"-n", "-f", "2"});
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 400; ++i) {
        clients.push_back(std::make_unique<LineClient>(s.port));
        clients.back()->send("devices\n");
    }
    for (auto& c : clients)
        EXPECT_EQ(c->readReply(), twoDevices);
    for (auto& c : clients)
        EXPECT_EQ(c->ask("dump").size(), 2u);
}

TEST(ServerStress, ClientsThatVanishBeforeReadingDisturbNoOne)
{
    Server s({"-n", "-f", "2"});
    LineClient steady(s.port);
    const std::string flood = repeated("dump\nhelp\n", 2500);
    for (int round = 0; round < 20; ++round) {
        {
            LineClient vanishing(s.port);
            vanishing.send(flood);
        }
        EXPECT_EQ(steady.ask("devices"), twoDevices);
    }
    // Every vanished client is dropped, none is left blocking the loop.
    LineClient late(s.port);
    EXPECT_EQ(late.ask("help"), helpLines());
    EXPECT_FALSE(s.process.ended());
}

TEST(ServerStress, AClientThatNeverReadsStallsOnlyItself)
{
    // Tens of megabytes of replies: far more than the socket buffers hold.
    Server s({"-n", "-f", "200"});
    LineClient stalled(s.port);
    stalled.send(repeated("dump\n", 5000));
    // Give the server time to fill the socket buffers; it must go on serving others all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    LineClient other(s.port);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(other.ask("devices").size(), 200u);
    // Its replies were kept for it, whole and in order.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(stalled.readReply(), std::vector<std::string>(200, std::string(48, '0')));
}

TEST(ServerStress, MultiMegabyteLineRunsLikeAnyOther)
{
    Server s({"-n", "-f", "2"});
    LineClient client(s.port);
    client.send("devices" + repeated(" word", 1000000) + "\n");
    client.send("dump\n");
    EXPECT_EQ(client.readReply(std::chrono::seconds(60)), twoDevices);
    EXPECT_EQ(client.readReply().size(), 2u);
    client.send(std::string(3000000, 'x') + "\n");
    EXPECT_EQ(client.ask("devices"), twoDevices);
    EXPECT_NE(s.process.err().find("invalid command " + std::string(256, 'x') + "...(3000000 bytes)\n"),
              std::string::npos);
}

TEST(ServerStress, RunningOutOfDescriptorsOnlyDelaysAccepting)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own for its type checks";
#endif
    const std::string prlimit = "/usr/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no " << prlimit;
    Process p({prlimit, "--nofile=64", serverPath(), "-n", "-f", "2"});
    const int port = p.listeningPort();
    {
        std::vector<std::unique_ptr<LineClient>> clients;
        for (int i = 0; i < 100; ++i) {
            clients.push_back(std::make_unique<LineClient>(port));
            clients.back()->send("devices\n");
        }
        EXPECT_EQ(clients.front()->readReply(), twoDevices);
        ASSERT_TRUE(p.waitErr("accept error "));
    }
    // Once the crowd has gone, newcomers are served again.
    LineClient late(port);
    EXPECT_EQ(late.ask("devices"), twoDevices);
}
