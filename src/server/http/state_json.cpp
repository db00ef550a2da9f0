/*
 * Builds the JSON that the API and the viewers send: one object per device in group order, one per
 * widget in table order, and both together as one snapshot text. ordered_json keeps keys in
 * insertion order. An unchanged state therefore serialises to identical text, which lets a plain
 * string comparison detect change.
 */
#include "state_json.h"

namespace glint::server::http {

using json = nlohmann::ordered_json;

json barJson(std::size_t position, const std::string& serial, const Shown& shown)
{
    const std::string digits = shown.color.toString();
    json leds = json::array();
    // LED n takes six characters from position 6n of the colour text; LED 2, for example, takes
    // characters 12 to 17.
    for (std::size_t led = 0; led < 8; ++led)
        leds.push_back(digits.substr(led * 6, 6));
    return {{"position", position},
            {"serial", serial},
            {"present", shown.present},
            {"brightness", shown.color.brightness},
            {"leds", std::move(leds)}};
}

json barsJson(const glint::Group& group, const BarClient& client)
{
    json bars = json::array();
    // The device list is taken once, so every position and serial comes from the same list.
    const std::vector<std::string> serials = group.deviceList();
    for (std::size_t position = 0; position < serials.size(); ++position)
        bars.push_back(barJson(position, serials[position], client.shown(serials[position])));
    return bars;
}

json widgetsJson(const Widgets& widgets)
{
    json list = json::array();
    for (const auto& [uid, entry] : widgets) {
        // Animation and frequency are reported only while the widget animates; otherwise null and
        // 0 go out whatever the entry holds.
        const bool running = entry.widget->animating();
        const WidgetRegion& r = entry.region;
        list.push_back({{"uid", uid},
                        {"kind", entry.kind},
                        {"region",
                         {{"firstDev", r.firstDev}, {"lastDev", r.lastDev}, {"firstLed", r.firstLed},
                          {"lastLed", r.lastLed}}},
                        {"animation", running ? json(entry.animation) : json(nullptr)},
                        {"frequency", running ? entry.frequency : 0u}});
    }
    return list;
}

std::string snapshotText(const glint::Group& group, const BarClient& client, const Widgets& widgets)
{
    return toText({{"bars", barsJson(group, client)}, {"widgets", widgetsJson(widgets)}});
}

std::string toText(const json& value)
{
    // Indent -1 gives one line with no spaces. ensure_ascii false keeps non-ASCII as UTF-8, and
    // the replace handler substitutes U+FFFD for invalid bytes instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace glint::server::http
