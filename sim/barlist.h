// The textual list of simulated bars, as GLINT_SIM_BARS and reset() take it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace glint::sim {

/// Where one bar is found and what it answers as serial.
struct BarEntry {
    std::string path;    ///< HID path
    std::string serial;  ///< 8 upper-case hex digits
};

/// Most bars a count may ask for.
constexpr unsigned maxBars = 1024;

/// Parses `barList`: empty, a count N (paths sim-0 ... with distinct generated serials), or a comma-separated
/// list of SERIAL (path sim-<position>) or PATH=SERIAL entries. Bad entries are skipped and described in `errors`.
std::vector<BarEntry> parseBarList(const std::string& barList, std::vector<std::string>& errors);

/// Parses a comma-separated list of serials (8 hex digits each) into upper case; empty text is no serial.
/// Bad entries are skipped and described in `errors`.
std::set<std::string> parseSerialList(const std::string& serials, std::vector<std::string>& errors);

}  // namespace glint::sim
