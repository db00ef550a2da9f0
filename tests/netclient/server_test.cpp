// NetClient against the real server, on fake devices and on simulated bars.
#include "led0_color.h"
#include "process.h"
#include "server_run.h"

#include <glint/libclient.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

using glint::test::led0;
using glint::test::Process;
using glint::test::TempFile;
using testing::ElementsAreArray;

namespace {

using Server = glint::test::Server;

/// The server's arguments for a run on an ephemeral port, with `extra` after them.
std::vector<std::string> onAnyPort(std::vector<std::string> extra) {
    // Prepended, so `extra` follows them in its own order; port 0 leaves the choice of port to the
    // system.
    extra.insert(extra.begin(), {"-n", "-p", "0"});
    return extra;
}

/// Connects quietly: the client's "got '" lines go to the captured error stream.
std::string connectLogged(glint::NetClient& client, int port) {
    testing::internal::CaptureStderr();
    try {
        client.connect("127.0.0.1", std::to_string(port));
    } catch (...) {
        // Ends the capture before rethrowing; otherwise stderr would stay redirected and the next
        // CaptureStderr would start inside an open capture.
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

/// Simulated bars with the given serials, every report written to them traced to a file.
struct SimulatedBars {
    explicit SimulatedBars(std::vector<std::string> serials) : serials(std::move(serials)) {}

    std::vector<std::string> env() const {
        std::string list;
        for (const std::string& s : serials)
            list += (list.empty() ? "" : ",") + s;
        return {"LD_PRELOAD=" GLINT_SIM_LIB, "GLINT_SIM_BARS=" + list, "GLINT_SIM_TRACE=" + trace.path()};
    }

    /// Serial to the bytes 1-25 (colours, brightness) in hex of the last colour report each bar
    /// received; waits until it equals `expected` or ten seconds have passed.
    std::map<std::string, std::string> shownOnceEqual(const std::map<std::string, std::string>& expected) const {
        std::map<std::string, std::string> last;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            last.clear();
            // The whole trace is read again on every pass, since the server writes to the bars
            // while this polls.
            std::istringstream lines(trace.read());
            // Each trace entry is a serial then its report in hex; reports starting with byte 00
            // are colour reports, and a later one for the same serial overwrites an earlier one.
            for (std::string serial, report; lines >> serial >> report;)
                if (report.compare(0, 2, "00") == 0)
                    last[serial] = report.substr(2, 50);
            if (last == expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        // On timeout the last parse is returned, so the caller's comparison shows what the bars
        // actually got.
        return last;
    }

    std::vector<std::string> serials;
    TempFile trace;
};

}  // namespace

TEST(NetClientWithServer, ListsTheFakeDevicesOnEveryConnect) {
    struct Case {
        const char* count;
        std::vector<std::string> devices;
        std::string diagnostics;
    };
    const Case cases[] = {
        {"0", {}, "finished\n"},
        {"3", {"0", "1", "2"}, "got '0\ngot '1\ngot '2\nfinished\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Server server(onAnyPort({"-f", c.count}));
        glint::NetClient client;
        EXPECT_EQ(connectLogged(client, server.port), c.diagnostics);
        EXPECT_EQ(client.devices(), c.devices);
        // A second connect on the same client lists the devices again and appends them, so
        // devices() then holds each name twice, e.g. 0,1,2,0,1,2.
        EXPECT_EQ(connectLogged(client, server.port), c.diagnostics);
        std::vector<std::string> twice = c.devices;
        twice.insert(twice.end(), c.devices.begin(), c.devices.end());
        EXPECT_EQ(client.devices(), twice);
    }
}

TEST(NetClientWithServer, ColoursReachTheBarsAtFullBrightness) {
    SimulatedBars bars({"0000AB01", "0000AB02", "0000AB03"});
    Server server(onAnyPort({}), bars.env());
    glint::NetClient client;
    connectLogged(client, server.port);
    ASSERT_THAT(client.devices(), ElementsAreArray(bars.serials));

    client.setColor("0000AB02", led0(1, 171, 255, 10));
    // 48 hex digits of colour (01 ab ff, then 21 zero bytes) and the brightness byte ff; the last
    // led0 argument, 10, appears nowhere in the report.
    const std::map<std::string, std::string> expected = {{"0000AB02", "01abff" + std::string(42, '0') + "ff"}};
    EXPECT_EQ(bars.shownOnceEqual(expected), expected);
}

TEST(NetClientWithServer, DigitDrawnOnTheClientSideShowsOnTheBars) {
    SimulatedBars bars({"00000011", "00000012", "00000013", "00000014", "00000015"});
    Server server(onAnyPort({}), bars.env());
    glint::NetClient client;
    connectLogged(client, server.port);
    glint::Group group(client, client.devices());
    glint::Digit digit(group, 0, 0, false, false, false);
    digit.set(4);

    std::map<std::string, std::string> expected;
    for (size_t i = 0; i < 5; ++i)
        expected[bars.serials[i]] = group.colorList()[i].toString() + "ff";
    EXPECT_EQ(bars.shownOnceEqual(expected), expected);
}

TEST(NetClientWithServer, ConcurrentWritersReachTheServerAsWholeCommands) {
    constexpr int threads = 4;
    constexpr int perThread = 200;
    SimulatedBars bars({"0000C001", "0000C002", "0000C003", "0000C004"});
    Server server(onAnyPort({}), bars.env());
    glint::NetClient client;
    connectLogged(client, server.port);
    ASSERT_EQ(client.devices().size(), static_cast<size_t>(threads));

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&client, t] {
            // Each thread drives its own bar; the ASSERT above makes indices 0-3 valid.
            const std::string bar = client.devices()[t];
            for (int i = 0; i < perThread; ++i)
                client.setColor(bar, led0(t, i & 0xff, 0x5a, 0));
        });
    for (std::thread& w : workers)
        w.join();

    // Each thread's last colour is the last one its bar received, and the server read every
    // line as a valid command.
    std::map<std::string, std::string> expected;
    for (int t = 0; t < threads; ++t)
        expected[bars.serials[t]] = led0(t, (perThread - 1) & 0xff, 0x5a, 0).toString() + "ff";
    EXPECT_EQ(bars.shownOnceEqual(expected), expected);
    const std::string log = server.process.err();
    // A line torn by interleaved writes would show in the server's log as one of these errors.
    EXPECT_EQ(log.find("invalid command"), std::string::npos) << log;
    EXPECT_EQ(log.find("Invalid color"), std::string::npos) << log;
    EXPECT_EQ(log.find("Device not found"), std::string::npos) << log;
}
