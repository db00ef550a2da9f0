// NetClient against a scripted peer: the devices exchange, the colour lines, failures.
#include "led0_color.h"
#include "scripted_peer.h"

#include <glint/libclient.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

using glint::test::led0;
using glint::test::PeerStep;
using glint::test::ScriptedPeer;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

// getline drops each newline but also returns a final line that has none, hence the separate
// trailing-newline check where this is used.
std::vector<std::string> splitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/// Connects, returning what connect wrote to the error stream; a raised system error lands in `error`.
std::string connectLogged(glint::NetClient& client, const std::string& port, boost::system::error_code* error = nullptr,
                          const std::string& host = "127.0.0.1") {
    // The capture starts before connect, and GetCapturedStderr runs even after a caught exception,
    // so every capture is ended. A system error with no error pointer becomes a test failure, and
    // the text is still returned.
    testing::internal::CaptureStderr();
    try {
        client.connect(host, port);
    } catch (const boost::system::system_error& e) {
        if (!error)
            ADD_FAILURE() << e.what();
        else
            *error = e.code();
    }
    return testing::internal::GetCapturedStderr();
}

// The listing of a default DeviceColor, as the setColor lines below show: 48 zero digits.
const std::string black(48, '0');

// answer is what the peer sends after the client's "devices" line; devices and diagnostics are the
// list and stderr text that connect should leave.
struct ListCase {
    const char* name;
    std::string answer;
    std::vector<std::string> devices;
    std::string diagnostics;
};

}  // namespace

TEST(NetClientConnect, ReadsTheDeviceListUpToTheEmptyLine) {
    const ListCase cases[] = {
        {"empty", "\n", {}, "finished\n"},
        {"three", "0\n1\n2\n\n", {"0", "1", "2"}, "got '0\ngot '1\ngot '2\nfinished\n"},
        {"carriage return stays", "a1b2c3d4\r\n\n", {"a1b2c3d4\r"}, "got 'a1b2c3d4\r\nfinished\n"},
        {"bytes after the end dropped", "7\n\nextra\n", {"7"}, "got '7\nfinished\n"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer({{c.answer}});
        {
            glint::NetClient client;
            EXPECT_EQ(connectLogged(client, peer.port()), c.diagnostics);
            EXPECT_EQ(client.devices(), c.devices);
            client.setColor("x", glint::DeviceColor());
        }
        EXPECT_EQ(peer.received().at(0), "devices\ncolor " + black + " 255 x\n");
    }
}

TEST(NetClientConnect, EndOfConnectionInsideTheListRaisesAndKeepsWhatWasRead) {
    const ListCase cases[] = {
        {"nothing", "", {}, ""},
        {"two whole lines", "0\n1\n", {"0", "1"}, "got '0\ngot '1\n"},
        {"half a line", "0\n1", {"0"}, "got '0\n"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer ends the connection after its answer, so connect raises eof. Devices read as
        // whole lines stay, and the half line "1" is dropped.
        ScriptedPeer peer({{c.answer, true}});
        glint::NetClient client;
        boost::system::error_code error;
        EXPECT_EQ(connectLogged(client, peer.port(), &error), c.diagnostics);
        EXPECT_EQ(error, boost::asio::error::eof);
        EXPECT_EQ(client.devices(), c.devices);
    }
}

TEST(NetClientConnect, SecondConnectClosesTheFirstAndAppends) {
    // Two scripted connections each answer "0" and "1". The second connect appends to the list
    // rather than replacing it.
    ScriptedPeer peer({{"0\n1\n\n"}, {"0\n1\n\n"}});
    {
        glint::NetClient client;
        connectLogged(client, peer.port());
        connectLogged(client, peer.port());
        EXPECT_THAT(client.devices(), ElementsAre("0", "1", "0", "1"));
        client.setColor("1", glint::DeviceColor());
    }
    // The first connection ended before the second was accepted; colours go to the second.
    EXPECT_THAT(peer.received(),
                ElementsAre("devices\n", "devices\ncolor " + black + " 255 1\n"));
}

TEST(NetClientConnect, ReachesAnIpv4ServerByName) {
    // The peer listens on IPv4 only; where "localhost" also lists ::1, that address refuses first.
    ScriptedPeer peer({{"5\n\n"}});
    glint::NetClient client;
    connectLogged(client, peer.port(), nullptr, "localhost");
    EXPECT_THAT(client.devices(), ElementsAre("5"));
}

TEST(NetClientConnect, FailuresRaiseSystemErrors) {
    struct Case {
        const char* name;
        std::string host;
        std::string port;
        boost::system::error_code expected;
    };
    // An unused port gives connection_refused, and a port named as an unknown service gives
    // service_not_found. Neither case logs anything or adds devices.
    const Case cases[] = {
        {"refused", "127.0.0.1", glint::test::unusedPort(), boost::asio::error::connection_refused},
        {"unknown service", "127.0.0.1", "no-such-glint-service", boost::asio::error::service_not_found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glint::NetClient client;
        boost::system::error_code error;
        EXPECT_EQ(connectLogged(client, c.port, &error, c.host), "");
        EXPECT_EQ(error, c.expected) << error.message();
        EXPECT_THAT(client.devices(), IsEmpty());
    }
}

TEST(NetClientSetColor, SendsOneLineWithBrightness255) {
    struct Case {
        glint::DeviceColor color;
        std::string device;
        std::string line;
    };
    // Setting one byte fills every channel of every LED with 0xff; brightness 0 shows the colour's
    // brightness is not what gets sent.
    glint::DeviceColor white;
    white.set(static_cast<unsigned char>(0xff));
    white.brightness = 0;
    // Each line carries brightness 255 whatever the colour's own brightness (255, 10 and 0 here);
    // LED 0 comes first in the listing as 01abff.
    const Case cases[] = {
        {led0(1, 171, 255, 255), "0", "color 01abff" + std::string(42, '0') + " 255 0\n"},
        {led0(1, 171, 255, 10), "0", "color 01abff" + std::string(42, '0') + " 255 0\n"},
        {white, "deadbeef", "color " + std::string(48, 'f') + " 255 deadbeef\n"},
    };
    ScriptedPeer peer({{"\n"}});
    std::string expected = "devices\n";
    {
        glint::NetClient client;
        connectLogged(client, peer.port());
        for (const Case& c : cases) {
            client.setColor(c.device, c.color);
            expected += c.line;
        }
    }
    EXPECT_EQ(peer.received().at(0), expected);
}

TEST(NetClientSetColor, RaisesWhenNotConnectedOrThePeerIsGone) {
    glint::NetClient unconnected;
    EXPECT_THROW(unconnected.setColor("0", glint::DeviceColor()), boost::system::system_error);

    ScriptedPeer peer({{"\n", true}});
    glint::NetClient client;
    connectLogged(client, peer.port());
    peer.received();
    // The first writes after the peer's close may still be accepted locally; the reset that
    // follows must surface as an error, never as a signal that ends the program.
    bool raised = false;
    // Up to 500 attempts 10 ms apart bound the wait to about five seconds plus write time.
    for (int attempt = 0; attempt < 500 && !raised; ++attempt) {
        try {
            client.setColor("0", glint::DeviceColor());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (const boost::system::system_error&) {
            raised = true;
        }
    }
    EXPECT_TRUE(raised);
}

TEST(NetClientSetColor, WriteToAPeerThatStopsReadingTimesOutAndCloses) {
    using Clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::milliseconds(200);
    const std::string line = "color " + black + " 255 0\n";
    // Device "0" is listed; per the test name the peer then stops reading, so writes block once
    // the socket buffers fill.
    ScriptedPeer peer({{"0\n\n", false, true}});
    glint::NetClient client;
    client.setTimeout(timeout);
    connectLogged(client, peer.port());

    // The socket buffers take a few megabytes at most; the bounds only stop a broken client.
    boost::system::error_code error;
    Clock::duration blocked{};
    std::size_t sent = 0;
    // The loop stops at the first error, after 2,000,000 lines of 61 bytes (about 122 MB), or
    // after 60 seconds, so a client that never times out fails the assertion below instead of
    // hanging.
    for (const auto giveUp = Clock::now() + std::chrono::seconds(60); !error && sent < 2'000'000 && Clock::now() < giveUp;) {
        const auto before = Clock::now();
        try {
            client.setColor("0", glint::DeviceColor());
            ++sent;
        } catch (const boost::system::system_error& e) {
            error = e.code();
            // Only the failing call is timed, so blocked is how long that one write waited.
            blocked = Clock::now() - before;
        }
    }
    ASSERT_EQ(error, boost::asio::error::timed_out) << error.message();
    EXPECT_GE(blocked, timeout);
    // The upper bound is 50 × 200 ms, that is 10 s.
    EXPECT_LT(blocked, 50 * timeout) << "generous: the write ends, it is not timed here";
    EXPECT_THROW(client.setColor("0", glint::DeviceColor()), boost::system::system_error)
        << "the connection is closed after a write that timed out";

    peer.release();
    const std::string& bytes = peer.received().at(0);
    ASSERT_EQ(bytes.rfind("devices\n", 0), 0u);
    // Every line that was sent arrives whole; at most the cut one follows, and nothing after it.
    const std::string colours = bytes.substr(8);
    // substr(8) drops the 8-byte "devices\n". Each successful setColor must arrive whole, so the
    // count of full 61-byte lines equals sent; for example, 130 bytes give 2 lines and an 8-byte
    // remainder.
    const std::size_t whole = colours.size() / line.size();
    EXPECT_EQ(whole, sent);
    for (std::size_t i = 0; i < whole; ++i)
        ASSERT_EQ(colours.compare(i * line.size(), line.size(), line), 0) << "line " << i;
    // The remainder must be a prefix of the line: 8 leftover bytes must read "color 00". An empty
    // remainder compares nothing and passes.
    EXPECT_EQ(line.compare(0, colours.size() % line.size(), colours, whole * line.size()), 0);
}

TEST(NetClientSetColor, ConcurrentCallersSendWholeLines) {
    // 6 threads × 300 calls give 1800 lines.
    constexpr int threads = 6;
    constexpr int perThread = 300;
    ScriptedPeer peer({{"\n"}});
    std::vector<std::string> expected;
    {
        glint::NetClient client;
        connectLogged(client, peer.port());
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            const std::string device = "device-" + std::to_string(t);
            for (int i = 0; i < perThread; ++i)
                expected.push_back("color " + led0(t, i & 0xff, i >> 8, 0).toString() + " 255 " + device);
            workers.emplace_back([&client, t, device] {
                for (int i = 0; i < perThread; ++i)
                    client.setColor(device, led0(t, i & 0xff, i >> 8, 0));
            });
        }
        for (std::thread& w : workers)
            w.join();
    }
    const std::string& bytes = peer.received().at(0);
    // A final newline is required because splitLines would also accept a cut last line.
    ASSERT_EQ(bytes.back(), '\n');
    std::vector<std::string> lines = splitLines(bytes);
    ASSERT_EQ(lines.front(), "devices");
    lines.erase(lines.begin());
    // Threads interleave in any order, so both lists are sorted; a line mixed from two calls would
    // match no expected line.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(lines, ElementsAreArray(expected));
}
