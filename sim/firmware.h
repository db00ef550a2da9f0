// The simulated bar's firmware: how one command report changes a bar and what it answers.
#pragma once

#include "glint-hidsim.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace glint::sim {

/// One HID report as the bar exchanges it: 32 bytes, the command code in byte 0.
using Report = std::array<uint8_t, 32>;

/// Number of stored sequence slots of a bar.
constexpr std::size_t slotCount = 76;
/// Longest stored name in bytes.
constexpr std::size_t nameSize = 26;

/// What the firmware does with one report.
struct Answer {
    std::optional<Report> reply;  ///< the report queued for the host, if the command answers
    bool changed = false;         ///< the bar's stored state changed
};

/// Applies `request` to `bar` and returns its reply (byte 0 echoes the code, values from byte 1).
Answer answerReport(BarState& bar, const Report& request);

/// True when `serial` is exactly 8 hexadecimal digits.
bool validSerial(const std::string& serial);
/// `serial` in upper case.
std::string upperSerial(std::string serial);

}  // namespace glint::sim
