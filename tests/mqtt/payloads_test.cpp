// The bridge's pure parts: Home Assistant payloads, the server's shown listing, options and topic names.
#include "home_assistant.h"
#include "options.h"
#include "server_link.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace glint::mqtt;

namespace {

// Joins per-LED hex colours into one listing string. Callers pass {8, colour}, which picks the
// vector's count-and-value constructor, so eight copies of a six-digit colour give the 48 digits a
// listing carries.
std::string leds(const std::vector<std::string>& colors)
{
    std::string text;
    for (const auto& c : colors)
        text += c;
    return text;
}

TEST(SetPayload, FillsMissingFieldsFromWhatTheBarLastShowed)
{
    const Rgb red{255, 0, 0}, blue{0, 0, 255}, white{255, 255, 255};
    // Each case runs applySetPayload on its payload with the memory `before`, then checks two
    // things: the state sent to the bar and the memory left for the next command.
    struct Case {
        const char* payload;
        LightMemory before;
        LightState sent;
        LightMemory after;
    };
    // A payload with only a colour also turns the light on and keeps the remembered brightness, as
    // the colour-only case shows with 90.
    const std::vector<Case> cases{
        {R"({"state":"ON","color":{"r":255,"g":0,"b":0},"brightness":128})", {}, {true, red, 128}, {red, 128}},
        // ON alone restores the last colour and brightness, white at full brightness before any.
        {R"({"state":"ON"})", {blue, 40}, {true, blue, 40}, {blue, 40}},
        {R"({"state":"ON"})", {}, {true, white, 255}, {white, 255}},
        {R"({"state":"ON","brightness":7})", {blue, 40}, {true, blue, 7}, {blue, 7}},
        {R"({"color":{"r":0,"g":0,"b":255}})", {red, 90}, {true, blue, 90}, {blue, 90}},
        // OFF is black and keeps the colour for the next ON; fields it does not use are ignored.
        {R"({"state":"OFF"})", {red, 90}, {false, {}, 90}, {red, 90}},
        {R"({"state":"OFF","transition":2,"effect":"x"})", {red, 90}, {false, {}, 90}, {red, 90}},
    };
    for (const auto& c : cases) {
        LightMemory memory = c.before;
        LightState sent = applySetPayload(c.payload, memory);
        EXPECT_EQ(sent.on, c.sent.on) << c.payload;
        // The colour is compared only for ON results, because an OFF state is black whatever the
        // case lists.
        if (c.sent.on) {
            EXPECT_EQ(sent.color.hex(), c.sent.color.hex()) << c.payload;
        }
        EXPECT_EQ(sent.brightness, c.sent.brightness) << c.payload;
        // An unset optional colour reads as 010101 on both sides. So an empty memory matches only
        // an empty expectation, and a stored colour matches only that colour.
        EXPECT_EQ(memory.color.value_or(Rgb{1, 1, 1}).hex(), c.after.color.value_or(Rgb{1, 1, 1}).hex()) << c.payload;
        EXPECT_EQ(memory.brightness, c.after.brightness) << c.payload;
    }
}

TEST(SetPayload, RejectsWhatItCannotUseAndForgetsNothing)
{
    // The list covers malformed and non-object JSON and a missing state (the empty object). It
    // also has lowercase or boolean states, brightness outside 0–255 or not an integer, a colour
    // missing a channel, other colour keys, a channel above 255, and a colour given as a name.
    const std::vector<std::string> bad{
        "",
        "{",
        "ON",
        "[1,2]",
        "{}",
        R"({"state":"on"})",
        R"({"state":true})",
        R"({"state":"ON","brightness":256})",
        R"({"state":"ON","brightness":-1})",
        R"({"state":"ON","brightness":1.5})",
        R"({"state":"ON","brightness":"9"})",
        R"({"state":"ON","color":{"r":1,"g":2}})",
        R"({"state":"ON","color":{"h":10,"s":20}})",
        R"({"state":"ON","color":{"r":1,"g":2,"b":300}})",
        R"({"state":"ON","color":"red"})",
    };
    for (const auto& payload : bad) {
        // Memory is refilled each round with a distinct colour and brightness, so any change made
        // before the throw would show in the checks below.
        LightMemory memory{Rgb{1, 2, 3}, 4};
        EXPECT_THROW(applySetPayload(payload, memory), BadPayload) << payload;
        EXPECT_EQ(memory.color->hex(), "010203") << payload;
        EXPECT_EQ(memory.brightness, 4) << payload;
    }
}

TEST(State, IsTheColourMostLitLedsShow)
{
    struct Case {
        std::string color48;
        int brightness;
        const char* payload;
    };
    const std::string black = "000000";
    // All-black LEDs or brightness 0 report OFF; otherwise the state is the colour lit on the most
    // LEDs. In the tie case blue holds LEDs 0 and 3 and green holds 1 and 2, and blue wins for
    // holding the lowest LED. Adding green on LED 4 makes it three to two for green. The expected
    // text lists keys alphabetically.
    const std::vector<Case> cases{
        {leds({8, black}), 0, R"({"state":"OFF"})"},
        {leds({8, black}), 255, R"({"state":"OFF"})"},
        {leds({8, "ff0000"}), 0, R"({"state":"OFF"})"},
        {leds({8, "ff0000"}), 128,
         R"({"brightness":128,"color":{"b":0,"g":0,"r":255},"color_mode":"rgb","state":"ON"})"},
        // A digit: a few lit LEDs among black ones; then the majority, then the lowest LED of a tie.
        {leds({black, black, "00ff00", black, black, black, black, black}), 9,
         R"({"brightness":9,"color":{"b":0,"g":255,"r":0},"color_mode":"rgb","state":"ON"})"},
        {leds({"0000ff", "00ff00", "00ff00", "0000ff", "00ff00", black, black, black}), 1,
         R"({"brightness":1,"color":{"b":0,"g":255,"r":0},"color_mode":"rgb","state":"ON"})"},
        {leds({"0000ff", "00ff00", "00ff00", "0000ff", black, black, black, black}), 1,
         R"({"brightness":1,"color":{"b":255,"g":0,"r":0},"color_mode":"rgb","state":"ON"})"},
    };
    // BarShown is built as id, presence, colour listing and brightness, the same order parseShown
    // reads from a line.
    for (const auto& c : cases)
        EXPECT_EQ(statePayload(lightFromShown({"A1", true, c.color48, c.brightness})), c.payload) << c.color48;
}

TEST(Shown, ReadsEachPositionAndRefusesAnythingElse)
{
    const std::string zeros(48, '0');
    // Each newline-separated line is one bar with four space-separated fields; the word "gone"
    // gives presence false.
    auto bars = parseShown("A0000001 present " + leds({8, "ff0000"}) + " 255\nB2 gone " + zeros + " 0");
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0], (BarShown{"A0000001", true, leds({8, "ff0000"}), 255}));
    EXPECT_EQ(bars[1], (BarShown{"B2", false, zeros, 0}));
    EXPECT_TRUE(parseShown("").empty());
    // Each rejected line breaks one rule: a missing brightness, an unknown presence word, a colour
    // shorter than 48 digits, brightness 256, a fifth field, uppercase hex digits, or an
    // identifier with a slash.
    for (const std::string& line : std::vector<std::string>{"A1 present " + zeros, "A1 here " + zeros + " 1", "A1 present 00ff 1",
                                   "A1 present " + zeros + " 256", "A1 present " + zeros + " 1 extra",
                                   "A1 present " + std::string(48, 'F') + " 1", "a/1 present " + zeros + " 1"})
        EXPECT_THROW(parseShown(line), std::runtime_error) << line;
}

TEST(Discovery, DescribesOneRgbLightWithBothAvailabilityTopics)
{
    // Per-bar topics are prefix/node/id/…, while the unique id and discovery object id join
    // "glint", node and id with underscores.
    Topics topics{"home/glint", "desk"};
    auto config = nlohmann::json::parse(discoveryPayload(topics, "A0000001", "1.2.3"));
    EXPECT_EQ(topics.discovery("A0000001"), "homeassistant/light/glint_desk_A0000001/config");
    EXPECT_EQ(config["schema"], "json");
    EXPECT_EQ(config["supported_color_modes"], nlohmann::json::array({"rgb"}));
    EXPECT_EQ(config["brightness"], true);
    EXPECT_EQ(config["unique_id"], "glint_desk_A0000001");
    EXPECT_EQ(config["command_topic"], "home/glint/desk/A0000001/set");
    EXPECT_EQ(config["state_topic"], "home/glint/desk/A0000001/state");
    // With availability_mode "all", Home Assistant shows the light available only while both the
    // bridge-wide status topic and the bar's own available topic say so.
    EXPECT_EQ(config["availability"], nlohmann::json::parse(R"([{"topic":"home/glint/desk/status"},
                                                                  {"topic":"home/glint/desk/A0000001/available"}])"));
    EXPECT_EQ(config["availability_mode"], "all");
    EXPECT_EQ(config["device"]["identifiers"], nlohmann::json::array({"glint_desk_A0000001"}));
    EXPECT_EQ(config["device"]["serial_number"], "A0000001");
    EXPECT_EQ(config["device"]["sw_version"], "1.2.3");
    // below strips prefix and node as whole segments, so "desks" does not match node "desk" and
    // yields an empty list.
    EXPECT_EQ(topics.below("home/glint/desk/widget/w1/set"), (std::vector<std::string>{"widget", "w1", "set"}));
    EXPECT_TRUE(topics.below("home/glint/desks/A1/set").empty());
}

TEST(Options, ServerPortFromTheServiceDefaults)
{
    struct Case {
        std::string file;
        std::optional<int> port;
    };
    // Values may be double-quoted, single-quoted or bare. The port may come as "-p" joined or
    // separate, or as "--port=" in hex (0x1f90 is 8080). The later assignment and the later flag
    // win, giving 3. Commented lines are ignored. 70000, or a flag with no value, gives no port.
    const std::vector<Case> cases{
        {"# comment\nGLINT_SERVER_OPTIONS=\"--port 7777 --bind 127.0.0.1 --quiet\"\nGLINT_STARTUP=/x\n", 7777},
        {"GLINT_SERVER_OPTIONS='-p 5000'", 5000},
        {"GLINT_SERVER_OPTIONS=-p6000", 6000},
        {"GLINT_SERVER_OPTIONS=\"--port=0x1f90 -q\"", 8080},
        {"GLINT_SERVER_OPTIONS=\"-p 1\"\n  GLINT_SERVER_OPTIONS=\"-p 2 -p 3\"", 3},
        {"#GLINT_SERVER_OPTIONS=\"-p 1\"\nGLINT_SERVER_OPTIONS=\"--quiet\"", std::nullopt},
        {"GLINT_SERVER_OPTIONS=\"--port 70000\"", std::nullopt},
        {"GLINT_SERVER_OPTIONS=\"--port\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(portFromDefaults(c.file), c.port) << c.file;
}

TEST(Options, EndpointsAndNodeNames)
{
    // base supplies the host and port that a text leaves out.
    const Endpoint base{"127.0.0.1", 1883};
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, int>> endpoint;
    };
    // A bare "::1" is taken whole as the host with the base port; a port after an IPv6 address
    // needs brackets. These are rejected: an empty port, port 0, port 65536, trailing non-digits,
    // and text after the bracket.
    const std::vector<Case> cases{
        {"broker.lan:8883", {{"broker.lan", 8883}}}, {"broker.lan", {{"broker.lan", 1883}}},
        {":1884", {{"127.0.0.1", 1884}}},           {"[::1]:1885", {{"::1", 1885}}},
        {"[::1]", {{"::1", 1883}}},                 {"::1", {{"::1", 1883}}},
        {"host:", std::nullopt},                    {"host:0", std::nullopt},
        {"host:65536", std::nullopt},               {"host:12x", std::nullopt},
        {"[::1]x", std::nullopt},                   {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parseEndpoint(c.text, base);
        ASSERT_EQ(parsed.has_value(), c.endpoint.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(std::make_pair(parsed->host, parsed->port), *c.endpoint) << c.text;
        }
    }
    // Characters outside letters, digits, '-' and '_' become '_', as shown for '.', '/', '+', '#'
    // and space.
    EXPECT_EQ(sanitiseNode("desk.lan/a+b#c d-e_F9"), "desk_lan_a_b_c_d-e_F9");
}

TEST(Options, PasswordsComeFromAFileOrTheEnvironmentOnly)
{
    // Prepends the program name as argv[0]. The pointers point into the by-value words copy, which
    // lives until parseOptions returns. The defaults path "/nonexistent" supplies nothing.
    // environment is the password text passed in, or nullptr for none.
    auto parse = [](std::vector<std::string> words, const char* environment, Options& o) {
        words.insert(words.begin(), "glint-mqtt");
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(&w[0]);
        return parseOptions(static_cast<int>(argv.size()), argv.data(), o, "/nonexistent", environment);
    };
    const std::string file = ::testing::TempDir() + "/glint-mqtt-password";
    // The first line ends in \r\n and only "s3cret" is expected, so the line break and every later
    // line are dropped.
    std::ofstream(file) << "s3cret\r\nsecond line\n";
    Options fromFile;
    // parseOptions returns -1 for each accepted command line here. The file's password is kept
    // over the environment's.
    EXPECT_EQ(parse({"--password-file", file, "--node", "a/b"}, "fromEnv", fromFile), -1);
    EXPECT_EQ(fromFile.password, "s3cret");
    EXPECT_EQ(fromFile.node, "a_b");
    // With no readable defaults file, the server port is fallbackServerPort.
    EXPECT_EQ(fromFile.server.port, fallbackServerPort);
    Options fromEnvironment;
    EXPECT_EQ(parse({"--server=example:9"}, "fromEnv", fromEnvironment), -1);
    EXPECT_EQ(fromEnvironment.password, "fromEnv");
    EXPECT_EQ(fromEnvironment.server.host, "example");
    EXPECT_EQ(fromEnvironment.server.port, 9);
    // Each of these returns 2: a password on the command line, a password file that does not
    // exist, --cert alone or with --key, --poll 5, a prefix holding a wildcard, and --node with no
    // value.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"--password", "x"}, {"--password-file", "/nonexistent"},
                                               {"--cert", "c"}, {"--cert", "c", "--key", "k"}, {"--poll", "5"}, {"--prefix", "a/#"}, {"--node"}}) {
        Options o;
        EXPECT_EQ(parse(words, nullptr, o), 2) << words[0];
    }
}

}  // namespace
