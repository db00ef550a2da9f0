// The live page in a real browser: what its LED cells show against what the simulated bars were sent,
// its controls, its reconnection, and how it draws the server's snapshots.
#include "headless_chromium.h"
#include "sim_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace glint::test {
namespace {

using Json = nlohmann::json;
using Ms = std::chrono::milliseconds;

/// Serial to what one bar shows: its eight colours by LED, then its brightness in decimal.
using Bars = std::map<std::string, std::vector<std::string>>;

/// Everything the tests read from the page, as JSON (an empty status while the page is still loading).
const std::string readPage = R"js((() => ({
  status: (document.getElementById('status') || {}).textContent || '',
  leds: Array.from(document.querySelectorAll('.led'),
                   (e) => [e.dataset.serial || '', e.dataset.led || '', e.dataset.color || '']),
  rows: Array.from(document.querySelectorAll('#bars tr'),
                   (r) => [r.dataset.serial || '', r.dataset.brightness || '', r.classList.contains('gone')]),
  widgets: Array.from(document.querySelectorAll('#widgets tr'),
                      (r) => [r.dataset.uid, r.dataset.animation, r.dataset.frequency]),
  errors: Array.from(document.querySelectorAll('.error'), (e) => e.textContent).filter((t) => t !== ''),
}))())js";

/// The bars as the page shows them; a cell without a proper serial or LED number shows up as "?".
Bars shownOnPage(const Json& page)
{
    Bars bars;
    for (const auto& row : page.at("rows"))
        bars[row[0].get<std::string>()] = std::vector<std::string>(9, "?");
    for (const auto& cell : page.at("leds")) {
        const std::string serial = cell[0].get<std::string>();
        const std::string led = cell[1].get<std::string>();
        if (bars.count(serial) && led.size() == 1 && led[0] >= '0' && led[0] <= '7')
            bars[serial][static_cast<std::size_t>(led[0] - '0')] = cell[2].get<std::string>();
        else
            bars["?"] = {serial, led};
    }
    for (const auto& row : page.at("rows"))
        bars[row[0].get<std::string>()][8] = row[1].get<std::string>();
    return bars;
}

/// A bar's colours and brightness as sent in a colour report (code 00, 48 colour digits, brightness).
std::vector<std::string> colorReport(const std::string& hex)
{
    std::vector<std::string> state;
    for (std::size_t led = 0; led < 8; ++led)
        state.push_back(hex.substr(2 + 6 * led, 6));
    state.push_back(std::to_string(std::stoi(hex.substr(50, 2), nullptr, 16)));
    return state;
}

/// Each bar of `serials` with every state the trace says it was sent, in order; the first is what a bar
/// shows before anything (black, brightness 0).
std::map<std::string, std::vector<std::vector<std::string>>> sentStates(const std::string& trace,
                                                                        const std::vector<std::string>& serials)
{
    std::vector<std::string> before(8, "000000");
    before.push_back("0");
    std::map<std::string, std::vector<std::vector<std::string>>> sent;
    for (const auto& serial : serials)
        sent[serial] = {before};
    static const std::regex colorLine("([0-9A-F]{8}) (00[0-9a-f]{62})");
    for (const auto& line : SimServer::lines(trace)) {
        std::smatch m;
        if (std::regex_match(line, m, colorLine) && sent.count(m[1]))
            sent[m[1]].push_back(colorReport(m[2]));
    }
    return sent;
}

/// What each bar of `serials` was sent last.
Bars lastSent(const std::string& trace, const std::vector<std::string>& serials)
{
    Bars last;
    for (const auto& bar : sentStates(trace, serials))
        last[bar.first] = bar.second.back();
    return last;
}

/// The HTTP port the server printed on its error stream.
int httpPort(Process& server)
{
    static const std::regex line("http listening on [^\\n]*:([0-9]+)\\n");
    std::smatch m;
    for (const auto end = Process::Clock::now() + Ms(10000); Process::Clock::now() < end;) {
        const std::string err = server.err();
        if (std::regex_search(err, m, line))
            return std::stoi(m[1]);
        std::this_thread::sleep_for(Ms(10));
    }
    throw std::runtime_error("no HTTP port line; stderr: " + server.err());
}

/// Where screenshots are kept for a look after the run.
std::string artifact(const std::string& name)
{
    ::mkdir(GLINT_ARTIFACT_DIR, 0755);
    return GLINT_ARTIFACT_DIR "/" + name;
}

std::string pageUrl(int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

/// A snapshot as the server sends it: `bars` of (serial, present, brightness, eight colours), `widgets` as given.
std::string snapshot(const std::vector<std::tuple<std::string, bool, int, std::vector<std::string>>>& bars,
                     const Json& widgets)
{
    Json list = Json::array();
    for (const auto& [serial, present, brightness, leds] : bars)
        list.push_back({{"position", list.size()}, {"serial", serial}, {"present", present},
                        {"brightness", brightness}, {"leds", leds}});
    return Json{{"bars", list}, {"widgets", widgets}}.dump();
}

Json widget(const std::string& uid, const Json& animation, int frequency)
{
    return {{"uid", uid}, {"kind", "Digit"},
            {"region", {{"firstDev", 0}, {"lastDev", 4}, {"firstLed", 0}, {"lastLed", 4}}},
            {"animation", animation}, {"frequency", frequency}};
}

/// The built server on the simulated bars `bars` (comma-separated serials) with its HTTP port chosen by the
/// system, and a browser showing its page.
struct LivePage {
    explicit LivePage(const std::string& bars, std::vector<std::string> args = {"-n", "--http", "0"})
        : sim(bars, {}, args), port(httpPort(sim.server.process)), serials(split(bars))
    {
        browser.open(pageUrl(port));
    }

    /// Polls the page until `done` accepts what it shows; what it showed last.
    template <typename Done>
    Json waitFor(Done done, Ms timeout = Ms(20000))
    {
        return browser.evaluateUntil(readPage, done, timeout);
    }

    /// Waits until the page is live and lists `bars` in that order; throws when it does not come.
    void waitLive(const std::vector<std::string>& bars)
    {
        auto live = [&](const Json& page) {
            std::vector<std::string> rows;
            for (const auto& row : page["rows"])
                rows.push_back(row[0]);
            return page["status"] == "live" && rows == bars;
        };
        const Json page = waitFor(live);
        if (!live(page))
            throw std::runtime_error("the page did not come live with its bars: " + page.dump()
                                     + "\nserver: " + sim.server.process.err() + "\nbrowser: " + browser.log());
    }

    /// Waits until the page shows what each bar was sent last; both, as last seen.
    std::pair<Bars, Bars> settled(Ms timeout = Ms(20000))
    {
        const auto end = Process::Clock::now() + timeout;
        for (;;) {
            Bars page = shownOnPage(browser.evaluate(readPage));
            Bars sent = lastSent(sim.trace.read(), serials);
            if (page == sent || Process::Clock::now() >= end)
                return {page, sent};
            std::this_thread::sleep_for(Ms(50));
        }
    }

    /// Runs `script` in the page.
    void act(const std::string& script) { browser.evaluate("(() => {" + script + "})()"); }

    static std::vector<std::string> split(const std::string& list)
    {
        std::vector<std::string> items;
        std::istringstream in(list);
        for (std::string item; std::getline(in, item, ',');)
            items.push_back(item);
        return items;
    }

    SimServer sim;
    int port;
    std::vector<std::string> serials;
    HeadlessChromium browser;
};

/// Script that picks `color` (#rrggbb) in the colour control of the bar row `row`.
std::string pick(int row, const std::string& color)
{
    return "const p = document.querySelectorAll('#bars input[type=color]')[" + std::to_string(row) + "];"
           "p.value = '" + color + "'; p.dispatchEvent(new Event('change'));";
}

/// Script that types `value` into the value field of widget `uid` and submits it (a block of its own).
std::string setValue(const std::string& uid, const std::string& value)
{
    return "{ const f = document.querySelector('#widgets tr[data-uid=\"" + uid + "\"] form');"
           "f.querySelector('input').value = " + Json(value).dump() + "; f.requestSubmit(); }";
}

std::vector<std::string> errorsOf(const Json& page)
{
    return page["errors"].get<std::vector<std::string>>();
}

}  // namespace

// The page on its own (no server): each update replaces the whole picture, stale rows and cells go, and a
// message that is no snapshot changes nothing.
TEST(PageFile, DrawsEachSnapshotWhole)
{
    HeadlessChromium browser;
    browser.open("file://" GLINT_PAGE_FILE);
    const auto offline = [](const Json& page) { return page.value("status", "").rfind("offline", 0) == 0; };
    ASSERT_TRUE(offline(browser.evaluateUntil(readPage, offline))) << browser.log();

    const std::vector<std::string> rainbow{"FF0000", "ff8000", "ffff00", "00ff00",
                                           "00FFFF", "0000ff", "8000ff", "000000"};
    const std::vector<std::string> dark(8, "000000");
    const std::vector<std::string> dim(8, "101010");
    auto lower = rainbow;
    lower[0] = "ff0000";
    lower[4] = "00ffff";
    auto withBrightness = [](std::vector<std::string> leds, const std::string& brightness) {
        leds.push_back(brightness);
        return leds;
    };
    struct Case {
        const char* what;
        std::string message;
        Bars bars;
        std::vector<bool> gone;
        Json widgets;
    };
    const std::vector<Case> cases{
        {"two bars and an animated widget",
         snapshot({{"0000000A", true, 255, rainbow}, {"0000000B", false, 7, dark}},
                  Json::array({widget("d", "Blink", 10)})),
         {{"0000000A", withBrightness(lower, "255")}, {"0000000B", withBrightness(dark, "7")}},
         {false, true},
         {{"d", "Blink", "10"}}},
        {"a bar fewer, another bar at position 0, widgets added in uid order and stopped",
         snapshot({{"0000000C", true, 128, dim}},
                  Json::array({widget("a", nullptr, 0), widget("b", "Wave", 20), widget("d", nullptr, 0)})),
         {{"0000000C", withBrightness(dim, "128")}},
         {false},
         {{"a", "", "0"}, {"b", "Wave", "20"}, {"d", "", "0"}}},
        {"a widget gone and a colour that is none",
         snapshot({{"0000000C", true, 128, {"zzzzzz", "101010", "101010", "101010", "101010", "101010", "101010"}}},
                  Json::array({widget("b", "Wave", 5)})),
         {{"0000000C", {"", "101010", "101010", "101010", "101010", "101010", "101010", "", "128"}}},
         {false},
         {{"b", "Wave", "5"}}},
        {"no JSON", "{\"bars\": [", {}, {}, {}},
        {"no bars", R"({"widgets": []})", {}, {}, {}},
    };
    Bars bars;
    std::vector<bool> gone;
    Json widgets;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        browser.evaluate("showSnapshot(" + Json(c.message).dump() + ")");
        if (!c.bars.empty())
            std::tie(bars, gone, widgets) = std::tie(c.bars, c.gone, c.widgets);
        const Json page = browser.evaluate(readPage);
        EXPECT_EQ(shownOnPage(page), bars);
        std::vector<bool> goneRows;
        for (const auto& row : page["rows"])
            goneRows.push_back(row[2].get<bool>());
        EXPECT_EQ(goneRows, gone);
        EXPECT_EQ(page["widgets"], widgets);
    }
    EXPECT_EQ(browser.scriptErrors(), std::vector<std::string>{});
}

TEST(LivePage, ShowsWhatTheBarsWereLastSent)
{
    LivePage live("0000000A,0000000B,0000000C");
    live.waitLive(live.serials);
    live.sim.run("color ff8000 255 0000000A");
    live.sim.run("color 00000f00001f00002f00003f00004f00005f00006f00007f 40 0000000B");
    const auto [page, sent] = live.settled();
    EXPECT_EQ(page, sent);
    EXPECT_EQ(page.at("0000000A"), (std::vector<std::string>{"ff8000", "ff8000", "ff8000", "ff8000", "ff8000",
                                                             "ff8000", "ff8000", "ff8000", "255"}));
    EXPECT_EQ(page.at("0000000B")[7], "00007f");
    EXPECT_EQ(live.browser.scriptErrors(), std::vector<std::string>{});
}

// While the digit's colours wave, every picture the page shows of a bar is one the bar was sent, and the
// pictures change; once the animation stops, the page ends on what the bars were sent last.
TEST(LivePage, FollowsAnAnimatedWidget)
{
    LivePage live("0000000A,0000000B,0000000C,0000000D,0000000E");
    for (const char* line : {"wcreate d Digit 0 0 0 0 0", "wset d 8", "wanim d Color 0 1 808080",
                             "wanim d Color 0 0 000020", "wanim d Wave 20 model=revRGB minV=444 maxV=ccc"})
        live.sim.run(line);
    live.waitLive(live.serials);
    EXPECT_EQ(live.waitFor([](const Json& page) { return page["widgets"].size() == 1; })["widgets"],
              Json::parse(R"([["d", "Wave", "20"]])"));

    std::set<Bars> pictures;
    for (const auto end = Process::Clock::now() + Ms(20000); pictures.size() < 4 && Process::Clock::now() < end;) {
        const Bars page = shownOnPage(live.browser.evaluate(readPage));
        pictures.insert(page);
        // The page may tell of a report a moment before the trace has it.
        const auto sentBy = Process::Clock::now() + Ms(2000);
        for (const auto& [serial, picture] : page) {
            auto wasSent = [&, serial = serial, picture = picture] {
                const auto sent = sentStates(live.sim.trace.read(), live.serials)[serial];
                return std::find(sent.begin(), sent.end(), picture) != sent.end();
            };
            while (!wasSent() && Process::Clock::now() < sentBy)
                std::this_thread::sleep_for(Ms(50));
            ASSERT_TRUE(wasSent()) << serial << " shows " << ::testing::PrintToString(picture)
                                   << ", never sent; trace:\n" << live.sim.trace.read();
        }
        std::this_thread::sleep_for(Ms(100));
    }
    EXPECT_GE(pictures.size(), 4u) << "the page did not follow the animation";
    live.browser.screenshot(artifact("page-animating.png"));

    live.sim.run("wstop d");
    const auto [page, sent] = live.settled();
    EXPECT_EQ(page, sent);
    EXPECT_EQ(live.waitFor([](const Json& page) { return page["widgets"][0][1] == ""; })["widgets"],
              Json::parse(R"([["d", "", "0"]])"));
    EXPECT_EQ(live.browser.scriptErrors(), std::vector<std::string>{});
}

// A colour picked for a bar and a value typed for a widget reach the bars; what the server refuses, and a
// value that is no single word, is shown beside the control until the next success.
TEST(LivePage, ControlsReachTheBarsAndShowErrors)
{
    LivePage live("0000000A,0000000B,0000000C,0000000D,0000000E");
    live.sim.run("wcreate d Digit 0 0 0 0 0");
    live.waitLive(live.serials);
    live.waitFor([](const Json& page) { return page["widgets"].size() == 1; });

    live.act(pick(1, "#00ff00"));
    live.waitFor([](const Json& page) { return shownOnPage(page)["0000000B"][0] == "00ff00"; });
    auto [page, sent] = live.settled();
    EXPECT_EQ(page, sent);
    EXPECT_EQ(page["0000000B"], (std::vector<std::string>{"00ff00", "00ff00", "00ff00", "00ff00", "00ff00",
                                                          "00ff00", "00ff00", "00ff00", "255"}));

    // A 7 leaves LED 0 of its top bar dark, where the 0 before lit it.
    live.act(setValue("d", "7"));
    live.waitFor([](const Json& page) { return shownOnPage(page)["0000000A"][0] == "000000"; });
    std::tie(page, sent) = live.settled();
    EXPECT_EQ(page, sent);

    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases{
        {"a value the widget refuses, typed while a good one is still under way",
         setValue("d", "3") + setValue("d", "12"), {"Error setting value: "}},
        {"two words", setValue("d", "1 2"), {"a value is one word, e.g. 7"}},
        {"a good value clears the error", setValue("d", "5"), {}},
        {"a command the server does not know",
         "document.getElementById('command').value = 'bogus';"
         "document.getElementById('command-form').requestSubmit();",
         {"invalid command bogus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        live.act(c.script);
        // Errors are compared by their start: the widget's own words follow the server's.
        auto starts = [&](const Json& shown) {
            const auto errors = errorsOf(shown);
            return errors.size() == c.errors.size()
                   && std::equal(errors.begin(), errors.end(), c.errors.begin(),
                                 [](const std::string& e, const std::string& start) { return e.rfind(start, 0) == 0; });
        };
        const Json shown = live.waitFor(starts, Ms(10000));
        EXPECT_TRUE(starts(shown)) << ::testing::PrintToString(errorsOf(shown));
    }
    EXPECT_EQ(live.browser.scriptErrors(), std::vector<std::string>{});
}

// The page outlives its server: it says so, and shows the next server on that port once it is up, here a
// read-only one whose refusal shows beside the colour control.
TEST(LivePage, ReconnectsToTheNextServer)
{
    LivePage live("0000000A,0000000B");
    live.waitLive(live.serials);
    live.sim.server.process.signal(SIGKILL);
    ASSERT_TRUE(live.sim.server.process.wait());
    const Json down = live.waitFor([](const Json& page) { return page["status"] != "live"; });
    EXPECT_NE(down["status"], "live");

    SimServer next("0000000C", {}, {"-n", "--http", std::to_string(live.port), "--http-read-only"});
    live.waitLive({"0000000C"});
    live.act(pick(0, "#0000ff"));
    const Json refused = live.waitFor([](const Json& page) { return !page["errors"].empty(); });
    EXPECT_EQ(errorsOf(refused), std::vector<std::string>{"read-only"});
    EXPECT_EQ(live.browser.scriptErrors(), std::vector<std::string>{});
}

}  // namespace glint::test
