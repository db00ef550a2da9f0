// Command reports of the device library against a simulated bar: request bytes, replies,
// failed and missing replies, and the wait bound.
#include "bar_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace sim = glint::sim;
using Report = std::array<uint8_t, 32>;
using Clock = std::chrono::steady_clock;

using glint::test::barPath;

// The library's text results are released with std::free; Text owns one for the length of an
// expression, so getName and the like can be compared inline and still be freed when an
// expectation fails.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// Returns a zeroed 32-byte report whose first bytes are head, the form sim::received hands back;
// head must not exceed 32 bytes, and no caller here gives more than five.
Report reportOf(std::initializer_list<uint8_t> head)
{
    Report r{};
    std::copy(head.begin(), head.end(), r.begin());
    return r;
}

// Values 1 to 24, all different, so a byte that lands at the wrong offset of the colour report or
// of the bar's stored colours shows up, as the checks of colors[0] == 1 and colors[23] == 24 rely
// on.
const unsigned char colorBlock[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                      13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

class Bar : public glint::test::OpenBar {
protected:
    // Copies the simulator's whole state of the bar, lets the caller edit it and writes all of it
    // back, so fields the caller leaves alone keep their values.
    void changeState(const std::function<void(sim::BarState&)>& change)
    {
        auto s = sim::state(barPath);
        change(s);
        sim::setState(barPath, s);
    }
};

TEST_F(Bar, EveryCommandSendsItsExactReport)
{
    // The colour report is id 0, the 24 colour bytes at offsets 1 to 24, then the brightness at
    // 25; colorBlock's last value, 24, thus lands at index 24.
    Report colorReport = reportOf({0});
    std::copy(std::begin(colorBlock), std::end(colorBlock), colorReport.begin() + 1);
    colorReport[25] = 0xC8;

    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    std::string tabbedThirty = thirty;
    // The tab replaces the 'd' at index 3. setName drops it but still stops after the first 26
    // characters of input, so only 25 name bytes are expected: 'abc', then indexes 4 to 25 of
    // thirty, ending at 'z'.
    tabbedThirty[3] = '\t';
    Report first26 = reportOf({8});
    std::copy_n(thirty.begin(), 26, first26.begin() + 1);
    Report tabbed25 = reportOf({8, 'a', 'b', 'c'});
    std::copy_n(thirty.begin() + 4, 22, tabbed25.begin() + 4);

    struct Case {
        const char* what;
        std::function<void(hid_device*)> call;
        Report expected;
    };
    // The table expects setActiveSlots to send 0 as 1 and anything over 76 as 76, start_comm to
    // send the same id 10 report as getSerial, and the high-bytes name to lose both UTF-8 bytes
    // and 0x1F while '~' and 0x7F stay.
    const std::vector<Case> cases = {
        {"setColor", [](hid_device* h) { setColor(h, colorBlock, 0xC8); }, colorReport},
        {"getColor", [](hid_device* h) { std::free(getColor(h)); }, reportOf({1})},
        {"start", start, reportOf({2})},
        {"stop", stop, reportOf({3})},
        {"setActiveSlots 0", [](hid_device* h) { setActiveSlots(h, 0); }, reportOf({4, 1})},
        {"setActiveSlots 42", [](hid_device* h) { setActiveSlots(h, 42); }, reportOf({4, 42})},
        {"setActiveSlots 76", [](hid_device* h) { setActiveSlots(h, 76); }, reportOf({4, 76})},
        {"setActiveSlots 77", [](hid_device* h) { setActiveSlots(h, 77); }, reportOf({4, 76})},
        {"setActiveSlots 200", [](hid_device* h) { setActiveSlots(h, 200); }, reportOf({4, 76})},
        {"getActiveSlots", [](hid_device* h) { getActiveSlots(h); }, reportOf({5})},
        {"setName short", [](hid_device* h) { setName(h, "Desk"); }, reportOf({8, 'D', 'e', 's', 'k'})},
        {"setName 30", [&](hid_device* h) { setName(h, thirty.c_str()); }, first26},
        {"setName tab in 30", [&](hid_device* h) { setName(h, tabbedThirty.c_str()); }, tabbed25},
        {"setName control", [](hid_device* h) { setName(h, "ab\tcd"); }, reportOf({8, 'a', 'b', 'c', 'd'})},
        {"setName high bytes", [](hid_device* h) { setName(h, "a\xC3\xA9~\x7F\x1F"); },
         reportOf({8, 'a', '~', 0x7F})},
        {"setName empty", [](hid_device* h) { setName(h, ""); }, reportOf({8})},
        {"getName", [](hid_device* h) { std::free(getName(h)); }, reportOf({9})},
        {"getSerial", [](hid_device* h) { std::free(getSerial(h)); }, reportOf({10})},
        {"start_comm", start_comm, reportOf({10})},
        {"setBrightness 150", [](hid_device* h) { setBrightness(h, 150); }, reportOf({11, 150})},
        {"setBrightness 0", [](hid_device* h) { setBrightness(h, 0); }, reportOf({11, 0})},
        {"getBrightness", [](hid_device* h) { getBrightness(h); }, reportOf({12})},
    };
    // The received list is cleared before each call, so each comparison sees exactly the one
    // report that call wrote and nothing left from the case before.
    for (const auto& c : cases) {
        sim::clearReceived(barPath);
        c.call(handle);
        EXPECT_EQ(sim::received(barPath), std::vector<Report>{c.expected}) << c.what;
    }
}

TEST_F(Bar, QueriesReturnTheBarsValues)
{
    const std::string fullName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    changeState([&](sim::BarState& s) {
        s.name = fullName;
        s.storedBrightness = 37;
        s.activeSlots = 42;
        // Only six colour bytes are given; the bar's other 18 stay zero, so getColor's 48
        // upper-case digits end in 36 zeros.
        s.colors = {0x0A, 0xFF, 0x10, 0x01, 0x9F, 0xA0};
    });
    EXPECT_STREQ(Text(getName(handle)).get(), fullName.c_str());
    EXPECT_EQ(getBrightness(handle), 37);
    EXPECT_EQ(getActiveSlots(handle), 42);
    EXPECT_STREQ(Text(getColor(handle)).get(), ("0AFF10019FA0" + std::string(36, '0')).c_str());

    // A shorter name after the 26-letter one must come back with no tail of the longer name.
    changeState([](sim::BarState& s) { s.name = "Desk"; });
    EXPECT_STREQ(Text(getName(handle)).get(), "Desk");

    // Reply bytes 1-4 carry the serial least significant first.
    for (const char* serial : {"DEADBEEF", "0000000A", "A0B1C2D3"}) {
        changeState([&](sim::BarState& s) { s.serial = serial; });
        // Each serial, one with leading zeros among them, must come back as the same eight digits
        // it was stored as.
        EXPECT_STREQ(Text(getSerial(handle)).get(), serial);
    }
}

TEST_F(Bar, SetCommandsReachTheBar)
{
    setColor(handle, colorBlock, 0xC8);
    setName(handle, "Desk");
    setBrightness(handle, 55);
    setActiveSlots(handle, 12);
    // Sent last so the state read next shows playing false; the start below then checks the
    // reverse.
    stop(handle);
    auto s = sim::state(barPath);
    EXPECT_EQ(s.colors[0], 1);
    EXPECT_EQ(s.colors[23], 24);
    EXPECT_EQ(s.colorBrightness, 0xC8);
    EXPECT_EQ(s.name, "Desk");
    EXPECT_EQ(s.storedBrightness, 55);
    EXPECT_EQ(s.activeSlots, 12);
    EXPECT_FALSE(s.playing);
    start(handle);
    EXPECT_TRUE(sim::state(barPath).playing);
}

TEST_F(Bar, ShowInfoPrintsFourLines)
{
    // The serial shown comes from the fixture's reset, not from this change; the three colour
    // bytes fill the first LED and the seven others print as 000000.
    changeState([](sim::BarState& s) {
        s.name = "Desk";
        s.storedBrightness = 42;
        s.colors = {0xFF, 0x00, 0x0A};
    });
    testing::internal::CaptureStdout();
    showInfo(handle);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Name: Desk\r\n"
              "Serial: DEADBEEF\r\n"
              "Saved Brightness: 42%\r\n"
              "Showing: FF000A 000000 000000 000000 000000 000000 000000 000000\r\n");
}

TEST_F(Bar, FailedReadsGiveZeroValues)
{
    changeState([](sim::BarState& s) {
        s.name = "Desk";
        s.storedBrightness = 42;
        s.activeSlots = 9;
        s.colors = {0xFF};
    });
    // The values set above stay in the simulator, so the zeros below come from the failed reads
    // and not from an empty bar.
    sim::setFault(barPath, sim::Fault::ReadFails);

    EXPECT_STREQ(Text(getColor(handle)).get(), std::string(48, '0').c_str());
    EXPECT_STREQ(Text(getName(handle)).get(), "");
    EXPECT_EQ(getBrightness(handle), 0);
    EXPECT_EQ(getActiveSlots(handle), 0);

    // A failed read ends the serial query at once: one request, no re-sending.
    sim::clearReceived(barPath);
    EXPECT_STREQ(Text(getSerial(handle)).get(), "00000000");
    EXPECT_EQ(sim::received(barPath).size(), 1u);

    // Acknowledged commands return as soon as their read fails.
    const auto before = Clock::now();
    setBrightness(handle, 10);
    setActiveSlots(handle, 3);
    setName(handle, "x");
    setColor(handle, colorBlock, 1);
    start(handle);
    stop(handle);
    readData(handle);
    // All seven calls together must finish within one reply bound, which holds only if none of
    // them waits out the timeout.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(GLINT_REPLY_TIMEOUT_MS));

    testing::internal::CaptureStdout();
    showInfo(handle);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Name: \r\nSerial: 00000000\r\nSaved Brightness: 0%\r\n"
              "Showing: 000000 000000 000000 000000 000000 000000 000000 000000\r\n");
}

TEST_F(Bar, SilentBarEndsEveryWaitAtTheBound)
{
    changeState([](sim::BarState& s) { s.storedBrightness = 42; });
    sim::setFault(barPath, sim::Fault::NeverAnswers);
    const auto bound = std::chrono::milliseconds(GLINT_REPLY_TIMEOUT_MS);

    struct Case {
        const char* what;
        std::function<std::string(hid_device*)> call;  // the zero value of a query, or ""
    };
    const std::vector<Case> cases = {
        {"ack", [](hid_device* h) { setBrightness(h, 5); return std::string(); }},
        {"colour ack", [](hid_device* h) { setColor(h, colorBlock, 5); return std::string(); }},
        {"readData", [](hid_device* h) { readData(h); return std::string(); }},
        {"query", [](hid_device* h) { return std::to_string(getBrightness(h)) + Text(getName(h)).get(); }},
        {"serial query", [](hid_device* h) { return std::string(Text(getSerial(h)).get()); }},
    };
    // Parallel to cases: the query case joins getBrightness's 0 with an empty name into "0", and a
    // silent serial query gives eight zeros.
    const std::vector<std::string> zeros = {"", "", "", "0", "00000000"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        sim::clearReceived(barPath);
        const auto before = Clock::now();
        EXPECT_EQ(cases[i].call(handle), zeros[i]) << cases[i].what;
        const auto took = Clock::now() - before;
        // Each call, acknowledged command or query, must wait the full bound before it gives up.
        EXPECT_GE(took, bound) << cases[i].what;
        // Generous: the wait ends, it is not timed here.
        EXPECT_LT(took, 10 * bound) << cases[i].what;
    }

    // The serial query was sent again every 50 ms within the bound, always unchanged.
    const auto sent = sim::received(barPath);
    // Only the serial case's reports remain, since the list is cleared at each case; two or more
    // means the request was resent, and with a bound of B ms one send every 50 ms allows at most B
    // / 50 + 1.
    EXPECT_GE(sent.size(), 2u);
    EXPECT_LE(sent.size(), GLINT_REPLY_TIMEOUT_MS / 50 + 1);
    for (const auto& r : sent)
        EXPECT_EQ(r, reportOf({10}));
}

TEST_F(Bar, StaleReportsAreNotTakenForAReply)
{
    changeState([](sim::BarState& s) {
        s.name = "Zz";
        s.storedBrightness = 42;
    });
    // Replies nobody read: as left behind by a wait that gave up, or a serial request sent twice.
    const Report nameRequest = reportOf({9});
    // Three raw name requests whose replies are left unread on the handle; the sleep gives the
    // simulator time to queue them.
    for (int i = 0; i < 3; ++i)
        hid_write(handle, nameRequest.data(), nameRequest.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The brightness query must pass over the queued name replies and return 42 from its own
    // reply.
    EXPECT_EQ(getBrightness(handle), 42);
    hid_write(handle, nameRequest.data(), nameRequest.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A fresh stale name reply sits ahead of the serial query, which must still return the
    // fixture's serial.
    EXPECT_STREQ(Text(getSerial(handle)).get(), "DEADBEEF");
}

}  // namespace
