// Text conversions and printers of the device library; no bar involved.
#include <glint/glint-lib.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// makeColor and makeHumanColor results are released with std::free through this deleter.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Turns hex text into bytes two digits at a time; a trailing odd digit is dropped, and std::stoi
// throws on a pair that is not hex, so every expected string must be valid hex.
std::vector<unsigned char> bytesOf(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Concatenates n copies of s; zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    while (n-- > 0)
        out += s;
    return out;
}

// Runs a printer that takes no arguments with standard output captured and returns what it
// printed.
std::string captured(void (*print)())
{
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

TEST(MakeColor, TextFormsGiveColourAndPackedBlocks)
{
    const std::string eightColors = "123456789abcdef012345678";  // 24 digits, one per channel
    const std::string fullDigits = "0123456789ABCDEFfedcba9876543210A1B2C3D4E5F60718";  // 48 digits
    // With fullLength true the result is 24 channel bytes; with false, eight three-digit colours
    // are packed two digits per byte into the first 12 bytes and the last 12 are zero, so a
    // 48-digit text in packed form keeps the first digit of each channel: 01 23 45 gives 0, 2, 4.
    struct Case {
        std::string text;
        bool fullLength;
        std::string expected;  // hex of the 24 returned bytes
    };
    // A lone digit is doubled into its byte, so 'g' read as 16 gives 16 * 17 = 272, which wraps to
    // 0x10 as the g00 case expects.
    const std::vector<Case> cases = {
        {"f00", true, repeat("FF0000", 8)},
        {"f00", false, repeat("F00F00", 4) + repeat("00", 12)},
        {"ff8800", true, repeat("FF8800", 8)},
        {"ff 88 00", true, repeat("FF8800", 8)},
        {" f f8 80 0 ", true, repeat("FF8800", 8)},
        {"ff8800", false, repeat("F80F80", 4) + repeat("00", 12)},
        {"AbC", true, repeat("AABBCC", 8)},
        {"12345", true, repeat("112233", 8)},      // five digits still read one per channel
        {"1234567", true, repeat("123456", 8)},    // 7 to 23 digits: the first six, two per channel
        {"7", true, repeat("770000", 8)},          // missing digits count as 0
        {"7", false, repeat("700700", 4) + repeat("00", 12)},
        {"", true, repeat("00", 24)},
        {"g00", true, repeat("100000", 8)},        // not a hex digit: value 16, byte taken modulo 256
        {eightColors, true, "112233445566778899AABBCCDDEEFF001122334455667788"},
        {eightColors, false, "123456789ABCDEF012345678" + repeat("00", 12)},
        {eightColors + "9abcdef", true, "112233445566778899AABBCCDDEEFF001122334455667788"},
        {fullDigits, true, fullDigits},
        {fullDigits, false, "02468ACEfdb97531ABCDEF01" + repeat("00", 12)},
        {fullDigits + "ff", true, fullDigits},
    };
    // Exactly 24 bytes of each block are compared in both forms.
    for (const auto& c : cases) {
        std::unique_ptr<unsigned char, FreeDeleter> block(makeColor(c.text.c_str(), c.fullLength));
        EXPECT_EQ(std::vector<unsigned char>(block.get(), block.get() + 24), bytesOf(c.expected))
            << "text \"" << c.text << "\" full_length " << c.fullLength;
    }
}

TEST(MakeHumanColor, GroupsDigitsPerLed)
{
    const std::string digits = "0123456789ABCDEFfedcba9876543210A1B2C3D4E5F60718";
    // Six digits per LED, groups split by single spaces, no trailing space.
    std::unique_ptr<char, FreeDeleter> text(makeHumanColor(digits.c_str()));
    EXPECT_STREQ(text.get(), "012345 6789AB CDEFfe dcba98 765432 10A1B2 C3D4E5 F60718");

    // Digits beyond 48 are ignored, so the longer text gives the same string.
    std::unique_ptr<char, FreeDeleter> longer(makeHumanColor((digits + "FFFF").c_str()));
    EXPECT_STREQ(longer.get(), text.get());

    // A short text is grouped as far as it goes and never read past its end.
    std::unique_ptr<char, FreeDeleter> shortText(makeHumanColor("ABCDEFG"));
    EXPECT_STREQ(shortText.get(), "ABCDEF G");
}

TEST(MakeBrightness, ClampsToOneToHundred)
{
    // Both ends of int are included to show that extreme inputs clamp too.
    const std::vector<std::pair<int, int>> cases = {
        {INT_MIN, 1}, {-5, 1}, {0, 1}, {1, 1}, {42, 42}, {100, 100}, {101, 100}, {150, 100}, {INT_MAX, 100}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(makeBrightness(in), out) << in;
}

TEST(FormatPrint, WrapsAtEightyColumnsKeepingTheBreakSpace)
{
    const std::string words = repeat("abcdefghi ", 10);  // 100 characters, a space every tenth
    const std::string spaceAt80 = std::string(80, 'x') + " yyyyy";
    const std::string lateSpace = std::string(10, 'x') + " " + std::string(100, 'y');
    const std::string unbroken(170, 'z');
    struct Case {
        int tab;
        std::string text;
        std::string expected;
    };
    // tab counts units of three spaces and a negative tab indents nothing; the indent is not
    // counted in the 80 columns. A line breaks before its last space within 80 characters and that
    // space opens the next line, as in the tab 1 case where 79 characters go first; with no usable
    // space the text is cut every 80 characters.
    const std::vector<Case> cases = {
        {0, "", "\r\n"},
        {3, "", "\r\n"},
        {2, "hello world", "      hello world\r\n"},
        {-1, "hello", "hello\r\n"},
        {0, std::string(80, 'a'), std::string(80, 'a') + "\r\n"},
        {1, words, "   " + words.substr(0, 79) + "\r\n   " + words.substr(79) + "\r\n"},
        {0, spaceAt80, std::string(80, 'x') + "\r\n yyyyy\r\n"},
        // The second line's only space is its first character: that line is cut after 80.
        {0, lateSpace,
         std::string(10, 'x') + "\r\n " + std::string(79, 'y') + "\r\n" + std::string(21, 'y') + "\r\n"},
        {0, unbroken, std::string(80, 'z') + "\r\n" + std::string(80, 'z') + "\r\n" + std::string(10, 'z') + "\r\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        format_print(c.tab, c.text.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "tab " << c.tab << " text " << c.text;
    }
}

TEST(VersionPrinters, PrintTheirLines)
{
    EXPECT_EQ(captured(glint_version), "   glint v0.2.3\r\n");
    EXPECT_EQ(captured(glint_server_version), "   glint-server v0.1.1\r\n");
    EXPECT_EQ(captured(glint_client_version), "   glint-client v0.1.1\r\n");

    const std::string banner = captured(glint_lib_version);
    const std::string tail = "Codename: \"Documentation is a must\"\r\n   glint-lib v0.2.3\r\n";
    // Guards the substr below against a banner shorter than its expected tail.
    ASSERT_GT(banner.size(), tail.size());
    EXPECT_EQ(banner.substr(banner.size() - tail.size()), tail);
    // The title is one line of its own at indentation 0.
    const std::string title = banner.substr(0, banner.size() - tail.size());
    // At least one character plus its CRLF, so title[0] is a real character; finding CRLF only at
    // the end makes it a single line.
    ASSERT_GT(title.size(), 3u);
    EXPECT_NE(title[0], ' ');
    EXPECT_EQ(title.find("\r\n"), title.size() - 2) << title;
}

}  // namespace
