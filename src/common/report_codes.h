// The command codes of the bar's 32-byte reports (byte 0), shared by the device library that sends
// them and the simulated firmware that answers them, so that the two never drift apart.
#pragma once

#include <cstdint>

namespace glint::command {

/// The command code in byte 0 of a request; a reply echoes it.
enum Code : uint8_t {
    SetColor = 0,
    GetColor = 1,
    Start = 2,
    Stop = 3,
    SetActiveSlots = 4,
    GetActiveSlots = 5,
    WriteSlot = 6,
    ReadSlot = 7,
    SetName = 8,
    GetName = 9,
    GetSerial = 10,
    SetBrightness = 11,
    GetBrightness = 12,
};

}  // namespace glint::command
