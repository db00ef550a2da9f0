// What a simulated bar answers to each command report, and how it changes its state.
#include "sim_fixture.h"

#include <functional>
#include <optional>
#include <vector>

namespace glint::sim::test {
namespace {

// One table row: the label that SCOPED_TRACE shows, a change made to the bar's state before the
// request, the request report, the expected start of the reply, and a check run on the bar's state
// afterwards.
struct Case {
    const char* what;
    std::function<void(BarState&)> before;          ///< prepares the bar
    Bytes request;
    // Only the first size() bytes of the 32-byte reply are compared, so a row lists just the
    // leading bytes it cares about; nullopt instead requires that no reply arrives at all.
    std::optional<std::vector<uint8_t>> reply;       ///< leading reply bytes; nullopt: no reply at all
    std::function<void(const BarState&)> after;      ///< checks the bar
};

// Builds a code-8 report with the name's bytes placed from offset 1 on, so the 26-letter fullName
// fills offsets 1 through 26; an embedded zero is copied as it is.
Bytes nameReport(const std::string& name) {
    Bytes r = report(8);
    std::copy(name.begin(), name.end(), r.begin() + 1);
    return r;
}

// Because it spans all 32 bytes, an expected ack checks the whole reply: the echoed code, then
// only zeros.
std::vector<uint8_t> ack(uint8_t code) {
    std::vector<uint8_t> v(32, 0);
    v[0] = code;
    return v;
}

const std::string fullName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::vector<Case> cases() {
    auto none = [](BarState&) {};
    auto any = [](const BarState&) {};
    // Bytes 1 to 24 hold 10, 20, …, 240 and byte 25 holds 77; the row expects colors[0]=10,
    // colors[23]=240 and brightness 77, so the colours are read from offsets 1 to 24 and the
    // brightness from the byte right after them.
    Bytes colorReport = report(0);
    for (int i = 1; i <= 24; ++i) colorReport[i] = static_cast<uint8_t>(i * 10);
    colorReport[25] = 77;
    // Byte 1 is slot index 3 and the next 13 bytes are its data: the row expects slots[3][0]=0x12,
    // [11]=0x44 and [12]=0xAF, so report offset 2+k lands in slot byte k, while slot 2 stays zero.
    Bytes slotWrite = report(6, {3, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0xAF});
    return {
        {"serial, least significant byte first", [](BarState& b) { b.serial = "DEADBEEF"; }, report(10),
         std::vector<uint8_t>{10, 0xEF, 0xBE, 0xAD, 0xDE, 0}, any},
        {"serial with high digits zero", [](BarState& b) { b.serial = "0000000A"; }, report(10),
         std::vector<uint8_t>{10, 0x0A, 0, 0, 0}, any},
        {"colour report stores colours and brightness", none, colorReport, ack(0),
         [](const BarState& b) {
             EXPECT_EQ(b.colors[0], 10);
             EXPECT_EQ(b.colors[23], 240);
             EXPECT_EQ(b.colorBrightness, 77);
         }},
        {"colour query", [](BarState& b) { b.colors[0] = 0x0A; b.colors[23] = 0xFF; }, report(1),
         [] { std::vector<uint8_t> v(25, 0); v[0] = 1; v[1] = 0x0A; v[24] = 0xFF; return v; }(), any},
        {"stop halts the player", none, report(3), ack(3), [](const BarState& b) { EXPECT_FALSE(b.playing); }},
        {"start resumes the player", [](BarState& b) { b.playing = false; }, report(2), ack(2),
         [](const BarState& b) { EXPECT_TRUE(b.playing); }},
        {"active slots 0 becomes 1", [](BarState& b) { b.activeSlots = 9; }, report(4, {0}), ack(4),
         [](const BarState& b) { EXPECT_EQ(b.activeSlots, 1); }},
        {"active slots 76 kept", none, report(4, {76}), ack(4), [](const BarState& b) { EXPECT_EQ(b.activeSlots, 76); }},
        {"active slots 77 becomes 76", none, report(4, {77}), ack(4),
         [](const BarState& b) { EXPECT_EQ(b.activeSlots, 76); }},
        {"active slots 255 becomes 76", none, report(4, {255}), ack(4),
         [](const BarState& b) { EXPECT_EQ(b.activeSlots, 76); }},
        {"active slot query", [](BarState& b) { b.activeSlots = 5; }, report(5), std::vector<uint8_t>{5, 5, 0}, any},
        {"slot write", none, slotWrite, ack(6),
         [](const BarState& b) {
             EXPECT_EQ(b.slots[3][0], 0x12);
             EXPECT_EQ(b.slots[3][11], 0x44);
             EXPECT_EQ(b.slots[3][12], 0xAF);
             EXPECT_EQ(b.slots[2][0], 0);
         }},
        {"slot write past the last slot is dropped", none, report(6, {76, 0xFF}), ack(6),
         [](const BarState& b) {
             // Index 76 is one past slot 75, which the slot-read row uses as a valid slot, so the
             // write must change no slot, even though it is still acknowledged.
             for (const auto& slot : b.slots) EXPECT_EQ(slot[0], 0);
         }},
        {"slot read: index, packed colours, time byte",
         [](BarState& b) {
             // Expected reply: code 7, index 75, the slot's first twelve bytes (all 0x5C) at
             // offsets 2 to 13, slot byte 12 (0xAF) at offset 14, and a zero at 15.
             b.slots[75].fill(0x5C);
             b.slots[75][12] = 0xAF;
         },
         report(7, {75}), [] { std::vector<uint8_t> v(16, 0x5C); v[0] = 7; v[1] = 75; v[14] = 0xAF; v[15] = 0; return v; }(),
         any},
        {"slot read past the last slot", none, report(7, {200}), std::vector<uint8_t>{7, 200, 0, 0}, any},
        {"name of 26 bytes", none, nameReport(fullName), ack(8),
         [](const BarState& b) { EXPECT_EQ(b.name, fullName); }},
        {"name ends at its first zero", none, nameReport(std::string("ab\0cd", 5)), ack(8),
         [](const BarState& b) { EXPECT_EQ(b.name, "ab"); }},
        {"name query", [](BarState& b) { b.name = fullName; }, report(9),
         [] { std::vector<uint8_t> v(28, 0); v[0] = 9; std::copy(fullName.begin(), fullName.end(), v.begin() + 1); return v; }(),
         any},
        {"stored brightness", none, report(11, {42}), ack(11),
         [](const BarState& b) { EXPECT_EQ(b.storedBrightness, 42); }},
        {"brightness query", [](BarState& b) { b.storedBrightness = 55; }, report(12), std::vector<uint8_t>{12, 55, 0},
         any},
        {"unknown code gets no reply", none, report(13, {1, 2}), std::nullopt, any},
    };
}

class Firmware : public SimTest {};

TEST_F(Firmware, AnswersEveryReport) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // A fresh bar for each row, so state changed by one row never carries into the next.
        reset("bar=01020304");
        // The state is read, changed by the row and written back before a handle is opened, so the
        // request sees the prepared bar.
        BarState s = state("bar");
        c.before(s);
        setState("bar", s);
        hid_device* dev = hid_open_path("bar");
        ASSERT_NE(dev, nullptr);
        Bytes reply;
        const int n = exchange(dev, c.request, reply);
        if (c.reply) {
            // ASSERT ends the whole test here, so no later row runs after a reply of the wrong
            // length.
            ASSERT_EQ(n, 32);
            EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + c.reply->size()), *c.reply);
        } else {
            EXPECT_EQ(n, 0);
        }
        // A zero-timeout read after the exchange must find nothing, which shows that one report
        // yields at most one reply.
        EXPECT_EQ(hid_read_timeout(dev, reply.data(), reply.size(), 0), 0) << "one reply per report";
        // The state is read again from the simulator, so the check sees what the request changed.
        c.after(state("bar"));
        hid_close(dev);
    }
}

TEST_F(Firmware, ShortWriteIsPaddedAndRecorded) {
    reset("bar=01020304");
    hid_device* dev = hid_open_path("bar");
    const uint8_t shortReport[] = {11, 33};
    // The write reports the 2 bytes it was given, yet the bar applies them (brightness 33) and
    // records them as the full zero-padded report(11, {33}).
    EXPECT_EQ(hid_write(dev, shortReport, sizeof shortReport), 2);
    EXPECT_EQ(state("bar").storedBrightness, 33);
    const auto got = received("bar");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], report(11, {33}));
    // Clearing the record must leave received empty.
    clearReceived("bar");
    EXPECT_TRUE(received("bar").empty());
    hid_close(dev);
}

}  // namespace
}  // namespace glint::sim::test
