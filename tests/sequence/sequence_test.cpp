// upload and download against simulated bars linked into the test.
#include <glint/glint-lib.h>
#include <glint-hidsim.h>

#include "sequence-text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using glint::test::colourText;
using glint::test::multipleFile;
using glint::test::simpleFile;
using glint::test::slotLine;

// One slot write (code 6) as the bar received it.
struct SlotWrite {
    int index;
    std::string colour;  // the packed block as 24 upper-case hex digits
    // Byte 14 of the report, the slot's time code.
    int time;
    bool operator==(const SlotWrite& o) const { return index == o.index && colour == o.colour && time == o.time; }
};

std::ostream& operator<<(std::ostream& os, const SlotWrite& w) {
    // Time printed in hex, so a code such as 0xAF reads as af.
    return os << "{slot " << w.index << " " << w.colour << " time " << std::hex << w.time << std::dec << "}";
}

std::string hexDigits(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // High nibble first: the byte 0x1F becomes "1F".
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

std::vector<SlotWrite> slotWrites(const std::string& path) {
    std::vector<SlotWrite> writes;
    for (const auto& report : glint::sim::received(path)) {
        // Code-6 reports carry the slot index in byte 1, the 12-byte colour block in bytes 2-13
        // and the time code in byte 14.
        if (report[0] == 6)
            writes.push_back({report[1], hexDigits(report.data() + 2, 12), report[14]});
    }
    return writes;
}

std::vector<int> codesSent(const std::string& path) {
    std::vector<int> codes;
    for (const auto& report : glint::sim::received(path))
        codes.push_back(report[0]);
    return codes;
}

std::string upper(std::string text) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        glint::sim::reset("3");
        // Opens sim-0 to sim-2; the ASSERT ends SetUp at the first handle that fails to open.
        for (int i = 0; i < 3; ++i) {
            _handles.push_back(hid_open_path(path(i).c_str()));
            ASSERT_NE(_handles.back(), nullptr);
        }
    }
    void TearDown() override {
        for (hid_device* handle : _handles)
            hid_close(handle);
    }

    static std::string path(int i) { return "sim-" + std::to_string(i); }
    hid_device* bar(int i) const { return _handles[static_cast<size_t>(i)]; }

    int uploadLines(int i, const std::vector<std::string>& lines, bool blank, int id = 0, int total = 1,
                    bool warn = true) {
        // The pointers borrow the strings in `lines`, which outlive the call; id and total are
        // narrowed to unsigned char for upload.
        std::vector<const char*> data;
        for (const std::string& line : lines)
            data.push_back(line.c_str());
        return upload(bar(i), data.data(), blank, static_cast<unsigned char>(id), static_cast<unsigned char>(total),
                      warn);
    }

    // The lines download writes, with buffers of the documented least size.
    std::vector<std::string> downloadLines(int i, bool blank, int lineSize = 41, int numberLines = 80) {
        // Every byte starts as 'x', so bytes that download leaves unwritten are not zeros. The
        // defaults fit the longest line: "slot 00 1 2 - " is 14 characters, and with 24 hex digits
        // and CR LF it comes to 40, plus the terminator 41. The 80 lines hold 3 header lines, 76
        // slots and a closing blank line.
        std::vector<std::vector<char>> buffers(static_cast<size_t>(numberLines),
                                               std::vector<char>(static_cast<size_t>(lineSize), 'x'));
        std::vector<char*> lines;
        for (auto& buffer : buffers)
            lines.push_back(buffer.data());
        download(bar(i), lines.data(), lineSize, numberLines, blank);
        std::vector<std::string> texts;
        for (auto& buffer : buffers)
            texts.emplace_back(buffer.data(), strnlen(buffer.data(), buffer.size()));
        return texts;
    }

    // A bar state whose every slot holds distinct content, so that a slot read by mistake shows.
    static glint::sim::BarState filledState(int active, int i = 0) {
        glint::sim::BarState s = glint::sim::state(path(i));
        s.activeSlots = static_cast<uint8_t>(active);
        for (size_t slot = 0; slot < s.slots.size(); ++slot) {
            // Bytes wrap modulo 256 through the cast; slot 1, byte 2 is 1*13 + 2*7 + 1 = 28.
            for (size_t b = 0; b < 12; ++b)
                s.slots[slot][b] = static_cast<uint8_t>(slot * 13 + b * 7 + 1);
            // Byte 12 is the time code: slot 0 gets 0xA0 and slot 1 gets 0xC5.
            s.slots[slot][12] = static_cast<uint8_t>(slot * 37 + 0xA0);
        }
        return s;
    }

private:
    std::vector<hid_device*> _handles;
};

TEST_F(SequenceTest, UploadHaltsDarkensStoresLoopingSlotsThenRestarts) {
    auto state = glint::sim::state(path(0));
    // Brightness 42 and colours 0x77 are set so the colour report below can show which of them
    // upload keeps.
    state.storedBrightness = 42;
    state.colors.fill(0x77);
    glint::sim::setState(path(0), state);
    glint::sim::clearReceived(path(0));
    const auto lines = simpleFile(3, {slotLine(0, '1', '2', {colourText(0)}), slotLine(1, 'A', 'F', {colourText(1)}),
                                      slotLine(2, 'c', 'd', {colourText(2)}), slotLine(3, '3', '3', {colourText(3)})});

    ASSERT_EQ(uploadLines(0, lines, true), 0);

    // Three codes come before the colour report (0), then one 6 for each of the three counted
    // slots, then 4 and 2. The fourth slot line is past the count of 3 and is not stored.
    EXPECT_EQ(codesSent(path(0)), (std::vector<int>{3, 12, 0, 6, 6, 6, 4, 2}));
    const auto colourReport = glint::sim::received(path(0))[2];
    // Bytes 1-24 are zero, so the bar goes dark, while byte 25 still carries the stored brightness
    // 42.
    EXPECT_TRUE(std::all_of(colourReport.begin() + 1, colourReport.begin() + 25, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(colourReport[25], 42);
    EXPECT_EQ(slotWrites(path(0)), (std::vector<SlotWrite>{
                                       {0, colourText(0), 0x12}, {1, colourText(1), 0xAF}, {2, colourText(2), 0xCD}}));
    const auto after = glint::sim::state(path(0));
    EXPECT_EQ(after.activeSlots, 3);
    EXPECT_TRUE(after.playing);
}

struct UploadCase {
    const char* name;
    std::vector<std::string> lines;
    bool blank;
    std::vector<SlotWrite> writes;
    int active;
};

std::vector<UploadCase> uploadCases() {
    const std::string c0 = colourText(0), c1 = colourText(5), c2 = colourText(9), c3 = colourText(14);
    const std::vector<std::string> fiveSlots = {slotLine(0, '1', '1', {c0}), slotLine(1, '2', '2', {c1}),
                                                slotLine(2, '3', '3', {c2}), slotLine(3, '4', '4', {c3}),
                                                slotLine(4, '5', '5', {c0})};
    std::vector<std::string> noLineEnd = simpleFile(1, {slotLine(0, '7', '8', {c1})});
    // Index 1 is the version line; without CR LF it is still accepted, unlike the LF-only line
    // refused in the test further down.
    noLineEnd[1] = "Version: Simple Sequence Format";
    std::vector<std::string> tenSlots;
    for (int s = 0; s < 10; ++s)
        tenSlots.push_back(slotLine(s, '1', '0', {colourText(s)}));
    // With multipleFile(1, 3, 10, …), the first two slot lines are skipped and file slots 2-9 are
    // stored at bar slots 0-7, eight active; time code '1','0' is 0x10.
    std::vector<SlotWrite> fromThird;
    for (int s = 2; s < 10; ++s)
        fromThird.push_back({s - 2, colourText(s), 0x10});
    // 'x' is no hex digit and stores 0, so 'x','B' gives 0x0B and '9',' ' gives 0x90. "slot 00 5"
    // gives time 0x50 and a black block, and "fFf" fills the block from the left as FFF followed
    // by 21 zeros.
    return {
        {"blank stores the counted slots only", simpleFile(3, fiveSlots), true,
         {{0, c0, 0x11}, {1, c1, 0x22}, {2, c2, 0x33}}, 3},
        {"without blank every slot line is stored", simpleFile(3, fiveSlots), false,
         {{0, c0, 0x11}, {1, c1, 0x22}, {2, c2, 0x33}, {3, c3, 0x44}, {4, c0, 0x55}}, 3},
        {"the intro is skipped", multipleFile(1, 3, 10, tenSlots), true, fromThird, 8},
        {"a first looping slot of 00 reads as the first slot", multipleFile(1, 0, 2, {tenSlots[0], tenSlots[1]}),
         true, {{0, colourText(0), 0x10}, {1, colourText(1), 0x10}}, 2},
        {"a version line without its line end", noLineEnd, true, {{0, c1, 0x78}}, 1},
        {"a count of 00 stores nothing and plays one slot", simpleFile(0, fiveSlots), true, {}, 1},
        {"time codes in either case; no hex digit stores 0",
         simpleFile(3, {slotLine(0, 'a', 'f', {c0}), slotLine(1, 'x', 'B', {c1}), slotLine(2, '9', ' ', {c2})}), true,
         {{0, c0, 0xAF}, {1, c1, 0x0B}, {2, c2, 0x90}}, 3},
        {"short lines: missing codes are 0, missing digits black",
         simpleFile(3, {"slot 00 5\r\n", "slot 01 1 2 - fFf\r\n", "slot 02 3 4 - 123"}), true,
         {{0, std::string(24, '0'), 0x50}, {1, "FFF" + std::string(21, '0'), 0x12}, {2, "123" + std::string(21, '0'), 0x34}},
         3},
    };
}

TEST_F(SequenceTest, UploadCases) {
    for (const UploadCase& c : uploadCases()) {
        // Only the received reports are cleared per case; the bar's state carries over, so
        // activeSlots is read after every upload.
        SCOPED_TRACE(c.name);
        glint::sim::clearReceived(path(0));
        ASSERT_EQ(uploadLines(0, c.lines, c.blank), 0);
        EXPECT_EQ(slotWrites(path(0)), c.writes);
        EXPECT_EQ(glint::sim::state(path(0)).activeSlots, c.active);
    }
}

TEST_F(SequenceTest, UploadRefusesAnUnknownFormatLeavingTheBarHaltedAndDark) {
    const auto good = simpleFile(1, {slotLine(0, '1', '1', {colourText(3)})});
    auto lfOnly = good;
    lfOnly[1] = "Version: Simple Sequence Format\n";
    auto other = good;
    other[1] = "Version: Fancy Sequence Format\r\n";
    const std::vector<std::pair<const char*, std::vector<std::string>>> files = {
        {"another version", other},
        {"a version line ended by LF only", lfOnly},
        {"no version line at all", {"GlintStick LED-8 Sequence\r\n", "\r\n"}},
        {"an empty file", {""}},
    };
    for (const auto& [name, lines] : files) {
        for (bool warn : {true, false}) {
            SCOPED_TRACE(std::string(name) + (warn ? " with warnings" : " silent"));
            // The bar is made bright and playing, with 9 active slots, so each effect of the
            // refused upload is visible.
            auto state = glint::sim::state(path(0));
            state.colors.fill(0x55);
            state.playing = true;
            state.activeSlots = 9;
            glint::sim::setState(path(0), state);
            glint::sim::clearReceived(path(0));
            testing::internal::CaptureStderr();
            EXPECT_EQ(uploadLines(0, lines, true, 0, 1, warn), -1);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), warn ? "Unknown file format.\r\n" : "");
            // Only the three codes that halt and darken the bar are sent; no slot is written and
            // nothing restarts it.
            EXPECT_EQ(codesSent(path(0)), (std::vector<int>{3, 12, 0}));
            const auto after = glint::sim::state(path(0));
            EXPECT_FALSE(after.playing);
            // A value-initialised array, i.e. every colour byte zero.
            EXPECT_EQ(after.colors, decltype(after.colors){});
            // The slot count stays as it was, since no count is written.
            EXPECT_EQ(after.activeSlots, 9);
        }
    }
}

TEST_F(SequenceTest, UploadChoosesTheBarsColourTextsAndNotesTheBarCount) {
    const std::string a = colourText(1), b = colourText(2), c = colourText(3);
    const auto forTwo = multipleFile(2, 1, 1, {slotLine(0, '1', '1', {a, b})});
    const auto forThree = multipleFile(3, 1, 1, {slotLine(0, '1', '1', {a, b, c})});
    const auto simple = simpleFile(1, {slotLine(0, '1', '1', {a})});
    const std::string onlyTwo =
        "Notice: This sequence is only written for 2 GlintSticks, you have 3 selected.\r\n"
        "        The remaining devices will be treated as repeats.\r\n";
    const std::string onlyOne =
        "Notice: This sequence is only written for 1 GlintSticks, you have 2 selected.\r\n"
        "        The remaining devices will be treated as repeats.\r\n";
    const std::string canUse = "Notice: This sequence can utilize 3 GlintSticks, you only have 2 selected.\r\n";
    struct Load {
        const std::vector<std::string>* lines;
        int id, total;
        std::string colour, notice;
    };
    // The bar id picks the colour text modulo the file's bar count: bar 2 of a two-bar file uses a
    // again. In every load here, a notice comes only with the last bar, id total-1, and only when
    // the counts differ.
    const std::vector<Load> loads = {
        {&forTwo, 0, 3, a, ""},     {&forTwo, 1, 3, b, ""},     {&forTwo, 2, 3, a, onlyTwo},
        {&forThree, 0, 2, a, ""},   {&forThree, 1, 2, b, canUse}, {&simple, 0, 2, a, ""},
        {&simple, 1, 2, a, onlyOne},
    };
    for (const Load& load : loads) {
        SCOPED_TRACE("bar " + std::to_string(load.id) + " of " + std::to_string(load.total));
        glint::sim::clearReceived(path(load.id));
        testing::internal::CaptureStderr();
        ASSERT_EQ(uploadLines(load.id, *load.lines, true, load.id, load.total), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), load.notice);
        EXPECT_EQ(slotWrites(path(load.id)), (std::vector<SlotWrite>{{0, load.colour, 0x11}}));
    }
    testing::internal::CaptureStderr();
    // With warnings off, the notice that bar 2 of 3 printed above is silent.
    uploadLines(2, forTwo, true, 2, 3, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// 300 slot lines: slots from 100 on have three-digit numbers, so their lines (104 and later) sit one
// column further right; and the file runs past 256 lines, where an 8-bit line index would wrap.
TEST_F(SequenceTest, UploadReadsLongFilesShiftedFromLine104WithoutWrapping) {
    std::vector<std::string> slots;
    const char hex[] = "0123456789ABCDEF";
    for (int s = 0; s < 300; ++s)
        slots.push_back(slotLine(s, hex[s % 16], hex[(s / 16) % 16], {colourText(s)}));
    // With 30 and 255 as the looping range there are 226 looping slots. Only 76 are stored, so 226
    // - 76 = 150 are ignored, the number in the notice.
    const auto lines = multipleFile(1, 30, 255, slots);
    std::vector<SlotWrite> expected;
    for (int i = 0; i < 76; ++i) {
        const int s = 29 + i;
        // For s = 29, s % 16 gives D and s / 16 gives 1, so the time code is 0xD1.
        expected.push_back({i, colourText(s), (s % 16) << 4 | ((s / 16) % 16)});
    }
    for (bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "blank" : "all");
        glint::sim::clearReceived(path(0));
        testing::internal::CaptureStderr();
        ASSERT_EQ(uploadLines(0, lines, blank), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Notice: More than 76 looping slots are in the sequence, 150 are being ignored.\r\n");
        EXPECT_EQ(slotWrites(path(0)), expected);
        // The cap of 76 applies either way, so blank makes no difference here.
        EXPECT_EQ(glint::sim::state(path(0)).activeSlots, 76);
        // Even with slots ignored, upload ends with code 2.
        EXPECT_EQ(codesSent(path(0)).back(), 2);
    }
}

TEST_F(SequenceTest, DownloadWritesTheActiveSlotsThenZeroLines) {
    glint::sim::setState(path(0), filledState(5));
    for (bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "blank" : "all");
        glint::sim::clearReceived(path(0));
        const auto lines = downloadLines(0, blank);
        // blank reads only the 5 active slots, one code 7 each; otherwise all 76 are read.
        const int read = blank ? 5 : 76;
        const auto codes = codesSent(path(0));
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 7), read);
        EXPECT_EQ(lines[0], "GlintStick LED-8 Sequence\r\n");
        EXPECT_EQ(lines[1], "Version: Simple Sequence Format\r\n");
        EXPECT_EQ(lines[2], "Active Slots: 05\r\n");
        const auto state = filledState(5);
        for (int slot = 0; slot < 76; ++slot) {
            const auto& stored = state.slots[static_cast<size_t>(slot)];
            char head[32];
            // Slot 1's time byte 0xC5 prints as "C 5"; %X writes upper-case digits.
            std::snprintf(head, sizeof head, "slot %02d %X %X - ", slot, stored[12] >> 4, stored[12] & 0x0F);
            // Slots past those read come out as zero lines, numbered with two digits like the
            // others.
            const std::string expected = slot < read ? head + hexDigits(stored.data(), 12) + "\r\n"
                                                     : "slot " + std::string(slot < 10 ? "0" : "") +
                                                           std::to_string(slot) + " 0 0 - " + std::string(24, '0') +
                                                           "\r\n";
            EXPECT_EQ(lines[static_cast<size_t>(3 + slot)], expected);
        }
        // The 80th line is the closing blank line.
        EXPECT_EQ(lines[79], "\r\n");
    }
}

TEST_F(SequenceTest, DownloadThenUploadRoundTrips) {
    glint::sim::setState(path(0), filledState(7));
    auto lines = downloadLines(0, true);
    // Keeps the 3 header lines and the 7 active slots, then the blank line that ends the file.
    lines.resize(3 + 7);
    lines.push_back("\r\n");
    ASSERT_EQ(uploadLines(1, lines, true), 0);
    const auto from = glint::sim::state(path(0));
    const auto to = glint::sim::state(path(1));
    EXPECT_EQ(to.activeSlots, 7);
    for (size_t slot = 0; slot < 7; ++slot)
        EXPECT_EQ(to.slots[slot], from.slots[slot]) << "slot " << slot;
    // Both sides are upper-cased, so only the content is compared, not the case of the hex digits.
    EXPECT_EQ(upper(downloadLines(1, true)[3]), upper(lines[3]));
}

TEST_F(SequenceTest, DownloadKeepsInsideSmallBuffers) {
    glint::sim::setState(path(0), filledState(76));
    constexpr int kLineSize = 20;
    constexpr int kLines = 10;
    constexpr char kGuard = 0x55;
    // One extra line of guard bytes after the 10 lines download may use.
    std::vector<char> block(kLineSize * (kLines + 1), kGuard);
    std::vector<char*> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back(block.data() + i * kLineSize);
    download(bar(0), lines.data(), kLineSize, kLines, false);
    // Lines are cut to lineSize - 1 = 19 characters and terminated.
    EXPECT_STREQ(lines[0], "GlintStick LED-8 Se");
    // Index 4 is slot 01: three header lines, then slot 00 at index 3.
    EXPECT_EQ(std::string(lines[4]).substr(0, 8), "slot 01 ");
    EXPECT_EQ(std::strlen(lines[4]), static_cast<size_t>(kLineSize - 1));
    // The guard line is untouched, so nothing is written past 10 lines of 20 bytes.
    EXPECT_TRUE(std::all_of(block.begin() + kLineSize * kLines, block.end(), [](char c) { return c == kGuard; }));
}

TEST_F(SequenceTest, DownloadOfABarThatFailsReadsShowsZeros) {
    glint::sim::setState(path(0), filledState(5));
    glint::sim::setFault(path(0), glint::sim::Fault::ReadFails);
    const auto lines = downloadLines(0, false);
    // When reads fail, the count reads as 00 and every slot line, through slot 75 at index 78, is
    // zeros.
    EXPECT_EQ(lines[2], "Active Slots: 00\r\n");
    EXPECT_EQ(lines[3], "slot 00 0 0 - " + std::string(24, '0') + "\r\n");
    EXPECT_EQ(lines[78], "slot 75 0 0 - " + std::string(24, '0') + "\r\n");
}

}  // namespace
