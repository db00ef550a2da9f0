// Storing a sequence file in a bar's slots and reading the slots back as a file.
#include <glint/glint-lib.h>

#include "sequence-file.h"
#include "slot-reports.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Title, version and counts come before the slot lines, so slot n is at line index n + 3.
constexpr int kHeaderLines = 3;
// The bytes a slot keeps for its colour, printed back as 24 hex digits.
constexpr int kPackedBytes = 12;

// Writes into caller buffers of fixed size, never past a buffer's end nor past the last buffer.
class LineWriter {
public:
    LineWriter(char** lines, int lineSize, int numberLines) : _lines(lines), _size(lineSize), _count(numberLines) {}

    void put(int index, const std::string& text) const {
        // Indexes at or past numberLines are dropped, and snprintf cuts the text to lineSize - 1
        // characters and always terminates it.
        if (index < _count)
            std::snprintf(_lines[index], static_cast<size_t>(_size), "%s", text.c_str());
    }

    void clear() const {
        // Every buffer is zeroed first, so lines that are never written stay empty and read as the
        // end of the file.
        for (int i = 0; i < _count; ++i)
            std::memset(_lines[i], 0, static_cast<size_t>(_size));
    }

private:
    char** _lines;
    int _size;
    int _count;
};

std::string formatted(const char* format, int value) {
    char text[48];
    // A text longer than the buffer is cut by snprintf rather than written past it.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string slotLine(int slot, const glint::SlotContent& content) {
    static const char kHex[] = "0123456789ABCDEF";
    char text[64];
    // `time` holds the hold code in its high nibble and the fade code in its low nibble, the way
    // storeSlot packs them, so 0x3A prints as "3 A".
    int used = std::snprintf(text, sizeof text, "slot %02d %c %c - ", slot, kHex[content.time >> 4],
                             kHex[content.time & 0x0F]);
    for (int i = 0; i < kPackedBytes; ++i)
        used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "%02X", content.packed[i]);
    std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "\r\n");
    return text;
}

void darken(hid_device* handle) {
    // Playback is stopped, and the colour is then set from "000" at the saved brightness, before
    // any slot is written.
    stop(handle);
    const unsigned char brightness = getBrightness(handle);
    unsigned char* off = makeColor("000", true);
    setColor(handle, off, brightness);
    std::free(off);
}

void storeSlot(hid_device* handle, int slot, const glint::SlotFields& fields) {
    glint::SlotContent content;
    // makeColor returns heap memory, which is freed once its first 12 bytes are copied.
    unsigned char* packed = makeColor(fields.colour.c_str(), false);
    std::copy(packed, packed + kPackedBytes, content.packed.begin());
    std::free(packed);
    // Hold '2' and fade 'b' give 0x2B.
    content.time = static_cast<uint8_t>(glint::timeCodeValue(fields.hold) << 4 | glint::timeCodeValue(fields.fade));
    glint::writeSlot(handle, static_cast<uint8_t>(slot), content);
}

int unknownFormat(bool warn) {
    if (warn)
        glint::printUnknownFormat();
    return -1;
}

}  // namespace

extern "C" void download(hid_device* handle, char** fileData, int lineSize, int numberLines, bool blank) {
    // Invalid arguments return before the bar is touched.
    if (!fileData || lineSize <= 0 || numberLines <= 0)
        return;
    const int active = getActiveSlots(handle);
    // With `blank`, slots past the active count are not read and print as zeroed content; all 76
    // slot lines are still written.
    const int toRead = blank ? std::min(active, glint::kBarSlots) : glint::kBarSlots;
    const LineWriter out(fileData, lineSize, numberLines);
    out.clear();
    out.put(0, "GlintStick LED-8 Sequence\r\n");
    out.put(1, "Version: Simple Sequence Format\r\n");
    out.put(2, formatted("Active Slots: %02d\r\n", active));
    for (int slot = 0; slot < glint::kBarSlots; ++slot) {
        const glint::SlotContent content = slot < toRead ? glint::readSlot(handle, static_cast<uint8_t>(slot))
                                                         : glint::SlotContent{};
        out.put(kHeaderLines + slot, slotLine(slot, content));
    }
    // The empty line after the 76 slots, at index 79, closes the file.
    out.put(kHeaderLines + glint::kBarSlots, "\r\n");
}

extern "C" int upload(hid_device* handle, const char* const* fileData, bool blank, unsigned char id,
                      unsigned char totalDevices, bool warn) {
    // The bar is darkened before the format is known, so a rejected file still leaves it stopped
    // with the off colour.
    darken(handle);
    auto format = glint::SequenceFormat::Unknown;
    glint::SequenceCounts counts;
    int toStore = glint::kBarSlots;
    // The index stops where an 8-bit line counter would wrap, so no later line is taken for
    // the version or the count line again.
    for (int index = 0; fileData && index < glint::kMaxUploadLines && !glint::closesFile(fileData[index]); ++index) {
        const char* line = fileData[index];
        if (index == 1) {
            format = glint::sequenceFormat(line, true);
            if (format == glint::SequenceFormat::Unknown)
                return unknownFormat(warn);
        } else if (index == 2) {
            counts = glint::sequenceCounts(glint::lineContent(line), format, id);
            // Only the slots from loopStart on are stored: 20 slots with loopStart 4 give 16
            // looping slots, stored from bar slot 0.
            const int looping = counts.slotCount - counts.loopStart;
            // Without `blank`, all 76 slot positions take whatever lines follow, including any
            // beyond the file's slot count.
            if (blank && looping < glint::kBarSlots)
                toStore = looping;
            // Only bar 0 prints this notice, so it appears once however many bars are loaded.
            if (warn && looping > glint::kBarSlots && id == 0)
                std::fprintf(stderr,
                             "Notice: More than 76 looping slots are in the sequence, %d are being ignored.\r\n",
                             looping - glint::kBarSlots);
            if (warn)
                glint::printBarCountNotice(counts.barCount, id, totalDevices);
        } else if (index >= counts.loopStart + kHeaderLines && index < counts.loopStart + kHeaderLines + toStore) {
            const bool shifted = index + 1 >= glint::kFirstShiftedLine;
            storeSlot(handle, index - counts.loopStart - kHeaderLines,
                      glint::slotFields(glint::lineContent(line), counts.chosenBar, shifted));
        }
    }
    // A file that ends before its version line has no format either.
    if (format == glint::SequenceFormat::Unknown)
        return unknownFormat(warn);
    // A negative loop length becomes 0 here, and setActiveSlots then raises it to 1 and caps any
    // count at 76.
    setActiveSlots(handle, static_cast<unsigned char>(std::max(counts.slotCount - counts.loopStart, 0)));
    // Playback restarts only after a known format, so an unknown file leaves the bar stopped.
    start(handle);
    return 0;
}
