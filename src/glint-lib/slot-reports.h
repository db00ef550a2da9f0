// The slot reports of a bar: code 6 stores one slot, code 7 reads one back.
#pragma once

#include <hidapi.h>

#include <array>
#include <cstdint>

namespace glint {

/// One stored slot: the packed colour block and the time byte (high nibble hold code, low nibble fade code).
struct SlotContent {
    std::array<uint8_t, 12> packed{};  ///< 4 bits per channel, LED 0 red first, high nibble first
    uint8_t time = 0;                  ///< hold code << 4 | fade code
};

/// Code 6: stores `content` in slot `slot` (0-75) and waits for the acknowledgement.
void writeSlot(hid_device* handle, uint8_t slot, const SlotContent& content);
/// Code 7: the content of slot `slot`; all zero when the read fails.
SlotContent readSlot(hid_device* handle, uint8_t slot);

}  // namespace glint
