// The glint tool end to end, on simulated bars preloaded under the real hidapi.
#include "process.h"
#include "sequence-text.h"
#include "temp-dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The test process's own environment, which TerminalRun copies into the child's after the entries
// it is given.
extern char** environ;

namespace {

using glint::test::colourText;
using glint::test::multipleFile;
using glint::test::simpleFile;
using glint::test::slotLine;

// How one run of the tool ended and what it printed.
struct Result {
    // The exit status as Process::wait reports it (128 + signal number for a run ended by a
    // signal), or -1 when the run had not ended within glint()'s 60 second allowance.
    int status;
    std::string out;
    std::string err;
};

// Each entry is PATH=SERIAL, as list prints them back. They are given out of path order, yet
// indexes follow the paths: 0 is sim-a (0000000A), 1 is sim-b (0000000B), 2 is sim-c (DEADBEEF).
// Tests pass "0" instead where no bar should be attached.
constexpr const char* kBars = "sim-b=0000000B,sim-a=0000000A,sim-c=DEADBEEF";

// A program whose standard error is a terminal (standard input and output are /dev/null); what the
// terminal shows is read from its other side. The program is killed when the object goes.
class TerminalRun {
public:
    // grantpt and unlockpt must succeed before the other side can be opened by name; O_NOCTTY
    // keeps the terminal from becoming the test process's controlling terminal.
    TerminalRun(std::vector<std::string> argv, const std::vector<std::string>& env) {
        _terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (_terminal < 0 || grantpt(_terminal) != 0 || unlockpt(_terminal) != 0)
            throw std::runtime_error("no pseudo terminal");
        // Non-blocking, so readSome returns at once when nothing new is shown and waitFor can keep
        // checking its deadline.
        fcntl(_terminal, F_SETFL, O_NONBLOCK);
        // The path of the terminal's other side, which the child opens as its standard error.
        const std::string side = ptsname(_terminal);
        // The given entries come first. An inherited entry is added only when no given entry has
        // the same name, so a given LD_PRELOAD replaces the test's own instead of standing beside
        // it.
        std::vector<std::string> environment(env);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto named = [&](const std::string& given) {
                // Names are compared with their '=' included, so "GLINT_SIM_BARS=x" matches
                // "GLINT_SIM_BARS=y" but not "GLINT_SIM_BARS_X=y".
                return given.substr(0, given.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
            };
            if (std::none_of(env.begin(), env.end(), named))
                environment.push_back(entry);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Only descriptor 2 is a terminal; standard input and output stay /dev/null as in a plain
        // run.
        posix_spawn_file_actions_addopen(&actions, 2, side.c_str(), O_RDWR | O_NOCTTY, 0);
        // pointers() takes its vector by non-const reference, which is why argv is taken by value;
        // the temporary pointer vectors last to the end of this full expression, so they stay
        // valid while posix_spawn reads them.
        const int rc =
            posix_spawn(&_pid, argv[0].c_str(), &actions, nullptr, pointers(argv).data(), pointers(environment).data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }
    // _status is set only by stop(), so a child that stop() has reaped is not killed or waited for
    // again.
    ~TerminalRun() {
        if (!_status) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        close(_terminal);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    /// Reads the terminal until it has shown `text` or `timeout` passed; everything shown so far.
    const std::string& waitFor(const std::string& text, std::chrono::seconds timeout) {
        // The shown text is returned also when the deadline passes without `text`, so callers must
        // check it themselves.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (_shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            // The sleep happens only when a read brought nothing, so a busy terminal is drained
            // without pauses.
            if (!readSome())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return _shown;
    }
    /// Sends `sig`, then waits for the exit status and reads what was shown up to then.
    std::optional<int> stop(int sig) {
        // The signal goes first; waitpid is then polled every 10 ms for up to 30 seconds.
        kill(_pid, sig);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (waitpid(_pid, &status, WNOHANG) != _pid && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A child still running after 30 seconds yields nothing and leaves _status empty, so the
        // destructor still kills and reaps it.
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        // Output written just before the exit may still be waiting on the terminal; reading until
        // readSome fails collects it into _shown.
        while (readSome()) {
        }
        // The same convention as Process::wait: 128 + signal number for a run ended by a signal,
        // e.g. 130 for SIGINT.
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return _status;
    }
    const std::string& shown() const { return _shown; }

private:
    // False when a read brings nothing: no new output on the non-blocking terminal, a read error
    // or end of input; true after appending what arrived to _shown.
    bool readSome() {
        char buffer[4096];
        const ssize_t n = read(_terminal, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        _shown.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // The pointers point into `texts`, which must outlive their use; the closing nullptr is the
    // terminator posix_spawn expects in argv and envp.
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (std::string& text : texts)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    // The side the test reads; the child holds the other side as its standard error.
    int _terminal = -1;
    pid_t _pid = -1;
    // Empty until stop() has reaped the child; while empty, the destructor kills and reaps it.
    std::optional<int> _status;
    // Everything read from the terminal so far, in order.
    std::string _shown;
};

// Each test gets its own scratch directory holding a state directory and a trace file, so tests
// share no bar state.
class ToolTest : public ::testing::Test {
protected:
    // Every run of the tool within one test sees the same state directory, so a name, brightness
    // or colour set by one run is found by the next; the trace file collects the reports written
    // to the bars.
    std::vector<std::string> environment(const std::string& bars) const {
        return {"LD_PRELOAD=" GLINT_SIM_LIB, "GLINT_SIM_BARS=" + bars, "GLINT_SIM_STATE=" + dir.path("state"),
                "GLINT_SIM_TRACE=" + dir.path("trace")};
    }

    // Runs the tool with standard input from /dev/null, on kBars unless other bars are given.
    Result glint(const std::vector<std::string>& args, const std::string& bars = kBars) const {
        std::vector<std::string> argv = {GLINT_BIN_DIR "/glint"};
        argv.insert(argv.end(), args.begin(), args.end());
        glint::test::Process tool(argv, environment(bars));
        // A run still going after 60 seconds is recorded with status -1 and is killed when `tool`
        // goes.
        const int status = tool.wait(std::chrono::seconds(60)).value_or(-1);
        return {status, tool.out(), tool.err()};
    }

    // Writes the lines as one text under `name` in the scratch directory and returns that path.
    std::string file(const std::string& name, const std::vector<std::string>& lines) const {
        glint::test::writeFile(dir.path(name), glint::test::joined(lines));
        return dir.path(name);
    }

    // The reports written to the bar with `serial` since the trace began, as 64 hex digits each.
    std::vector<std::string> traced(const std::string& serial) const {
        std::vector<std::string> reports;
        std::istringstream lines(glint::test::readFile(dir.path("trace")));
        std::string who, hex;
        // The trace is read as pairs of whitespace-separated words, a serial then a report; 64 hex
        // digits make a 32-byte report, so byte 0 is digits 0 and 1 and byte 25 starts at digit
        // 50.
        while (lines >> who >> hex) {
            if (who == serial)
                reports.push_back(hex);
        }
        return reports;
    }

    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        // The line feed is added back and a carriage return is kept, so a downloaded "slot
        // ...\r\n" line compares equal to the CR LF line it was made from.
        while (std::getline(in, line))
            lines.push_back(line + "\n");
        return lines;
    }

    // The simulator's state directory must exist before the first run; the test stops here when it
    // cannot be made.
    void SetUp() override { ASSERT_EQ(mkdir(dir.path("state").c_str(), 0700), 0); }

    // Made before SetUp runs and removed with its content when the test ends.
    glint::test::TempDir dir;
};

TEST_F(ToolTest, ListsBarsInPathOrderAndSelectsBySerialOrIndex) {
    // The serial is given in lower case and still selects 0000000B.
    ASSERT_EQ(glint({"-d", "0000000b", "name", "Hall way"}).status, 0);
    ASSERT_EQ(glint({"-d", "0", "name", "First"}).status, 0);
    const auto listed = glint({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // Each line is serial, name and path separated by tabs; an unnamed bar leaves its name empty
    // between two tabs.
    EXPECT_EQ(listed.out, "0000000A\tFirst\tsim-a\n0000000B\tHall way\tsim-b\nDEADBEEF\t\tsim-c\n");
}

TEST_F(ToolTest, SetsUpBarsAndShowsTheirInformation) {
    // Only DEADBEEF gets brightness 42; color without -d goes to all three bars; bar 0 is only
    // stopped, while bar 1 is stopped and then started.
    ASSERT_EQ(glint({"-d", "2", "brightness", "42"}).status, 0);
    ASSERT_EQ(glint({"color", "f00", "200"}).status, 0);
    ASSERT_EQ(glint({"-d", "0", "-d", "1", "stop"}).status, 0);
    ASSERT_EQ(glint({"-d", "1", "start"}).status, 0);
    const auto info = glint({"-d", "DEADBEEF", "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    const std::string red = "FF0000 FF0000 FF0000 FF0000 FF0000 FF0000 FF0000 FF0000";
    EXPECT_EQ(info.out, "Name: \r\nSerial: DEADBEEF\r\nSaved Brightness: 42%\r\nShowing: " + red + "\r\n");
    const auto a = traced("0000000A");
    const auto b = traced("0000000B");
    // The expected colour report: code 00, all 8 LEDs as ff0000, brightness 200 as c8 in byte 25,
    // then 6 zero bytes: 2 + 48 + 2 + 12 = 64 digits.
    std::string redReport = "00";
    for (int led = 0; led < 8; ++led)
        redReport += "ff0000";
    redReport += "c8" + std::string(12, '0');
    EXPECT_NE(std::find(a.begin(), a.end(), redReport), a.end());
    // Bar 0 was only stopped, so its 03 report comes from stop; bar 1's 02 report comes from the
    // start that followed its stop.
    EXPECT_NE(std::find(a.begin(), a.end(), "03" + std::string(62, '0')), a.end());
    EXPECT_NE(std::find(b.begin(), b.end(), "02" + std::string(62, '0')), b.end());
}

TEST_F(ToolTest, UploadThenDownloadRoundTrips) {
    const std::vector<std::string> slots = {slotLine(0, '1', '2', {colourText(1)}), slotLine(1, 'A', 'F', {colourText(7)}),
                                            slotLine(2, '0', '3', {colourText(11)})};
    const auto source = simpleFile(3, slots);
    // Upload by index 1 and download by serial 0000000B reach the same bar.
    ASSERT_EQ(glint({"-d", "1", "upload", file("in.seq", source)}).status, 0);
    const auto down = glint({"-d", "0000000B", "download", dir.path("out.seq")});
    ASSERT_EQ(down.status, 0) << down.err;
    const auto lines = linesOf(glint::test::readFile(dir.path("out.seq")));
    ASSERT_EQ(lines.size(), 80u);
    // source holds 7 lines, so i runs from 1 to 5: version, count line and three slots. source[6]
    // is the closing empty line, where the download has the zero slot 03 instead.
    for (size_t i = 1; i < source.size() - 1; ++i)
        EXPECT_EQ(lines[i], source[i]);
    EXPECT_EQ(lines[6], "slot 03 0 0 - " + std::string(24, '0') + "\r\n");
    EXPECT_EQ(lines[79], "\r\n");
}

TEST_F(ToolTest, UploadsAMultipleFileOnMoreBarsThanItIsWrittenFor) {
    const std::string one = colourText(2), two = colourText(9);
    // Written for 2 bars, one slot holding two colours; first looping field 1, total 1.
    const auto source = multipleFile(2, 1, 1, {slotLine(0, '1', '1', {one, two})});
    const auto up = glint({"upload", file("two.seq", source), "--all"});
    EXPECT_EQ(up.status, 0);
    EXPECT_EQ(up.err,
              "Notice: This sequence is only written for 2 GlintSticks, you have 3 selected.\r\n"
              "        The remaining devices will be treated as repeats.\r\n");
    // With 3 bars and 2 colours the third bar repeats the first: bar i gets colour i mod 2.
    const std::vector<std::string> expected = {one, two, one};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("bar " + std::to_string(i));
        ASSERT_EQ(glint({"-d", std::to_string(i), "download", dir.path("out.seq"), "--all"}).status, 0);
        EXPECT_EQ(linesOf(glint::test::readFile(dir.path("out.seq")))[3], "slot 00 1 1 - " + expected[i] + "\r\n");
    }
}

TEST_F(ToolTest, StreamsAndFadesUntilInterrupted) {
    // Each slot line has one colour, so the file counts as written for one bar, while running
    // without -d selects all three.
    const auto source = simpleFile(2, {slotLine(0, '1', '1', {colourText(3)}), slotLine(1, '1', '1', {colourText(4)})});
    glint::test::Process stream({GLINT_BIN_DIR "/glint", "stream", file("s.seq", source), "--brightness", "7"},
                                environment(kBars));
    // Waits for frames on every bar; a stream that never plays ends the test at its allowance.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto playing = [&] {
        // Twelve traced reports per bar count as playing; at the deadline the loop gives up and
        // the checks below fail instead.
        for (const char* serial : {"0000000A", "0000000B", "DEADBEEF"})
            if (traced(serial).size() < 12)
                return false;
        return true;
    };
    while (!playing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream.signal(SIGINT);
    // SIGINT ends a stream with status 0.
    EXPECT_EQ(stream.wait(std::chrono::seconds(60)), std::optional<int>(0)) << stream.err();
    EXPECT_EQ(stream.err(),
              "Notice: This sequence is only written for 1 GlintSticks, you have 3 selected.\r\n"
              "        The remaining devices will be treated as repeats.\r\n");
    EXPECT_GE(traced("0000000B").size(), 12u);
    for (const std::string& report : traced("0000000A")) {
        // Only colour reports (code 00) are checked; their byte 25, digits 50 and 51, holds the 7
        // from --brightness.
        if (report.compare(0, 2, "00") == 0) {
            EXPECT_EQ(report.substr(50, 2), "07");
        }
    }

    // Fades bar 1 to blue with fade code 1 and brightness 9, after the stream has ended.
    const auto faded = glint({"-d", "1", "fade", "00f", "1", "--brightness", "9"});
    EXPECT_EQ(faded.status, 0) << faded.err;
    const auto info = glint({"-d", "1", "info"});
    EXPECT_NE(info.out.find("Showing: 0000FF 0000FF"), std::string::npos) << info.out;
}

TEST_F(ToolTest, ErrorsEndWithAMessageAndAStatus) {
    const std::string good = file("good.seq", simpleFile(1, {slotLine(0, '1', '1', {colourText(0)})}));
    auto unknown = simpleFile(1, {slotLine(0, '1', '1', {colourText(0)})});
    // Only the version line differs from the good file, so the failure comes from the format name
    // alone.
    unknown[1] = "Version: Odd Sequence Format\r\n";
    const std::string odd = file("odd.seq", unknown);
    struct Case {
        std::vector<std::string> args;
        std::string bars;
        int status;
        std::string message;
    };
    // Status 1 marks a failure at run time (no such bar, unreadable file or format, unwritable
    // download), status 2 a wrong command line. For example index 3 is out of range for bars 0 to
    // 2, a 27-character name is one more than the 26 accepted elsewhere, and 23 colour digits fall
    // between the accepted 6 and 24.
    const std::vector<Case> cases = {
        {{"-d", "0000000C", "info"}, kBars, 1, "no attached bar matches '0000000C'"},
        {{"-d", "3", "info"}, kBars, 1, "no attached bar matches '3'"},
        {{"-d", "kitchen", "start"}, kBars, 1, "no attached bar matches 'kitchen'"},
        {{"info"}, "0", 1, "no bar is attached"},
        {{"upload", dir.path("absent.seq")}, kBars, 1, "cannot read " + dir.path("absent.seq")},
        {{"stream", dir.path("absent.seq")}, kBars, 1, "cannot read " + dir.path("absent.seq")},
        {{"upload", odd}, kBars, 1, "Unknown file format."},
        {{"stream", odd}, kBars, 1, "Unknown file format."},
        {{"-d", "0", "download", dir.path("no/such/dir.seq")}, kBars, 1, "cannot write"},
        {{"download", dir.path("x.seq")}, kBars, 2, "exactly one bar"},
        {{"brightness", "0"}, kBars, 2, "PERCENT must be"},
        {{"brightness", "ten"}, kBars, 2, "PERCENT must be"},
        {{"color", "red"}, kBars, 2, "is not a colour"},
        {{"color", "ff"}, kBars, 2, "is not a colour"},
        {{"color", "#12345"}, kBars, 2, "is not a colour"},
        {{"color", std::string(23, 'a')}, kBars, 2, "is not a colour"},
        {{"color", "#"}, kBars, 2, "is not a colour"},
        {{"color", "##f00"}, kBars, 2, "is not a colour"},
        {{"fade", "f00#", "1"}, kBars, 2, "is not a colour"},
        {{"name", std::string(27, 'n')}, kBars, 2, "too long for a name"},
        {{"name", "caf\xc3\xa9"}, kBars, 2, "printable ASCII"},
        {{"name", "tab\there"}, kBars, 2, "printable ASCII"},
        {{"list", "--all"}, kBars, 2, "unknown option '--all'"},
        {{"upload", good, "--json"}, kBars, 2, "unknown option '--json'"},
        {{"color", "fff", "256"}, kBars, 2, "BRIGHTNESS must be"},
        {{"fade", "fff", "10"}, kBars, 2, "is not a fade code"},
        {{"stream", good, "--brightness"}, kBars, 2, "--brightness needs a value"},
        {{"upload", good, "--fast"}, kBars, 2, "unknown option '--fast'"},
        {{"info", "now"}, kBars, 2, "wrong number of arguments"},
        {{"frobnicate"}, kBars, 2, "unknown command 'frobnicate'"},
        {{"-d"}, kBars, 2, "-d needs a bar"},
        {{}, kBars, 2, "no command given"},
    };
    for (const Case& c : cases) {
        // The arguments joined with spaces name the case in a failure message; the case without
        // arguments gets an empty name.
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        // The trace is emptied before each case so that only this run's reports are checked below.
        glint::test::writeFile(dir.path("trace"), "");
        const auto result = glint(c.args, c.bars);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // A failed run prints nothing to standard output.
        EXPECT_EQ(result.out, "");
        // Nothing but the serial and name queries reaches a bar when the command fails.
        for (const char* serial : {"0000000A", "0000000B", "DEADBEEF"}) {
            for (const std::string& report : traced(serial))
                EXPECT_TRUE(report.substr(0, 2) == "0a" || report.substr(0, 2) == "09") << report;
        }
    }
}

TEST_F(ToolTest, HelpAndVersion) {
    // --help after a command prints the whole usage, the download line included.
    const auto help = glint({"upload", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("glint -d BAR download FILE [--all]"), std::string::npos);
    const auto version = glint({"version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("glint v0.2.3"), std::string::npos);
}

TEST_F(ToolTest, FindsABarByItsStoredName) {
    ASSERT_EQ(glint({"-d", "0000000B", "name", "kitchen"}).status, 0);
    // CAFEF00D looks like a serial, but no attached bar has it, so it is found as DEADBEEF's name.
    ASSERT_EQ(glint({"-d", "DEADBEEF", "name", "CAFEF00D"}).status, 0);
    // 26 characters is the longest name accepted; 27 fails in ErrorsEndWithAMessageAndAStatus.
    const std::string longest(26, 'z');
    ASSERT_EQ(glint({"-d", "0", "name", longest}).status, 0);
    struct Case {
        std::string selector;
        std::string serial;
    };
    // A serial or an index wins over a name; a name that looks like a serial still finds its bar.
    for (const Case& c : std::vector<Case>{{"kitchen", "0000000B"}, {"CAFEF00D", "DEADBEEF"}, {longest, "0000000A"}}) {
        SCOPED_TRACE(c.selector);
        const auto info = glint({"-d", c.selector, "info"});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Serial: " + c.serial), std::string::npos) << info.out;
    }
    // Bar 2 now shares the name kitchen with bar 1, so the name no longer picks one bar and the
    // run fails with status 1.
    ASSERT_EQ(glint({"-d", "2", "name", "kitchen"}).status, 0);
    const auto twice = glint({"-d", "kitchen", "start"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("2 bars are named 'kitchen': give a serial or an index"), std::string::npos) << twice.err;
}

TEST_F(ToolTest, ListAndInfoAsJson) {
    // The quotes in the name must come back escaped in the JSON text.
    ASSERT_EQ(glint({"-d", "0000000B", "name", "Hall \"way\""}).status, 0);
    ASSERT_EQ(glint({"-d", "0000000B", "brightness", "42"}).status, 0);
    ASSERT_EQ(glint({"-d", "0000000B", "color", "#00ff80"}).status, 0);
    const auto listed = glint({"list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Parsed and compared as JSON values, so spacing in the output does not matter.
    EXPECT_EQ(nlohmann::json::parse(listed.out), nlohmann::json::parse(R"([
        {"index": 0, "serial": "0000000A", "name": "", "path": "sim-a"},
        {"index": 1, "serial": "0000000B", "name": "Hall \"way\"", "path": "sim-b"},
        {"index": 2, "serial": "DEADBEEF", "name": "", "path": "sim-c"}])"));
    const auto info = glint({"-d", "1", "info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::vector<std::string> green(8, "00FF80");
    // info --json gives an array with one object for the selected bar, holding its saved
    // brightness and its 8 LED colours in upper case.
    EXPECT_EQ(nlohmann::json::parse(info.out),
              nlohmann::json::array({{{"index", 1}, {"serial", "0000000B"}, {"name", "Hall \"way\""}, {"path", "sim-b"},
                                      {"brightness", 42}, {"showing", green}}}));
}

TEST_F(ToolTest, ListSaysSoWhenNoBarIsAttached) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"list", "--json"}}) {
        // With no bar attached, list still ends with status 0 and says so on standard error; plain
        // output is empty, JSON output is an empty array.
        const auto listed = glint(args, "0");
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.err, "glint: no bar is attached\n");
        EXPECT_EQ(listed.out, args.size() == 1 ? "" : "[]\n");
    }
}

TEST_F(ToolTest, ColoursInEveryDigitCountAndWithAHash) {
    struct Case {
        std::string colour;
        std::string led0;
        std::string led7;
    };
    // Accepted digit counts are 1, 3, 6, 24 and 48, with spaces and one leading # allowed. "#f80"
    // gives FF8800 on LEDs 0 and 7; a single "f" gives FF0000; 24 digits give 3 per LED, so 21
    // zeros then fff leave LED 0 at 000000 and LED 7 at FFFFFF; 48 digits give 6 per LED, so LED 0
    // is 123456.
    const std::vector<Case> cases = {
        {"#f80", "FF8800", "FF8800"},
        {"#A1b2C3", "A1B2C3", "A1B2C3"},
        {"a1 b2 c3", "A1B2C3", "A1B2C3"},
        {"f", "FF0000", "FF0000"},
        {"#" + std::string(21, '0') + "fff", "000000", "FFFFFF"},
        {"12345678" + std::string(40, '0'), "123456", "000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        ASSERT_EQ(glint({"-d", "0", "color", c.colour}).status, 0);
        const auto info = nlohmann::json::parse(glint({"-d", "0", "info", "--json"}).out);
        EXPECT_EQ(info[0]["showing"][0], c.led0);
        EXPECT_EQ(info[0]["showing"][7], c.led7);
    }
}

// Hand-written files often have Unix line ends; the tool gives the library CR LF lines.
TEST_F(ToolTest, UploadsAndStreamsFilesWithUnixLineEnds) {
    const auto source = simpleFile(2, {slotLine(0, '1', '2', {colourText(1)}), slotLine(1, '0', '0', {colourText(5)})});
    std::string unix = glint::test::joined(source);
    // Every carriage return is removed, leaving Unix line ends throughout.
    unix.erase(std::remove(unix.begin(), unix.end(), '\r'), unix.end());
    glint::test::writeFile(dir.path("unix.seq"), unix);
    const auto up = glint({"-d", "0", "upload", dir.path("unix.seq")});
    ASSERT_EQ(up.status, 0) << up.err;
    ASSERT_EQ(glint({"-d", "0", "download", dir.path("out.seq")}).status, 0);
    const auto lines = linesOf(glint::test::readFile(dir.path("out.seq")));
    ASSERT_EQ(lines.size(), 80u);
    // The download is written with CR LF lines again, so it matches the CR LF source.
    EXPECT_EQ(lines[2], source[2]);
    EXPECT_EQ(lines[3], source[3]);
    EXPECT_EQ(lines[4], source[4]);

    // Emptied so that the count below is of the stream's reports only.
    glint::test::writeFile(dir.path("trace"), "");
    glint::test::Process stream({GLINT_BIN_DIR "/glint", "-d", "1", "stream", dir.path("unix.seq")},
                                environment(kBars));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (traced("0000000B").size() < 12 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stream.signal(SIGINT);
    EXPECT_EQ(stream.wait(std::chrono::seconds(60)), std::optional<int>(0)) << stream.err();
    // No notice here: -d 1 selects one bar, the number the file is written for.
    EXPECT_EQ(stream.err(), "");
    EXPECT_GE(traced("0000000B").size(), 12u);
}

TEST_F(ToolTest, StreamShowsPassAndSlotOnATerminal) {
    std::vector<std::string> slots;
    for (int s = 0; s < 4; ++s)
        slots.push_back(slotLine(s, '0', '0', {colourText(s)}));
    // One bar, first looping field 3, total 4: slots 00 and 01 play once as the intro and slots 02
    // and 03 repeat, so the field's 3 names the third slot, slot 02.
    const std::string path = file("intro.seq", multipleFile(1, 3, 4, slots));
    TerminalRun stream({GLINT_BIN_DIR "/glint", "-d", "0", "stream", path}, environment(kBars));
    // The result is not checked here; if the text never appears, the ordered search below fails on
    // it.
    stream.waitFor("pass 3, slot 02", std::chrono::seconds(60));
    EXPECT_EQ(stream.stop(SIGINT), std::optional<int>(0));
    const std::string& shown = stream.shown();
    size_t at = 0;
    // Each step is searched from where the one before was found, so the steps must appear in this
    // order.
    for (const char* step : {"intro, slot 00", "intro, slot 01", "pass 1, slot 02", "pass 1, slot 03",
                             "pass 2, slot 02", "pass 3, slot 02"}) {
        const size_t found = shown.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " missing from " << shown;
        at = found;
    }
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << "the shell prompt would follow the progress line";
}

// The sample files of the docs: each uploads (bar 0 stores its first looping slot) and streams.
TEST_F(ToolTest, SampleSequencesUploadAndStream) {
    struct Case {
        std::string name;
        std::string active;
        std::string firstStored;
    };
    // The active count and the slot 00 line expected in bar 0's download of each sample file.
    const std::vector<Case> cases = {
        {"rainbow.seq", "06", "slot 00 3 6 - " + std::string("F00F00F00F00F00F00F00F00")},
        {"chase.seq", "08", "slot 00 1 0 - FA0000000000000000000000"},
        {"two-bars.seq", "04", "slot 00 3 4 - F00F00F00F00F00F00F00F00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = GLINT_SOURCE_DIR "/examples/sequences/" + c.name;
        const auto up = glint({"-d", "0", "-d", "1", "upload", path});
        ASSERT_EQ(up.status, 0) << up.err;
        // No "Unknown" anywhere in standard error, so the sample's format was recognised.
        EXPECT_EQ(up.err.find("Unknown"), std::string::npos) << up.err;
        ASSERT_EQ(glint({"-d", "0", "download", dir.path("out.seq")}).status, 0);
        const auto lines = linesOf(glint::test::readFile(dir.path("out.seq")));
        ASSERT_EQ(lines.size(), 80u);
        EXPECT_EQ(lines[2], "Active Slots: " + c.active + "\r\n");
        EXPECT_EQ(lines[3], c.firstStored + "\r\n");

        // Emptied so that the counts below are of this stream's reports, not of the upload's.
        glint::test::writeFile(dir.path("trace"), "");
        glint::test::Process stream({GLINT_BIN_DIR "/glint", "-d", "0", "-d", "1", "stream", path}, environment(kBars));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Both selected bars must reach 12 reports; bar 2 is not selected and is not waited for.
        while ((traced("0000000A").size() < 12 || traced("0000000B").size() < 12) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.signal(SIGINT);
        EXPECT_EQ(stream.wait(std::chrono::seconds(60)), std::optional<int>(0)) << stream.err();
        EXPECT_EQ(stream.err().find("Unknown"), std::string::npos) << stream.err();
        EXPECT_GE(traced("0000000A").size(), 12u);
        EXPECT_GE(traced("0000000B").size(), 12u);
    }
}

}  // namespace
