#include "sequence-file.h"

#include <algorithm>
#include <cstdio>

namespace glint {
namespace {

constexpr std::string_view kSimpleVersion = "Version: Simple Sequence Format";
constexpr std::string_view kMultipleVersion = "Version: Multiple Sequence Format";
constexpr std::string_view kLineEnd = "\r\n";

constexpr size_t kSimpleSlotCountColumn = 14;
constexpr size_t kBarCountColumn = 35;
constexpr size_t kLoopStartColumn = 52;
constexpr size_t kSlotCountColumn = 80;
constexpr size_t kHoldColumn = 8;
constexpr size_t kFadeColumn = 10;
constexpr size_t kColourColumn = 14;
constexpr size_t kColourStep = 27;
constexpr size_t kColourDigits = 24;

// A character the line lacks counts as the digit 0; any other character is taken as it is,
// so that count fields keep the plain "code minus '0'" arithmetic the format has always had.
int digitAt(std::string_view content, size_t column) {
    return column < content.size() ? content[column] - '0' : 0;
}

uint8_t twoDigitField(std::string_view content, size_t column) {
    // Two columns read as tens and units, so "12" gives 12; the result is cut to 8 bits.
    return static_cast<uint8_t>(10 * digitAt(content, column) + digitAt(content, column + 1));
}

uint8_t decimalRun(std::string_view content, size_t column) {
    uint8_t value = 0;
    // Digits are read up to the first non-digit or the end of the content, and the value wraps
    // modulo 256 at each step, so "300" gives 44.
    for (size_t i = column; i < content.size() && content[i] >= '0' && content[i] <= '9'; ++i)
        value = static_cast<uint8_t>(value * 10 + (content[i] - '0'));
    return value;
}

char codeAt(std::string_view content, size_t column) {
    // Unlike digitAt, this returns the character itself, so a missing code reads as '0'.
    return column < content.size() ? content[column] : '0';
}

bool sameLine(std::string_view line, std::string_view version, bool endOptional) {
    if (line.substr(0, version.size()) != version)
        return false;
    // After the version text the line must hold exactly CR LF, or nothing when endOptional is set;
    // any other ending, such as a lone LF, fails.
    const std::string_view rest = line.substr(version.size());
    return rest == kLineEnd || (endOptional && rest.empty());
}

}  // namespace

std::string_view lineContent(std::string_view line) {
    // The explicit length 3 keeps the NUL in the set of stop characters; a view built from the
    // literal alone would end before it.
    return line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
}

std::string_view lineContent(const char* line) {
    return line ? lineContent(std::string_view(line)) : std::string_view();
}

bool closesFile(const char* line) {
    // A null entry or an empty line marks the end of the caller's line array.
    return !line || line[0] == '\0' || line[0] == '\r' || line[0] == '\n';
}

SequenceFormat sequenceFormat(std::string_view line, bool endOptional) {
    if (sameLine(line, kSimpleVersion, endOptional))
        return SequenceFormat::Simple;
    if (sameLine(line, kMultipleVersion, endOptional))
        return SequenceFormat::Multiple;
    return SequenceFormat::Unknown;
}

SequenceCounts sequenceCounts(std::string_view content, SequenceFormat format, unsigned id) {
    SequenceCounts counts;
    if (format != SequenceFormat::Multiple) {
        counts.slotCount = twoDigitField(content, kSimpleSlotCountColumn);
        return counts;
    }
    // A zero or missing bar count is raised to 1, so the modulo below never divides by zero.
    counts.barCount = std::max<int>(twoDigitField(content, kBarCountColumn), 1);
    // Bars beyond the file's count wrap round: with 3 bars, id 0 takes bar 1, id 2 takes bar 3 and
    // id 3 takes bar 1 again.
    counts.chosenBar = static_cast<int>(id % static_cast<unsigned>(counts.barCount)) + 1;
    // Slots are counted from 1 in this field; a 0 there would make every stored slot index
    // one too high (and the last one past the bar's 76), so it reads as the first slot.
    counts.loopStart = std::max<int>(twoDigitField(content, kLoopStartColumn), 1) - 1;
    // Unlike the two-digit fields, the slot count is a decimal run of any length, kept to 8 bits.
    counts.slotCount = decimalRun(content, kSlotCountColumn);
    return counts;
}

SlotFields slotFields(std::string_view content, int chosenBar, bool shifted) {
    const size_t shift = shifted ? 1 : 0;
    // Each bar's colour text starts 27 columns after the previous one: bar 1 at 14, bar 2 at 41
    // and bar 3 at 68, one column further on shifted lines.
    const size_t colourColumn = kColourColumn + kColourStep * static_cast<size_t>(chosenBar - 1) + shift;
    SlotFields fields;
    fields.colour.assign(kColourDigits, '0');
    if (colourColumn < content.size())
        content.substr(colourColumn, kColourDigits).copy(fields.colour.data(), kColourDigits);
    fields.hold = codeAt(content, kHoldColumn + shift);
    fields.fade = codeAt(content, kFadeColumn + shift);
    return fields;
}

uint8_t timeCodeValue(char digit) {
    if (digit >= '0' && digit <= '9')
        return static_cast<uint8_t>(digit - '0');
    if (digit >= 'a' && digit <= 'f')
        return static_cast<uint8_t>(digit - 'a' + 10);
    if (digit >= 'A' && digit <= 'F')
        return static_cast<uint8_t>(digit - 'A' + 10);
    return 0;
}

void printBarCountNotice(int barCount, unsigned id, unsigned totalDevices) {
    // Ids count from 0, so the bar whose id equals the file's bar count is the first repeat and
    // prints that notice; when the file has more bars than are selected, the last selected bar
    // prints the other notice instead.
    if (id == static_cast<unsigned>(barCount)) {
        std::fprintf(stderr, "Notice: This sequence is only written for %d GlintSticks, you have %d selected.\r\n",
                     barCount, static_cast<int>(totalDevices));
        std::fprintf(stderr, "        The remaining devices will be treated as repeats.\r\n");
    } else if (barCount > static_cast<int>(totalDevices) && id + 1 == totalDevices) {
        std::fprintf(stderr, "Notice: This sequence can utilize %d GlintSticks, you only have %d selected.\r\n",
                     barCount, static_cast<int>(totalDevices));
    }
}

void printUnknownFormat() {
    std::fprintf(stderr, "Unknown file format.\r\n");
}

}  // namespace glint
