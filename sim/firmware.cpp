/*
 * Plays the part of a bar's firmware: answerReport reads one request report, changes the given
 * BarState as its code byte asks, and returns the reply together with whether any field changed.
 * Replies start as a zeroed report that echoes the request's code byte. validSerial and
 * upperSerial check and normalise the serials that the bar lists use.
 */
#include "firmware.h"
#include "report_codes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace glint::sim {

namespace {

using namespace glint::command;

template <typename T>
bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

Report replyTo(const Report& request) {
    Report reply{};
    reply[0] = request[0];
    return reply;
}

Answer acknowledge(const Report& request, bool changed) { return {replyTo(request), changed}; }

}  // namespace

bool validSerial(const std::string& serial) {
    return serial.size() == 8 &&
           std::all_of(serial.begin(), serial.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string upperSerial(std::string serial) {
    std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char c) { return std::toupper(c); });
    return serial;
}

Answer answerReport(BarState& bar, const Report& request) {
    Report reply = replyTo(request);
    switch (request[0]) {
        case SetColor: {
            std::array<uint8_t, 24> colors;
            std::copy_n(request.begin() + 1, colors.size(), colors.begin());
            bool changed = assign(bar.colors, colors);
            // The brightness assign comes first in the || so it always runs; the other way round,
            // a colour change would skip storing brightness byte 25.
            changed = assign(bar.colorBrightness, request[25]) || changed;
            return acknowledge(request, changed);
        }
        case GetColor:
            std::copy(bar.colors.begin(), bar.colors.end(), reply.begin() + 1);
            return {reply, false};
        case Start:
            return acknowledge(request, assign(bar.playing, true));
        case Stop:
            return acknowledge(request, assign(bar.playing, false));
        case SetActiveSlots: {
            // Byte 1 is clamped to 1..slotCount, so a request for 0 slots stores 1.
            const auto slots = static_cast<uint8_t>(std::clamp<int>(request[1], 1, slotCount));
            return acknowledge(request, assign(bar.activeSlots, slots));
        }
        case GetActiveSlots:
            reply[1] = bar.activeSlots;
            return {reply, false};
        case WriteSlot: {
            // The firmware has no slot beyond the last: such a write is acknowledged and dropped.
            if (request[1] >= slotCount) return acknowledge(request, false);
            std::array<uint8_t, 13> slot;
            // Byte 1 is the slot index and bytes 2..14 are the slot's 13 bytes.
            std::copy_n(request.begin() + 2, slot.size(), slot.begin());
            return acknowledge(request, assign(bar.slots[request[1]], slot));
        }
        case ReadSlot:
            reply[1] = request[1];
            // A slot index out of range still has its index echoed, with zeroed contents.
            if (request[1] < slotCount) {
                const auto& slot = bar.slots[request[1]];
                std::copy(slot.begin(), slot.end(), reply.begin() + 2);
            }
            return {reply, false};
        case SetName: {
            const char* text = reinterpret_cast<const char*>(request.data() + 1);
            // The name ends at the first zero byte or after nameSize bytes; no check on the
            // characters is made here.
            return acknowledge(request, assign(bar.name, std::string(text, strnlen(text, nameSize))));
        }
        case GetName:
            std::copy_n(bar.name.begin(), std::min(bar.name.size(), nameSize), reply.begin() + 1);
            return {reply, false};
        case GetSerial: {
            const unsigned long value = std::stoul(bar.serial, nullptr, 16);
            // The serial goes least significant byte first: 12345678 gives reply bytes 1..4 as 78
            // 56 34 12.
            for (int i = 0; i < 4; ++i) reply[1 + i] = static_cast<uint8_t>(value >> (8 * i));
            return {reply, false};
        }
        case SetBrightness:
            return acknowledge(request, assign(bar.storedBrightness, request[1]));
        case GetBrightness:
            reply[1] = bar.storedBrightness;
            return {reply, false};
        default:
            // Unknown codes are taken silently, as a bar that does not know them would.
            return {};
    }
}

}  // namespace glint::sim
