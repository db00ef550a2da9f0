// The request handler in process on fake devices: each line's reply and diagnostics come back to the caller.
#include "server/null_client.h"
#include "server/replies.h"
#include "server/request_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace server = glint::server;

// A NullClient with six named devices; the group in the fixture is built from exactly these names.
struct SixFakeDevices : server::NullClient {
    SixFakeDevices() { _devices = {"0", "1", "2", "3", "4", "5"}; }
};

class Handler : public ::testing::Test {
protected:
    // Members initialise in declaration order: the group needs the client's devices, and the
    // handler, declared last, takes every member before it.
    SixFakeDevices client;
    server::Registry registry;
    glint::Group group{client, client.devices()};
    server::Widgets widgets;
    boost::asio::io_context io;
    server::RequestHandler handler{io, registry, client, nullptr, group, widgets};
};

TEST_F(Handler, EachLineReturnsItsReplyAndDiagnosticsAndWritesNothing)
{
    struct Case {
        std::string line;
        std::string reply;
        std::string diagnostics;
    };
    // "D d" is an unknown command, a successful wcreate gives neither reply nor diagnostics, and
    // the two "Device not found" messages are joined with no line break between them.
    const std::vector<Case> cases{
        {"", "", ""},
        {"devices", "0\n1\n2\n3\n4\n5\n\n", ""},
        {"D d", "", "invalid command D\n"},
        {"wcreate d Digit 0 0 0 0 0", "", ""},
        {"wcreate x Nope", "", "Widget creation failed"},
        {"wset x 1", "", "No such widget x\n"},
        {"wanim d Nope 10 args", "", "Error setting animation: map::at"},
        {"reorder 0 1", "", "reorder: 2 devices given, the group has 6; order unchanged\n"},
        // Messages of the widget library on this thread belong to the command as well.
        {"wanim d Color 0 9 ff0000", "", "invalid target 9\n"},
        {"stop 9 -1", "", "Device not found: 9Device not found: -1"},
    };
    // Stderr is captured across all the runs and must stay empty: run returns the diagnostics in
    // its result and writes none of them itself.
    testing::internal::CaptureStderr();
    std::vector<server::CommandResult> results;
    for (const auto& c : cases)
        results.push_back(handler.run(c.line));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].reply, cases[i].reply) << cases[i].line;
        EXPECT_EQ(results[i].diagnostics, cases[i].diagnostics) << cases[i].line;
    }
}

// The io_context is never run, yet both completions have been called by the time the checks run,
// so handle calls its completion before it returns.
TEST_F(Handler, HandleWritesTheDiagnosticsThenCompletes)
{
    std::vector<server::CommandResult> done;
    testing::internal::CaptureStderr();
    handler.handle("wset x 1", [&](server::CommandResult r) { done.push_back(std::move(r)); });
    handler.handle("h", [&](server::CommandResult r) { done.push_back(std::move(r)); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No such widget x\n");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].diagnostics, "No such widget x\n");
    // The help reply starts with the devices line and ends in a blank line, like the other
    // multi-line replies.
    EXPECT_EQ(done[1].reply.rfind("devices: space-separated device list\n", 0), 0u);
    EXPECT_EQ(done[1].reply.substr(done[1].reply.size() - 2), "\n\n");
}

TEST_F(Handler, TheColourEchoIsNoFaultButASkippedColourIs)
{
    // The echo is 0000ff for each of the 8 LEDs: 48 hex digits and a line feed.
    const std::string echo = "0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff\n";
    auto good = handler.run("color 0000ff 255");
    EXPECT_EQ(good.echo, echo);
    EXPECT_EQ(good.diagnostics + good.quietFault, "");
    EXPECT_EQ(server::statusLine(good), "ok\n");

    // With a brightness that is not a number, the echo is still made and nothing is written, but
    // the status line still reports the fault.
    auto noBrightness = handler.run("color 0000ff x 0");
    EXPECT_EQ(noBrightness.echo, echo);
    EXPECT_EQ(noBrightness.diagnostics, "");
    EXPECT_EQ(server::statusLine(noBrightness), "error: color: BRIGHTNESS missing or not a number; no bar touched\n");

    // On the error stream the echo comes first, as it was written; the quiet fault never appears there.
    testing::internal::CaptureStderr();
    handler.handle("color 0000ff 255 7", [](server::CommandResult) {});
    handler.handle("color 0000ff", [](server::CommandResult) {});
    // The first command writes the echo and then its device error; the second writes only the
    // echo, and its missing brightness stays quiet.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), echo + "Device not found: 7" + echo);
}

// An outcome with these faults: written ones and a quiet one.
server::CommandResult faults(std::string diagnostics, std::string quietFault = "")
{
    server::CommandResult result;
    result.diagnostics = std::move(diagnostics);
    result.quietFault = std::move(quietFault);
    return result;
}

TEST(StatusLine, FaultsBecomeOneLine)
{
    const std::string x499(499, 'x');
    // Line breaks and blank lines become "; ", a quiet fault follows the written ones, and text
    // over 500 bytes is cut to 500 followed by "..."; with 499 x's before a two-byte character,
    // the cut at 500 falls inside that character, so only the 499 bytes are kept.
    const std::vector<std::pair<server::CommandResult, std::string>> cases{
        {faults(""), "ok\n"},
        {faults("No such widget x\n"), "error: No such widget x\n"},
        {faults("first\nsecond\n"), "error: first; second\n"},
        {faults("first\r\n\r\nsecond"), "error: first; second\n"},
        {faults("Device not found: 9", "skipped"), "error: Device not found: 9; skipped\n"},
        {faults("", "skipped"), "error: skipped\n"},
        {faults(std::string(600, 'y')), "error: " + std::string(500, 'y') + "...\n"},
        // A two-byte character across the cut is dropped whole.
        {faults(x499 + "\xc3\xa9" + "tail"), "error: " + x499 + "...\n"},
    };
    for (const auto& [result, status] : cases)
        EXPECT_EQ(server::statusLine(result), status) << result.diagnostics;
}

}  // namespace
