// The JSON forms of what the bars show and of the widget table, shared by the API and the viewers.
#pragma once

#include "bar_client.h"
#include "command_context.h"

#include <nlohmann/json.hpp>

#include <glint/libclient.h>

#include <cstddef>
#include <string>

namespace glint::server::http {

/// {"position","serial","present","brightness","leds":[8 x "rrggbb" lower case]} for the device at `position`.
nlohmann::ordered_json barJson(std::size_t position, const std::string& serial, const Shown& shown);
/// Every device of `group` in group order, as barJson gives each, from what `client` says it shows.
nlohmann::ordered_json barsJson(const glint::Group& group, const BarClient& client);
/// Every widget in uid order: {"uid","kind","region":{...},"animation","frequency"}; "animation" is null and
/// "frequency" 0 unless a periodic animation runs.
nlohmann::ordered_json widgetsJson(const Widgets& widgets);
/// {"bars":..., "widgets":...}, serialised.
std::string snapshotText(const glint::Group& group, const BarClient& client, const Widgets& widgets);
/// `value` serialised compactly; text that is not UTF-8 has its bad bytes replaced, never an exception.
std::string toText(const nlohmann::ordered_json& value);

}  // namespace glint::server::http
