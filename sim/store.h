// Keeps each simulated bar's stored state in a directory, one file per serial number.
#pragma once

#include "glint-hidsim.h"

#include <string>

namespace glint::sim {

/// Fills `bar` from DIR/<serial>.state when that file exists; false (and `bar` untouched) otherwise.
/// The path and the serial of `bar` are kept. A damaged file is reported on stderr and ignored.
bool loadState(const std::string& dir, BarState& bar);
/// Writes the stored part of `bar` to DIR/<serial>.state atomically (temporary file, then rename).
/// Returns false, with errno's text in `error`, when that fails.
bool saveState(const std::string& dir, const BarState& bar, std::string& error);

}  // namespace glint::sim
