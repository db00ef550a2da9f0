// The JSON API of the HTTP port, end to end: a server on simulated bars, requests over loopback.
#include "http_client.h"
#include "sim_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace glint::test;
using nlohmann::json;

namespace {

// Five simulated bars as path=serial pairs; serials is the order the devices command is expected
// to list them in.
const std::string bars = "p0=0000B000,p1=0000B001,p2=0000B002,p3=0000B003,p4=0000B004";
const std::vector<std::string> serials{"0000B000", "0000B001", "0000B002", "0000B003", "0000B004"};
const std::string black = "000000";

// Each test gets its own server on these bars with the HTTP port on; the port number is only known
// once the server logs it.
class Api : public ::testing::Test {
protected:
    // Port 0 lets the server pick one, so the listening line must be waited for before httpPort
    // reads the error stream.
    explicit Api(std::vector<std::string> args = {}) : sim(bars, {}, withHttp(std::move(args)))
    {
        EXPECT_TRUE(sim.server.process.waitErr("http listening on "));
        port = httpPort(sim.server.process.err());
    }

    // The HTTP options go first, so the options ReadOnly and Stalled pass follow them on the
    // command line.
    static std::vector<std::string> withHttp(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-n", "--http", "0"});
        return args;
    }

    HttpReply get(const std::string& target) { return fetch(port, bh::verb::get, target); }
    HttpReply command(const std::string& line) { return fetch(port, bh::verb::post, "/api/command", line, "text/plain"); }
    HttpReply put(const std::string& serial, const std::string& body)
    {
        return fetch(port, bh::verb::put, "/api/bars/" + serial, body, "application/json");
    }

    SimServer sim;
    int port = 0;
};

// Repeats one six-digit colour for all eight LEDs, the 48 digits a colour report carries.
std::string eight(const std::string& colour)
{
    std::string digits;
    for (int i = 0; i < 8; ++i)
        digits += colour;
    return digits;
}

// The JSON object the API gives for one present bar; leds holds eight lower-case six-digit
// colours.
json bar(int position, const std::string& serial, int brightness, std::vector<std::string> leds)
{
    return {{"position", position}, {"serial", serial}, {"present", true}, {"brightness", brightness}, {"leds", leds}};
}

TEST_F(Api, BarsFollowTheGroupOrderAndWhatEachBarWasLastSent)
{
    // B002 moves to position 0, so B000 ends at position 1: positions follow the group order, not
    // the serials.
    sim.run("reorder 0000B002 0000B000 0000B001 0000B003 0000B004");
    // Only B000 gets a colour; the others report brightness 0 and all LEDs 000000.
    sim.run("color ff8000 40 0000B000");
    const HttpReply reply = get("/api/bars");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.contentType, "application/json");
    const std::vector<std::string> off(8, black);
    EXPECT_EQ(reply.json, json::array({bar(0, "0000B002", 0, off), bar(1, "0000B000", 40, std::vector<std::string>(8, "ff8000")),
                                       bar(2, "0000B001", 0, off), bar(3, "0000B003", 0, off),
                                       bar(4, "0000B004", 0, off)}));
    // A lower-case serial in the path still finds the bar.
    EXPECT_EQ(get("/api/bars/0000b000").json, bar(1, "0000B000", 40, std::vector<std::string>(8, "ff8000")));
}

TEST_F(Api, WidgetsListKindRegionAndTheRunningAnimation)
{
    // Created in the order d, u, s but expected sorted by uid. wfreq changes d from 50 to 20,
    // wstop leaves u with no animation and frequency 0, and the single shot at frequency 0 leaves
    // s with none either.
    for (const char* line : {"wcreate d Digit 0 0 0 0 0", "wcreate u Unary 1 2 3 6", "wcreate s Unary 0 0 0 7",
                             "wanim d Color 50 1 ff0000", "wfreq d 20", "wanim u Color 40 1 00ff00", "wstop u",
                             "wanim s Color 0 1 0000ff"})
        ASSERT_EQ(sim.run(line).err, "") << line;
    const json expected = json::parse(R"([
        {"uid":"d","kind":"Digit","region":{"firstDev":0,"lastDev":4,"firstLed":0,"lastLed":4},"animation":"Color","frequency":20},
        {"uid":"s","kind":"Unary","region":{"firstDev":0,"lastDev":0,"firstLed":0,"lastLed":7},"animation":null,"frequency":0},
        {"uid":"u","kind":"Unary","region":{"firstDev":1,"lastDev":2,"firstLed":3,"lastLed":6},"animation":null,"frequency":0}
    ])");
    EXPECT_EQ(get("/api/widgets").json, expected);
    // A single shot on a running animation leaves it as it was; the same animation again retunes it.
    sim.run("wanim d Wave 0");
    sim.run("wanim d Color 30 1 ff0000");
    EXPECT_EQ(get("/api/widgets").json[0]["frequency"], 30);
    EXPECT_EQ(get("/api/widgets").json[0]["animation"], "Color");
}

TEST_F(Api, CommandsAnswerTheirReplyOrTheirFaults)
{
    struct Case {
        std::string body;
        json answer;
    };
    // Every case answers 200 and ok tells success. A reply is the list of its lines, so devices
    // ends with an empty string after the last serial and a command with no output gives an empty
    // array; blank and CRLF-ended lines are accepted, two messages of one command are joined with
    // nothing between, and each byte that is not UTF-8 becomes the same three-byte sequence in the
    // error.
    const std::vector<Case> cases{
        {"devices\n", {{"ok", true}, {"reply", {"0000B000", "0000B001", "0000B002", "0000B003", "0000B004", ""}}}},
        {"wcreate d Digit 0 0 0 0 0", {{"ok", true}, {"reply", json::array()}}},
        {"  ", {{"ok", true}, {"reply", json::array()}}},
        {"bogus\r\n", {{"ok", false}, {"error", "invalid command bogus"}}},
        {"wset d 12", {{"ok", false}, {"error", "Error setting value: Digit value must be between 0 and 9"}}},
        {"stop 7 -1", {{"ok", false}, {"error", "Device not found: 7Device not found: -1"}}},
        {"color ff0000", {{"ok", false}, {"error", "color: BRIGHTNESS missing or not a number; no bar touched"}}},
        // Bytes that are no UTF-8 still make a JSON answer.
        {"\xff\xfe", {{"ok", false}, {"error", "invalid command \xef\xbf\xbd\xef\xbf\xbd"}}},
    };
    for (const auto& c : cases) {
        const HttpReply reply = command(c.body);
        EXPECT_EQ(reply.status, 200u) << c.body;
        EXPECT_EQ(reply.json, c.answer) << c.body;
    }
    // The command ran as a line of the command port would: its report reached the bar, its echo the error stream.
    const std::size_t traceMark = sim.trace.read().size();
    EXPECT_EQ(command("color 00ff00 255 1").json["ok"], true);
    // Brightness 255 shows as ff in the report, and only bar 1 receives one.
    EXPECT_EQ(SimServer::lines(sim.trace.read().substr(traceMark)),
              std::vector<std::string>{colorReport("0000B001", eight("00ff00"), "ff")});
    // The command's echo on the server's error stream is the 48 digits of the colour.
    EXPECT_TRUE(sim.server.process.waitErr("00ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff00\n"));
}

TEST_F(Api, PutSetsABarsColoursAndAnswersTheBar)
{
    const std::size_t traceMark = sim.trace.read().size();
    // No brightness known yet: full; then the bar's own stays until one is given.
    EXPECT_EQ(put("0000B001", R"({"color":"FF8000"})").json, bar(1, "0000B001", 255, std::vector<std::string>(8, "ff8000")));
    // Brightness 30 through the command port, 1e in its report; the put that follows gives none
    // and keeps it.
    sim.run("color 000000 30 0000B001");
    const std::vector<std::string> leds{"010203", "000000", "000000", "000000", "000000", "000000", "000000", "0a0b0c"};
    // Upper-case digits and a lower-case serial are accepted; the answer gives the digits back in
    // lower case.
    EXPECT_EQ(put("0000b001", R"({"leds":["010203","000000","000000","000000","000000","000000","000000","0A0B0C"]})").json,
              bar(1, "0000B001", 30, leds));
    EXPECT_EQ(put("0000B001", R"({"color":"00ff00","brightness":7})").json["brightness"], 7);
    EXPECT_EQ(SimServer::lines(sim.trace.read().substr(traceMark)),
              (std::vector<std::string>{colorReport("0000B001", eight("ff8000"), "ff"),
                                        colorReport("0000B001", eight(black), "1e"),
                                        colorReport("0000B001", "010203" + std::string(36, '0') + "0a0b0c", "1e"),
                                        colorReport("0000B001", eight("00ff00"), "07")}));
}

TEST_F(Api, BadRequestsGetJsonErrorsAndChangeNothing)
{
    struct Case {
        bh::verb method;
        std::string target;
        std::string body;
        std::string type;
        unsigned status;
    };
    const std::vector<Case> cases{
        {bh::verb::put, "/api/bars/0000B009", R"({"color":"ff0000"})", "application/json", 404},
        {bh::verb::put, "/api/bars/0000B001", R"({"color":"ff0000")", "application/json", 400},
        {bh::verb::put, "/api/bars/0000B001", R"(["ff0000"])", "application/json", 400},
        {bh::verb::put, "/api/bars/0000B001", R"({"color":"ff00"})", "application/json", 400},
        {bh::verb::put, "/api/bars/0000B001", R"({"color":"gg0000"})", "application/json", 400},
        {bh::verb::put, "/api/bars/0000B001", R"({"color":"ff0000","leds":[]})", "application/json", 400},
        {bh::verb::put, "/api/bars/0000B001", R"({"leds":["ff0000","ff0000"]})", "application/json", 400},
        {bh::verb::put, "/api/bars/0000B001", R"({"color":"ff0000","brightness":256})", "application/json", 400},
        {bh::verb::put, "/api/bars/0000B001", R"({"color":"ff0000","brightness":"9"})", "application/json", 400},
        {bh::verb::put, "/api/bars/0000B001", R"({"color":"ff0000"})", "image/png", 415},
        {bh::verb::post, "/api/command", "devices", "application/json", 415},
        {bh::verb::post, "/api/command", "color ff0000 255 0\ncolor ff0000 255 1", "text/plain", 400},
        {bh::verb::get, "/api/nothing", "", "", 404},
        {bh::verb::get, "/ws", "", "", 426},
        {bh::verb::post, "/api/bars/0000B001", "{}", "application/json", 405},
    };
    // The mark is taken before all the bad requests, so the empty trace below shows that none of
    // them sent anything to a bar, the two-line command whose lines are each valid included.
    const std::size_t traceMark = sim.trace.read().size();
    for (const auto& c : cases) {
        const HttpReply reply = fetch(port, c.method, c.target, c.body, c.type);
        EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body;
        // Refusals carry a JSON error too, not only a status.
        EXPECT_TRUE(reply.json.contains("error")) << reply.body;
    }
    EXPECT_EQ(sim.trace.read().substr(traceMark), "");

    // A refused method names the allowed one in the Allow header.
    const HttpReply wrongMethod = fetch(port, bh::verb::delete_, "/api/bars");
    EXPECT_EQ(wrongMethod.status, 405u);
    EXPECT_EQ(wrongMethod.allow, "GET");
    EXPECT_EQ(fetch(port, bh::verb::get, "/api/command").allow, "POST");
    // The server still answers after all the refusals.
    EXPECT_EQ(get("/api/bars").status, 200u);
}

TEST_F(Api, OversizedAndMalformedRequestsAreRefused)
{
    struct Case {
        std::string request;
        std::string status;
    };
    const std::vector<Case> cases{
        {"POST /api/command HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"GET / HTTP/1.1\r\nX-Padding: " + std::string(10000, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        LineClient raw(port);
        raw.send(c.request);
        // readLine stops at the line feed, so the status line keeps its carriage return.
        EXPECT_EQ(raw.readLine(), c.status + "\r") << c.request.substr(0, 40);
    }
    // The devices command still lists all five serials after the refused connections.
    EXPECT_EQ(sim.devices(), serials);
}

TEST_F(Api, ThePageIsTheEmbeddedFile)
{
    const HttpReply page = get("/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    // The page must equal the file in the source tree byte for byte.
    std::ifstream file(GLINT_SOURCE_DIR "/src/server/web/index.html", std::ios::binary);
    EXPECT_EQ(page.body, std::string(std::istreambuf_iterator<char>(file), {}));
}

TEST_F(Api, ChangesAreTakenOnlyFromThisServersOwnPages)
{
    const std::string self = "127.0.0.1:" + std::to_string(port);
    struct Case {
        std::vector<std::pair<bh::field, std::string>> headers;
        unsigned status;
    };
    // A foreign origin, another port, the null origin, https on the server's own address and a
    // foreign Host with a local origin are all refused; an origin matching the Host, or no Origin
    // at all, is let through.
    const std::vector<Case> cases{
        {{{bh::field::host, self}, {bh::field::origin, "http://evil.example"}}, 403},
        {{{bh::field::host, self}, {bh::field::origin, "http://127.0.0.1:1"}}, 403},
        {{{bh::field::host, self}, {bh::field::origin, "null"}}, 403},
        {{{bh::field::host, self}, {bh::field::origin, "https://" + self}}, 403},
        {{{bh::field::host, "evil.example:" + std::to_string(port)}, {bh::field::origin, "http://127.0.0.1"}}, 403},
        {{{bh::field::host, self}, {bh::field::origin, "http://" + self}}, 200},
        {{{bh::field::host, self}}, 200},
    };
    const std::size_t traceMark = sim.trace.read().size();
    for (const auto& c : cases) {
        const HttpReply reply =
            fetch(port, bh::verb::post, "/api/command", "color ff0000 255 0", "text/plain", Ms(10000), c.headers);
        EXPECT_EQ(reply.status, c.status) << c.headers.back().second;
        if (c.status == 403) {
            EXPECT_EQ(reply.json, (json{{"error", "cross-origin request refused"}}));
            // All refused cases come before the two accepted ones, so the trace is still empty at
            // each of these checks; moving an accepted case earlier would break them.
            EXPECT_EQ(sim.trace.read().substr(traceMark), "");
        }
    }
    // Reads are not refused for a foreign Origin.
    EXPECT_EQ(fetch(port, bh::verb::get, "/api/bars", "", "", Ms(10000), {{bh::field::origin, "http://evil.example"}})
                  .status,
              200u);

    // The viewer's handshake names the Host "127.0.0.1".
    EXPECT_THROW(WsClient(port, Ms(10000), "http://evil.example"), std::runtime_error);
    // The server's own origin completes the handshake and gets a first message.
    WsClient own(port, Ms(10000), "http://127.0.0.1");
    EXPECT_TRUE(own.next());
}

class ReadOnly : public Api {
protected:
    // Started with --http-read-only after the usual HTTP options.
    ReadOnly() : Api({"--http-read-only"}) {}
};

TEST_F(ReadOnly, EveryChangeIsRefusedAndReadsStillWork)
{
    const std::size_t traceMark = sim.trace.read().size();
    // Every change method on both targets, DELETE included, gets 403 read-only rather than a
    // method error.
    for (bh::verb method : {bh::verb::post, bh::verb::put, bh::verb::delete_}) {
        for (const char* target : {"/api/command", "/api/bars/0000B000"}) {
            const HttpReply reply = fetch(port, method, target, "color ff0000 255 0", "text/plain");
            EXPECT_EQ(reply.status, 403u) << target;
            EXPECT_EQ(reply.json, (json{{"error", "read-only"}}));
        }
    }
    // None of the refused requests reached a bar.
    EXPECT_EQ(sim.trace.read().substr(traceMark), "");
    EXPECT_EQ(get("/api/bars").json.size(), 5u);
    EXPECT_EQ(get("/api/widgets").json, json::array());
    WsClient viewer(port);
    // The viewer socket still opens on a read-only server and receives a message.
    EXPECT_TRUE(viewer.next().has_value());
}

class Stalled : public Api {
protected:
    // Stalled peers are dropped after 2000 ms and at most three HTTP connections are held.
    Stalled() : Api({"--http-timeout", "2000", "--max-http-connections", "3"}) {}
};

// Peers that send nothing, half a request or never read hold neither the loop nor the command port, are
// dropped after the timeout, and beyond the bound a new connection is closed at once.
TEST_F(Stalled, SilentPeersAreDroppedAndNeverHoldTheServer)
{
    LineClient idle(port);
    LineClient half(port);
    // The headers promise 100 bytes of body but only three follow, so the request never completes.
    half.send("POST /api/command HTTP/1.1\r\nContent-Length: 100\r\n\r\ndev");
    // Answered well before the stalled peers are dropped.
    EXPECT_EQ(sim.client.ask("devices", Ms(1500)), serials);
    EXPECT_EQ(fetch(port, bh::verb::get, "/api/bars", "", "", Ms(1500)).status, 200u);

    {
        // With idle and half, extra makes three open connections; refused is the fourth and is
        // closed at once, so its read fails.
        LineClient extra(port);
        LineClient refused(port);
        EXPECT_THROW(refused.readLine(Ms(5000)), std::runtime_error);
        EXPECT_TRUE(sim.server.process.waitErr("http connection refused: 3 connections are open"));
    }
    // Both are closed by the server, not by running out of the test's own wait.
    for (LineClient* peer : {&idle, &half}) {
        try {
            peer->readLine(Ms(5000));
            ADD_FAILURE() << "a line from a stalled request";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("connection closed"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(get("/api/bars").status, 200u);
}

// The HTTP port listens where --bind says; a port that cannot be had stops the start with status 1.
TEST(HttpPort, FollowsTheBindAddressAndFailsClearly)
{
    // Port 0 on the bind address; the real port is read from the listening line.
    SimServer first(bars, {}, {"-n", "--bind", "127.0.0.1", "--http", "0"});
    ASSERT_TRUE(first.server.process.waitErr("http listening on 127.0.0.1:"));
    const int port = httpPort(first.server.process.err());
    EXPECT_EQ(fetch(port, bh::verb::get, "/api/widgets").json, json::array());

    // A second server on the same address and port must exit with status 1 and never print its
    // stdin listening line.
    Process second(Server::argv({"-n", "-f", "1", "--bind", "127.0.0.1", "--http", std::to_string(port)}));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find("cannot listen on 127.0.0.1 http port " + std::to_string(port) + ": "),
              std::string::npos)
        << second.err();
    EXPECT_EQ(second.err().find("listening on stdin"), std::string::npos);
}

TEST(NoHttp, WithoutTheOptionNothingChanges)
{
    SimServer sim(bars);
    EXPECT_EQ(sim.devices().size(), 5u);
    // Without --http the server writes nothing mentioning http to its error stream.
    EXPECT_EQ(sim.server.process.err().find("http"), std::string::npos);
}

}  // namespace
