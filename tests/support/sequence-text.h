// Sequence file texts for tests, in the layout the format prescribes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace glint::test {

/// A slot line: number, hold and fade codes, then one 24-digit colour text per bar, 27 columns apart.
inline std::string slotLine(int slot, char hold, char fade, const std::vector<std::string>& colours) {
    char head[32];
    std::snprintf(head, sizeof head, "slot %02d %c %c - ", slot, hold, fade);
    std::string line = head;
    for (size_t i = 0; i < colours.size(); ++i)
        line += (i ? "   " : "") + colours[i];
    return line + "\r\n";
}

/// The lines of a simple-format file with `active` in its count line, the closing empty line included.
inline std::vector<std::string> simpleFile(int active, const std::vector<std::string>& slotLines) {
    char counts[32];
    std::snprintf(counts, sizeof counts, "Active Slots: %02d\r\n", active);
    std::vector<std::string> lines = {"GlintStick LED-8 Sequence\r\n", "Version: Simple Sequence Format\r\n", counts};
    lines.insert(lines.end(), slotLines.begin(), slotLines.end());
    lines.push_back("\r\n");
    return lines;
}

/// The count line of the multiple format: bar count in columns 35-36, first looping slot in 52-53, total from 80.
inline std::string multipleCountLine(int bars, int firstLooping, int total) {
    std::string line(80, ' ');
    line.replace(0, 16, "Sequence counts:");
    char field[8];
    std::snprintf(field, sizeof field, "%02d", bars);
    line.replace(35, 2, field);
    std::snprintf(field, sizeof field, "%02d", firstLooping);
    line.replace(52, 2, field);
    return line + std::to_string(total) + "\r\n";
}

/// The lines of a multiple-format file, the closing empty line included.
inline std::vector<std::string> multipleFile(int bars, int firstLooping, int total,
                                             const std::vector<std::string>& slotLines) {
    std::vector<std::string> lines = {"GlintStick LED-8 Sequence\r\n", "Version: Multiple Sequence Format\r\n",
                                      multipleCountLine(bars, firstLooping, total)};
    lines.insert(lines.end(), slotLines.begin(), slotLines.end());
    lines.push_back("\r\n");
    return lines;
}

/// The lines as one text.
inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

/// A 24-digit colour text whose digits count up from `first` (hex, wrapping), so every slot's text differs.
inline std::string colourText(int first) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 24; ++i)
        text += kHex[(first + i) % 16];
    return text;
}

}  // namespace glint::test
