// glint-mqtt end to end: a real broker, a server on simulated bars and the bridge between them.
#include "mqtt_client.h"
#include "server_run.h"
#include "temp-dir.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

using namespace glint::test;

namespace {

using Ms = std::chrono::milliseconds;

// The broker's only account. Anonymous access is off, so these same credentials let in both the
// test's client and the bridge.
const char* const user = "hab";
// Reaches the bridge only through its password file. This lets the tests check that it never shows
// on the bridge's command line or output.
const char* const password = "pw-9f2c1e-never-shown";
// Topic prefix of the bridge started with --node room1, as the expected topics show.
const std::string base = "glint/room1/";
const std::string serialA = "A0000001";
const std::string serialB = "A0000002";

// Binds a loopback socket to port 0 so the kernel picks an unused port. It reads that port back
// with getsockname and closes the socket, leaving the port free for a broker or server to take.
int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// The trace line of a colour report: the colour for all eight LEDs, then the brightness byte.
std::string colorReport(const std::string& serial, const std::string& rgb, int brightness)
{
    // Two hex digits and the terminating NUL: brightness 128 becomes 80.
    char level[3];
    std::snprintf(level, sizeof level, "%02x", brightness);
    // For example, colorReport(serialA, ff0000, 128) gives the serial, a space, 00, ff0000 eight
    // times, and then 80.
    std::string report = serial + " 00";
    for (int led = 0; led < 8; ++led)
        report += rgb;
    return report + level;
}

std::string stateOn(int r, int g, int b, int brightness)
{
    // nlohmann::json keeps object keys sorted by default. dump therefore gives one compact text
    // with brightness, color, color_mode and state in that order, which is compared as a whole
    // string.
    return nlohmann::json{{"state", "ON"},
                          {"color_mode", "rgb"},
                          {"brightness", brightness},
                          {"color", {{"r", r}, {"g", g}, {"b", b}}}}
        .dump();
}

class BridgeTest : public ::testing::Test {
protected:
    // The order matters: the broker reads the configuration, the bridge needs the server's port,
    // and the client waits for the bridge's online messages.
    void SetUp() override
    {
        writeConfiguration();
        startBroker();
        startServer({});
        startBridge(server->port);
        connectClient();
    }

    void writeConfiguration()
    {
        const std::string passwords = dir.path("passwords");
        // The broker's password tool creates the file (-c), taking the password from the command
        // line (-b). A non-zero exit status fails the test.
        ASSERT_EQ(std::system(("mosquitto_passwd -b -c " + passwords + " " + user + " " + password).c_str()), 0);
        // The broker keeps the test's own user, so that it can read the test's private directory.
        writeFile(dir.path("broker.conf"), "listener " + std::to_string(brokerPort) +
                                               " 127.0.0.1\nallow_anonymous false\npassword_file " + passwords +
                                               "\npersistence false\nuser " + getpwuid(getuid())->pw_name + "\n");
        // The bridge reads its password from this file.
        writeFile(dir.path("password"), std::string(password) + "\n");
    }

    // `more` options come last and so win over the defaults here.
    void startBridge(int serverPort, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv{GLINT_BIN_DIR "/glint-mqtt", "--server", "127.0.0.1:" + std::to_string(serverPort),
                                      "--broker", "127.0.0.1:" + std::to_string(brokerPort), "--user", user,
                                      "--password-file", dir.path("password"), "--node", "room1", "--poll", "50"};
        argv.insert(argv.end(), more.begin(), more.end());
        bridge = std::make_unique<Process>(argv);
    }

    void connectClient()
    {
        mqtt = std::make_unique<MqttClient>(brokerPort, user, password);
        // The test proceeds only once the bridge reports itself online and the second bar
        // available. On failure, the bridge's stderr is shown.
        ASSERT_TRUE(mqtt->waitFor(base + "status", "online")) << bridge->err();
        ASSERT_TRUE(mqtt->waitFor(base + serialB + "/available", "online")) << bridge->err();
    }

    void TearDown() override
    {
        // A bridge still running is stopped with SIGTERM and must exit with status 0. Its stderr
        // must never hold the password, whether or not it had already ended.
        if (bridge && !bridge->ended()) {
            bridge->signal(SIGTERM);
            EXPECT_EQ(bridge->wait(), 0);
        }
        if (bridge) {
            EXPECT_EQ(bridge->err().find(password), std::string::npos) << bridge->err();
        }
    }

    void startBroker()
    {
        broker = std::make_unique<Process>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir.path("broker.conf")});
        // Waits until the broker's stderr says it is running before anything connects to it.
        ASSERT_TRUE(broker->waitErr("running")) << broker->err();
    }

    void startServer(const std::vector<std::string>& portArgs)
    {
        // With no portArgs the test reads the port back from server->port; -p and a port give a
        // known one.
        std::vector<std::string> args{"-n"};
        args.insert(args.end(), portArgs.begin(), portArgs.end());
        // The preloaded library simulates the two bars named in GLINT_SIM_BARS and writes their
        // colour reports to the trace file that traceShows reads.
        server = std::make_unique<Server>(args, std::vector<std::string>{"LD_PRELOAD=" GLINT_SIM_LIB,
                                                                         "GLINT_SIM_BARS=" + serialA + "," + serialB,
                                                                         "GLINT_SIM_TRACE=" + dir.path("trace")});
    }

    bool traceShows(const std::string& text, Ms timeout = Ms(20000))
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        // Rereads the whole trace every 20 ms until the text appears or the timeout passes (20 s
        // by default).
        while (readFile(dir.path("trace")).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(Ms(20));
        }
        return true;
    }

    // Publishes on a bar's set topic and waits until the state topic tells what it asked for.
    void setAndExpect(const std::string& serial, const std::string& payload, const std::string& state)
    {
        // Counts the state messages first and passes that count, so only a state published after
        // this set can satisfy the wait.
        std::size_t before = mqtt->count(base + serial + "/state");
        mqtt->publish(base + serial + "/set", payload);
        EXPECT_TRUE(mqtt->waitFor(base + serial + "/state", state, before)) << payload << "\n" << bridge->err();
    }

    // Members are destroyed in reverse order, so the client, bridge, server and broker all go
    // before the directory holding their files.
    TempDir dir;
    // Chosen when the fixture is built, before SetUp writes it into broker.conf.
    int brokerPort = freePort();
    std::unique_ptr<Process> broker;
    std::unique_ptr<Server> server;
    std::unique_ptr<Process> bridge;
    std::unique_ptr<MqttClient> mqtt;
};

TEST_F(BridgeTest, DiscoversEachBarAndDrivesItWithLightPayloads)
{
    for (const auto& serial : {serialA, serialB}) {
        // The discovery config of each bar, read from the last payload seen on its topic.
        auto configs = mqtt->payloads("homeassistant/light/glint_room1_" + serial + "/config");
        ASSERT_FALSE(configs.empty()) << serial;
        auto config = nlohmann::json::parse(configs.back());
        EXPECT_EQ(config["command_topic"], base + serial + "/set");
        EXPECT_EQ(config["state_topic"], base + serial + "/state");
        EXPECT_EQ(config["device"]["serial_number"], serial);
        // Each bar starts out OFF.
        EXPECT_TRUE(mqtt->waitFor(base + serial + "/state", R"({"state":"OFF"})"));
    }

    setAndExpect(serialA, R"({"state":"ON","color":{"r":255,"g":0,"b":0},"brightness":128})", stateOn(255, 0, 0, 128));
    // Red at 128 reaches the bar: ff0000 on all eight LEDs and brightness byte 80.
    EXPECT_TRUE(traceShows(colorReport(serialA, "ff0000", 128)));
    // A brightness alone keeps the last colour.
    setAndExpect(serialA, R"({"brightness":200})", stateOn(255, 0, 0, 200));
    setAndExpect(serialA, R"({"state":"OFF"})", R"({"state":"OFF"})");
    // OFF is sent as black while the brightness stays 200.
    EXPECT_TRUE(traceShows(colorReport(serialA, "000000", 200)));
    // ON alone brings back the colour and brightness from before OFF.
    setAndExpect(serialA, R"({"state":"ON"})", stateOn(255, 0, 0, 200));

    // Bad payloads send nothing and the bridge goes on; a state is published only when it changes.
    const std::string traceBefore = readFile(dir.path("trace"));
    // A red channel of 300 is outside 0-255.
    mqtt->publish(base + serialA + "/set", R"({"state":"ON","color":{"r":300,"g":0,"b":0}})");
    mqtt->publish(base + serialA + "/set", "not json");
    mqtt->publish(base + "DEADBEEF/set", R"({"state":"ON"})");
    EXPECT_TRUE(bridge->waitErr("glint/room1/DEADBEEF/set: the server has no bar DEADBEEF; nothing sent"));
    EXPECT_NE(bridge->err().find("glint/room1/" + serialA + "/set: bad payload: not JSON; nothing sent"),
              std::string::npos);
    // None of the three bad payloads reached a bar.
    EXPECT_EQ(readFile(dir.path("trace")), traceBefore);
    std::size_t states = mqtt->count(base + serialA + "/state");
    // With no brightness given, the state shows 255.
    setAndExpect(serialB, R"({"state":"ON","color":{"r":0,"g":0,"b":255}})", stateOn(0, 0, 255, 255));
    EXPECT_EQ(mqtt->count(base + serialA + "/state"), states);
}

TEST_F(BridgeTest, ReportsColoursSentStraightToTheServer)
{
    LineClient direct(server->port);
    // A colour sent through the server's line protocol, not through the bridge, still shows up on
    // the bar's state topic.
    direct.send("color 00ff00 77 " + serialB + "\n");
    EXPECT_TRUE(mqtt->waitFor(base + serialB + "/state", stateOn(0, 255, 0, 77))) << bridge->err();
    // A widget drawn on the first bar: most of its lit LEDs decide the colour.
    direct.send("wcreate d Unary 0 0 0 3\nwset d 2\n");
    // Two white LEDs are lit on the bar, so the state reports white at full brightness.
    EXPECT_TRUE(mqtt->waitFor(base + serialA + "/state", stateOn(255, 255, 255, 255)))
        << server->process.err() << bridge->err();
}

TEST_F(BridgeTest, RunsRawCommandsAndWidgetValues)
{
    struct Case {
        std::string command;
        std::string result;
    };
    // Passing i as the count of earlier results makes each case wait for its own answer.
    const std::vector<Case> cases{
        {"devices", serialA + "\n" + serialB + "\n\n"},
        {"wcreate d Unary 0 1 0 7", "ok\n"},
        {"wset nobody 1", "error: No such widget nobody\n"},
        {"bogus", "error: invalid command bogus\n"},
        // A second line would be a second command, and the bridge's own connection keeps its status lines.
        {"wset d 1\ncolor ff0000 255 0", "error: glint-mqtt: a command holds one line: no line feed or NUL; nothing sent\n"},
        {std::string("wset d 1\0color", 14), "error: glint-mqtt: a command holds one line: no line feed or NUL; nothing sent\n"},
        {"replies off", "error: glint-mqtt: the bridge keeps its own status lines on; nothing sent\n"},
        {" \t", "error: glint-mqtt: empty command; nothing sent\n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        mqtt->publish(base + "command", cases[i].command);
        EXPECT_TRUE(mqtt->waitFor(base + "result", cases[i].result, i)) << cases[i].command << "\n" << bridge->err();
    }
    // The rejected multi-line and NUL commands held a red colour command; the trace shows it never
    // reached the first bar.
    EXPECT_EQ(readFile(dir.path("trace")).find(colorReport(serialA, "ff0000", 255)), std::string::npos);

    // The unary counter over both bars: a value of 8 lights the first bar.
    mqtt->publish(base + "widget/d/set", "1\nwset d 16");
    mqtt->publish(base + "widget/nobody/set", "3");
    // The counter created by wcreate above spans 16 cells over both bars. A value of 8 lights all
    // of the first bar and none of the second.
    mqtt->publish(base + "widget/d/set", "8");
    EXPECT_TRUE(mqtt->waitFor(base + serialA + "/state", stateOn(255, 255, 255, 255))) << bridge->err();
    for (const auto& state : mqtt->payloads(base + serialB + "/state"))
        EXPECT_EQ(state, R"({"state":"OFF"})");
    EXPECT_TRUE(bridge->waitErr("glint/room1/widget/nobody/set: wset nobody 3: error: No such widget nobody\n"));
    EXPECT_TRUE(bridge->waitErr("glint/room1/widget/d/set: the value holds a line feed or NUL; nothing sent\n"));
    // A value that succeeds is not logged on stderr.
    EXPECT_EQ(bridge->err().find("widget/d/set: wset d 8"), std::string::npos) << bridge->err();
}

TEST_F(BridgeTest, SurvivesBrokerAndServerRestarts)
{
    setAndExpect(serialA, R"({"state":"ON","color":{"r":1,"g":2,"b":3},"brightness":10})", stateOn(1, 2, 3, 10));

    // The broker forgets everything (no persistence): the bridge publishes it all again.
    mqtt.reset();
    broker->signal(SIGTERM);
    // wait gives a value once the broker has ended.
    ASSERT_TRUE(broker->wait().has_value());
    startBroker();
    mqtt = std::make_unique<MqttClient>(brokerPort, user, password);
    EXPECT_TRUE(mqtt->waitFor(base + "status", "online")) << bridge->err();
    // The new broker kept nothing, so this state and the discovery config below come from the
    // bridge publishing them again.
    EXPECT_TRUE(mqtt->waitFor(base + serialA + "/state", stateOn(1, 2, 3, 10))) << bridge->err();
    EXPECT_TRUE(mqtt->waitFor(base + serialB + "/available", "online"));
    EXPECT_FALSE(mqtt->payloads("homeassistant/light/glint_room1_" + serialB + "/config").empty());
    setAndExpect(serialB, R"({"state":"ON","color":{"r":4,"g":5,"b":6}})", stateOn(4, 5, 6, 255));

    // Without a server every bar is offline; a command taken meanwhile reaches the bar once it is back.
    const int port = server->port;
    // Dropping the server stops it. The port is kept so the new server takes the one the bridge
    // was given.
    server.reset();
    EXPECT_TRUE(mqtt->waitFor(base + serialA + "/available", "offline")) << bridge->err();
    EXPECT_TRUE(mqtt->waitFor(base + serialB + "/available", "offline"));
    mqtt->publish(base + serialB + "/set", R"({"state":"ON","color":{"r":7,"g":8,"b":9},"brightness":11})");
    // Gives the bridge time to take the command while no server is up.
    std::this_thread::sleep_for(Ms(300));
    startServer({"-p", std::to_string(port)});
    EXPECT_TRUE(traceShows(colorReport(serialB, "070809", 11))) << bridge->err();
    EXPECT_TRUE(mqtt->waitFor(base + serialB + "/state", stateOn(7, 8, 9, 11))) << bridge->err();
    // Skips the first online message, so only the one after the restart counts.
    EXPECT_TRUE(mqtt->waitFor(base + serialA + "/available", "online", 1));
    // The brightness of 10 set before both restarts is kept when a set gives none.
    setAndExpect(serialA, R"({"state":"ON","color":{"r":0,"g":0,"b":1}})", stateOn(0, 0, 1, 10));
}

TEST_F(BridgeTest, GetsTheCommandsTheBrokerKeptWhileTheBridgeWasAway)
{
    // The bridge is stopped first, so both messages reach the broker while it is away.
    bridge->signal(SIGTERM);
    ASSERT_EQ(bridge->wait(), 0);
    mqtt->publish(base + serialA + "/set", R"({"state":"ON","color":{"r":0,"g":0,"b":128},"brightness":3})");
    mqtt->publish(base + "command", "devices");
    // The test's own client seeing the set message shows the broker has taken it before the bridge
    // starts again.
    ASSERT_TRUE(mqtt->waitFor(base + serialA + "/set", R"({"state":"ON","color":{"r":0,"g":0,"b":128},"brightness":3})"));
    startBridge(server->port);
    EXPECT_TRUE(traceShows(colorReport(serialA, "000080", 3))) << bridge->err();
    // The command kept meanwhile is run too, and its result is published.
    EXPECT_TRUE(mqtt->waitFor(base + "result", serialA + "\n" + serialB + "\n\n")) << bridge->err();
}

TEST_F(BridgeTest, StopsCleanlyAndNeverShowsThePassword)
{
    char path[64];
    // Linux exposes a process's argument list in /proc, and 64 bytes hold this path for any int
    // pid.
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(bridge->pid()));
    EXPECT_EQ(readFile(path).find(password), std::string::npos);
    bridge->signal(SIGINT);
    EXPECT_EQ(bridge->wait(), 0);
    // After SIGINT the bridge exits with status 0 and its status topic turns offline.
    EXPECT_TRUE(mqtt->waitFor(base + "status", "offline"));
    EXPECT_EQ(bridge->out().find(password), std::string::npos);
    EXPECT_EQ(bridge->err().find(password), std::string::npos);
}

// A bridge started before its broker and its server (at boot, say) connects to both once they are up.
class BridgeStartsFirst : public BridgeTest {
protected:
    // Writes only the configuration; the test itself starts the broker, server, bridge and client.
    void SetUp() override { writeConfiguration(); }
};

TEST_F(BridgeStartsFirst, ConnectsOnceTheBrokerAndTheServerAreUp)
{
    // The server's port is chosen ahead of time so the bridge can be given it before the server
    // exists.
    const int serverPort = freePort();
    startBridge(serverPort);
    // The bridge keeps running and logs both failed connections while neither peer is up.
    ASSERT_TRUE(bridge->waitErr("no connection to broker")) << bridge->err();
    ASSERT_TRUE(bridge->waitErr("cannot connect to 127.0.0.1:" + std::to_string(serverPort))) << bridge->err();
    startBroker();
    startServer({"-p", std::to_string(serverPort)});
    connectClient();
    setAndExpect(serialA, R"({"state":"ON","color":{"r":9,"g":9,"b":9}})", stateOn(9, 9, 9, 255));
}

TEST_F(BridgeStartsFirst, ConnectsOverTls)
{
    // A CA of the test's own and a broker certificate for 127.0.0.1 that it signed; the test's client uses
    // the plain listener of the same broker.
    const std::string d = dir.path();
    // The broker's certificate must name the address the bridge connects to, as TLS host checking
    // requires.
    writeFile(d + "/san.ext", "subjectAltName=IP:127.0.0.1\n");
    const std::string openssl =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/ca.key -out " + d +
        "/ca.crt -days 2 -subj /CN=glint-test-ca && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
        "/broker.key -out " + d + "/broker.csr -subj /CN=127.0.0.1 && openssl x509 -req -in " + d +
        "/broker.csr -CA " + d + "/ca.crt -CAkey " + d + "/ca.key -CAcreateserial -out " + d +
        "/broker.crt -days 2 -extfile " + d + "/san.ext";
    // Creates the CA key and certificate, then the broker's key and request, then signs the
    // request with the CA. The && chain stops at the first failure, and the output is discarded.
    ASSERT_EQ(std::system(("(" + openssl + ") >/dev/null 2>&1").c_str()), 0);
    const int tlsPort = freePort();
    // Appends a second listener on its own port, so the plain one stays for the test's client.
    writeFile(dir.path("broker.conf"), readFile(dir.path("broker.conf")) + "listener " + std::to_string(tlsPort) +
                                           " 127.0.0.1\ncafile " + d + "/ca.crt\ncertfile " + d +
                                           "/broker.crt\nkeyfile " + d + "/broker.key\n");
    startBroker();
    startServer({});
    // These --broker and --cafile options come after the defaults, so the bridge uses the TLS port
    // and trusts the test's CA.
    startBridge(server->port, {"--broker", "127.0.0.1:" + std::to_string(tlsPort), "--cafile", d + "/ca.crt"});
    connectClient();
    // The bridge's log names the TLS port it connected to.
    EXPECT_TRUE(bridge->waitErr("connected to broker 127.0.0.1:" + std::to_string(tlsPort)));
    setAndExpect(serialB, R"({"state":"ON","color":{"r":1,"g":1,"b":1}})", stateOn(1, 1, 1, 255));
}

}  // namespace
