// The WebSocket viewers of the HTTP port, end to end: a snapshot when the socket opens, one after each
// change, none while nothing changes, never more than 30 a second.
#include "http_client.h"
#include "sim_server.h"

#include <gtest/gtest.h>

using namespace glint::test;
using nlohmann::json;

namespace {

class Viewers : public ::testing::Test {
protected:
    Viewers() : sim("p0=0000B000,p1=0000B001,p2=0000B002,p3=0000B003,p4=0000B004", {}, {"-n", "--http", "0"})
    {
        EXPECT_TRUE(sim.server.process.waitErr("http listening on "));
        port = httpPort(sim.server.process.err());
    }

    SimServer sim;
    int port = 0;
};

json parsed(const std::optional<std::string>& message)
{
    EXPECT_TRUE(message.has_value());
    return message ? json::parse(*message, nullptr, false) : json();
}

TEST_F(Viewers, ASnapshotOnOpenThenOneAfterEachChangeAndNoneWhileIdle)
{
    WsClient viewer(port);
    const json first = parsed(viewer.next());
    ASSERT_EQ(first["bars"].size(), 5u);
    EXPECT_EQ(first["bars"][1]["serial"], "0000B001");
    EXPECT_EQ(first["bars"][1]["leds"][0], "000000");
    EXPECT_EQ(first["widgets"], json::array());
    // What a viewer sends is ignored.
    viewer.send("hello");
    EXPECT_EQ(viewer.collect(Ms(1000)), std::vector<std::string>{});

    sim.run("color ff0000 255 0000B001");
    const json coloured = parsed(viewer.next(Ms(5000)));
    EXPECT_EQ(coloured["bars"][1]["leds"], std::vector<std::string>(8, "ff0000"));
    EXPECT_EQ(coloured["bars"][1]["brightness"], 255);
    EXPECT_EQ(coloured["bars"][0], first["bars"][0]);

    sim.run("wcreate u Unary 2 3 0 7");
    const json created = parsed(viewer.next(Ms(5000)));
    EXPECT_EQ(created["widgets"][0]["uid"], "u");
    EXPECT_EQ(created["widgets"][0]["kind"], "Unary");

    EXPECT_EQ(viewer.collect(Ms(1000)), std::vector<std::string>{});
    EXPECT_FALSE(viewer.closed());
}

// Ticks at 500 a second change the bars far faster than viewers are sent snapshots. A peer that has
// finished its handshake but never reads holds neither the other viewer nor the command port up.
TEST_F(Viewers, AFastAnimationIsSentAtMostThirtyTimesASecond)
{
    LineClient stalled(port);
    stalled.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(stalled.readLine(), "HTTP/1.1 101 Switching Protocols\r");

    WsClient viewer(port);
    ASSERT_TRUE(viewer.next().has_value());
    ASSERT_EQ(sim.run("wcreate d Digit 0 0 0 0 0").err, "");
    ASSERT_EQ(sim.run("wanim d Wave 500 revR").err, "");
    viewer.collect(Ms(200));

    const std::vector<std::string> seen = viewer.collect(Ms(2000));
    EXPECT_LE(seen.size(), 61u);
    EXPECT_GE(seen.size(), 10u);
    for (const auto& message : seen) {
        const json snapshot = json::parse(message, nullptr, false);
        ASSERT_EQ(snapshot["bars"].size(), 5u);
        EXPECT_EQ(snapshot["widgets"][0]["animation"], "Wave");
        EXPECT_EQ(snapshot["widgets"][0]["frequency"], 500);
    }
    EXPECT_EQ(sim.client.ask("devices", Ms(2000)).size(), 5u);

    // Once the animation stops, the last change goes out and then nothing.
    sim.run("wstop d");
    viewer.collect(Ms(300));
    EXPECT_EQ(viewer.collect(Ms(1000)), std::vector<std::string>{});
}

}  // namespace
