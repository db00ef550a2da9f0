// Playing a sequence file from the host: fades, holds and the streams that keep several bars in step.
#include <glint/glint-lib.h>

#include "sequence-file.h"
#include "stream-plan.h"
#include "time-codes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Pause after streams meet, spent only when the plan waits.
constexpr unsigned kMeetingPauseMs = 5;
// Poll interval while another stream keeps running_threads above the limit.
constexpr unsigned kPollMs = 1;
constexpr int kHeaderLines = 3;
constexpr size_t kColourBytes = 24;

// One slot as the stream plays it; empty texts stand for a slot the file has no line for.
struct StreamSlot {
    std::string colour;
    std::string hold;
    std::string fade;
};

struct StreamFile {
    glint::SequenceFormat format = glint::SequenceFormat::Unknown;
    glint::SequenceCounts counts;
    std::vector<StreamSlot> slots;
};

// A null text is read as empty; if makeColor returns null the block stays zero, otherwise its
// buffer is copied and freed here.
std::array<unsigned char, kColourBytes> colourBlock(const char* text) {
    std::array<unsigned char, kColourBytes> block{};
    unsigned char* bytes = makeColor(text ? text : "", true);
    if (bytes) {
        std::copy(bytes, bytes + kColourBytes, block.begin());
        std::free(bytes);
    }
    return block;
}

// The text from getColor is freed here once parsed, so each fade starts from whatever the bar
// currently shows.
std::array<unsigned char, kColourBytes> shownColour(hid_device* handle) {
    char* shown = getColor(handle);
    const auto block = colourBlock(shown);
    std::free(shown);
    return block;
}

// Reads one line and gives it back with its LF, as a line reader that keeps line ends would.
bool nextLine(std::ifstream& file, std::string& line) {
    if (!std::getline(file, line))
        return false;
    // getline sets eof only for a last line that has no terminator, so only such a line stays
    // without LF.
    if (!file.eof())
        line += '\n';
    return true;
}

// Reads the header and the slot lines. Lines are counted in full width, so a long file never
// wraps the count onto the header again; a line of any length counts once.
StreamFile readStreamFile(std::ifstream& file, unsigned id) {
    StreamFile result;
    std::string line;
    int number = 0;
    while (number < kHeaderLines && nextLine(file, line)) {
        ++number;
        if (number == 2) {
            result.format = glint::sequenceFormat(line, false);
            if (result.format == glint::SequenceFormat::Unknown)
                return result;
        } else if (number == kHeaderLines) {
            result.counts = glint::sequenceCounts(glint::lineContent(line), result.format, id);
        }
    }
    const int slotCount = result.counts.slotCount;
    result.slots.resize(static_cast<size_t>(slotCount));
    // The closing empty line ends the slot lines, as it does for upload: the slots after it
    // keep their empty entries.
    while (number < slotCount + kHeaderLines && nextLine(file, line) && !glint::closesFile(line.c_str())) {
        ++number;
        const int slot = number - kHeaderLines - 1;
        const glint::SlotFields fields = glint::slotFields(glint::lineContent(line), result.counts.chosenBar,
                                                           number >= glint::kFirstShiftedLine);
        result.slots[static_cast<size_t>(slot)].colour = fields.colour;
        // The hold is kept as a one-character text, the form holdMs accepts.
        result.slots[static_cast<size_t>(slot)].hold.assign(1, fields.hold);
        result.slots[static_cast<size_t>((slot + 1) % slotCount)].fade.assign(1, fields.fade);
    }
    return result;
}

void pause(unsigned ms, bool wait) {
    if (wait && ms > 0)
        delay(ms);
}

// Polling goes on even without waits: it only happens while another stream lags behind.
void waitForCount(unsigned most, bool wait) {
    while (running_threads.load() > most)
        delay(kPollMs);
    pause(kMeetingPauseMs, wait);
}

// Each channel steps linearly from the shown colour to the target: from 200 to 100 over 10 frames,
// step is 10 and frames 1-9 send 190 down to 110. The last frame is set to the target exactly so
// truncation cannot leave it short. Every table entry has at least one frame, so the division
// never divides by zero.
void fadeTo(hid_device* handle, const char* userColor, const char* fadeTime, unsigned char brightness, bool wait) {
    const auto from = shownColour(handle);
    const auto target = colourBlock(userColor);
    const glint::FadePace pace = glint::fadePace(fadeTime);
    std::array<double, kColourBytes> step{};
    for (size_t k = 0; k < kColourBytes; ++k)
        step[k] = (static_cast<double>(from[k]) - static_cast<double>(target[k])) / pace.frames;
    std::array<unsigned char, kColourBytes> frame{};
    for (unsigned x = 1; x <= pace.frames; ++x) {
        if (x == pace.frames) {
            frame = target;
        } else {
            for (size_t k = 0; k < kColourBytes; ++k)
                frame[k] = static_cast<unsigned char>(static_cast<int>(from[k] - step[k] * x));
        }
        setColor(handle, frame.data(), brightness);
        pause(pace.pauseMs, wait);
    }
}

// The fade code is applied before the hold, so the hold counts from the moment the slot's colour
// is reached.
void play(hid_device* handle, const StreamSlot& slot, unsigned char brightness, bool wait) {
    fadeTo(handle, slot.colour.c_str(), slot.fade.c_str(), brightness, wait);
    pause(glint::holdMs(slot.hold.c_str()), wait);
}

// Counter protocol: each stream adds 1 while it plays the slots before loopStart, and 2 during
// each looping pass. A pass starts only when the count is 0, that is when no stream is still
// playing its opening slots or a previous pass. At a meeting the stream drops to 1. With
// totalDevices streams each holding 2, the total falls to totalDevices only when all of them have
// dropped to 1 at the meeting.
void playPasses(hid_device* handle, const StreamFile& file, unsigned char brightness, unsigned char totalDevices,
                const glint::StreamPlan& plan) {
    const int slotCount = file.counts.slotCount;
    // Clamped so that a loop start past the last slot plays every slot once and leaves an empty
    // pass.
    const int loopStart = std::min(file.counts.loopStart, slotCount);
    running_threads.fetch_add(1);
    for (int s = 0; s < loopStart; ++s)
        play(handle, file.slots[static_cast<size_t>(s)], brightness, plan.wait);
    running_threads.fetch_sub(1);
    // A plan of 0 passes never ends the loop.
    for (unsigned pass = 0; plan.passes == 0 || pass < plan.passes; ++pass) {
        waitForCount(0, plan.wait);
        running_threads.fetch_add(2);
        for (int s = loopStart; s < slotCount; ++s) {
            play(handle, file.slots[static_cast<size_t>(s)], brightness, plan.wait);
            // Three consecutive slots hold at most one multiple of 5, so a pass has at most one
            // meeting. Example: loopStart 4 with 20 slots meets at slot 5, while loopStart 6 never
            // meets.
            if (s < loopStart + 3 && s < slotCount - 3 && s % 5 == 0) {
                running_threads.fetch_sub(1);
                waitForCount(totalDevices, plan.wait);
                running_threads.fetch_add(1);
            }
        }
        running_threads.fetch_sub(2);
    }
}

}  // namespace

extern "C" void hold(const char* holdTime) {
    pause(glint::holdMs(holdTime), true);
}

extern "C" void fade(hid_device* handle, const char* userColor, const char* fadeTime, unsigned char brightness) {
    fadeTo(handle, userColor, fadeTime, brightness, true);
}

// The default plan plays for ever and spends every wait.
extern "C" void streamData(hid_device* handle, const char* filename, unsigned char brightness, unsigned char id,
                           unsigned char totalDevices) {
    glint::streamPlanned(handle, filename, brightness, id, totalDevices, glint::StreamPlan{});
}

void glint::streamPlanned(hid_device* handle, const char* filename, unsigned char brightness, unsigned char id,
                          unsigned char totalDevices, const StreamPlan& plan) {
    // Counted while reading, so a stream that has already read waits for this one before playing;
    // every return path below gives the count back.
    running_threads.fetch_add(1);
    std::ifstream input;
    if (filename)
        input.open(filename, std::ios::binary);
    if (!input.is_open()) {
        std::printf("%s did not open.\r\n", filename ? filename : "");
        std::fflush(stdout);
        running_threads.fetch_sub(1);
        return;
    }
    const StreamFile file = readStreamFile(input, id);
    input.close();
    if (file.format == glint::SequenceFormat::Unknown) {
        glint::printUnknownFormat();
        running_threads.fetch_sub(1);
        return;
    }
    glint::printBarCountNotice(file.counts.barCount, id, totalDevices);
    running_threads.fetch_sub(1);
    // All streams start together once every file is read and its notice is printed.
    waitForCount(0, plan.wait);
    // With no slots nothing plays, and playPasses is never reached with a zero slot count.
    if (file.counts.slotCount > 0)
        playPasses(handle, file, brightness, totalDevices, plan);
}
