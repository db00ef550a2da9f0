// The glint tool's machine-readable output: bars as JSON objects.
#pragma once

#include "bars.h"

#include <nlohmann/json.hpp>

namespace glint::tool {

/// {"index", "serial", "name", "path"} of the open bar at `index` in list order (one exchange: its name).
nlohmann::json listEntry(const Bar& bar, size_t index);
/// listEntry plus "brightness" (stored percentage) and "showing" (8 colours as "RRGGBB", LED 0 first).
nlohmann::json infoEntry(const Bar& bar, size_t index);
/// `value` as indented text with a final line end; bytes that are not UTF-8 become U+FFFD.
std::string jsonText(const nlohmann::json& value);

}  // namespace glint::tool
