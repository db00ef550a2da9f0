// Reading the lines of a sequence file: shared by upload and the host-side stream.
// Every reader works on a line's content (its characters before the first CR, LF or NUL),
// so a column past the end of a short line is never read: it counts as missing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glint {

/// Slots a bar stores and plays at most.
constexpr int kBarSlots = 76;
/// Lines an uploaded file may have before its closing empty line; later lines are ignored.
constexpr int kMaxUploadLines = 256;
/// First line (counted from 1) whose columns sit one place further right (three-digit slot numbers).
constexpr int kFirstShiftedLine = 104;

/// The two line formats of a sequence file.
enum class SequenceFormat { Unknown, Simple, Multiple };

/// Counts of line 3, this bar's choice among the file's bars included.
struct SequenceCounts {
    int barCount = 1;   ///< bars the file is written for, at least 1
    int chosenBar = 1;  ///< the file's bar whose colour texts this bar takes, from 1
    int loopStart = 0;  ///< first looping slot, from 0
    int slotCount = 0;  ///< slots in the file, intro included (0-255)
};

/// The fields of one slot line that a reader examines.
struct SlotFields {
    std::string colour;  ///< the 24 colour characters of the chosen bar, '0' where the line ends
    char hold = '0';     ///< hold code character, '0' when the line ends before it
    char fade = '0';     ///< fade code character, '0' when the line ends before it
};

/// The characters of `line` before its first CR, LF or NUL; empty for a null line.
std::string_view lineContent(const char* line);
/// The characters of `line` before its first CR, LF or NUL.
std::string_view lineContent(std::string_view line);
/// True when `line` closes the file: null, or its first character is CR, LF or NUL.
bool closesFile(const char* line);

/// The format named by the version line `line` (compared whole); with `endOptional` the line may lack its CR LF.
SequenceFormat sequenceFormat(std::string_view line, bool endOptional);
/// The counts of line 3 (`content` without its line end) for bar `id` among the bars being loaded.
SequenceCounts sequenceCounts(std::string_view content, SequenceFormat format, unsigned id);
/// The slot fields of a slot line's `content` for the file's bar `chosenBar`; `shifted` for line 104 and later.
SlotFields slotFields(std::string_view content, int chosenBar, bool shifted);
/// Value of a hexadecimal digit character, 0 for any other character.
uint8_t timeCodeValue(char digit);

/// Prints, on standard error, the notice about the file's bar count meeting `totalDevices` bars, for bar `id`.
void printBarCountNotice(int barCount, unsigned id, unsigned totalDevices);
/// Prints "Unknown file format." on standard error.
void printUnknownFormat();

}  // namespace glint
