/*
 * Translates between a bar's shown state and Home Assistant's JSON-schema MQTT light.
 * lightFromShown reduces eight LEDs to one light state and statePayload serialises it, while
 * discoveryPayload builds the bar's config. applySetPayload goes the other way: it checks a
 * command and fills the fields it leaves out from a LightMemory, which it and remember() keep
 * current. Every rejection is thrown as BadPayload before the memory is touched.
 */
#include "home_assistant.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

namespace glint::mqtt {

namespace {

using nlohmann::json;

// A byte-sized integer member of `object`, or nothing when it is absent; throws BadPayload when it is not one.
std::optional<int> byteMember(const json& object, const char* name, const std::string& where)
{
    // `where` goes before the member name in the error, so "color." gives "color.r must be ...". A
    // value that is present but not an integer, such as 12.5 or "12", throws rather than being
    // ignored.
    auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    if (!it->is_number_integer() || *it < 0 || *it > 255)
        throw BadPayload(where + name + " must be an integer from 0 to 255");
    return it->get<int>();
}

Rgb readColor(const json& color)
{
    if (!color.is_object())
        throw BadPayload("color must be an object with r, g and b");
    Rgb rgb;
    // Pointers to members let one loop fill r, g and b. All three are required, so a colour object
    // lacking any of them is refused.
    int Rgb::*channels[] = {&Rgb::r, &Rgb::g, &Rgb::b};
    const char* names[] = {"r", "g", "b"};
    for (int i = 0; i < 3; ++i) {
        auto value = byteMember(color, names[i], "color.");
        if (!value)
            throw BadPayload(std::string("color.") + names[i] + " missing (only rgb colours are supported)");
        rgb.*channels[i] = *value;
    }
    return rgb;
}

}  // namespace

std::string Rgb::hex() const
{
    char text[7];
    std::snprintf(text, sizeof text, "%02x%02x%02x", r & 0xff, g & 0xff, b & 0xff);
    return text;
}

LightState lightFromShown(const BarShown& bar)
{
    LightState light;
    if (bar.brightness == 0)
        return light;
    // Counted first, then the first LED (lowest) whose colour has the highest count wins.
    std::map<std::string, int> counts;
    for (std::size_t led = 0; led + 6 <= bar.color48.size(); led += 6)
        ++counts[bar.color48.substr(led, 6)];
    // Black LEDs count as unlit and are never chosen, so a bar showing only 000000 stays off.
    counts.erase("000000");
    std::string best;
    for (std::size_t led = 0; led + 6 <= bar.color48.size(); led += 6) {
        auto color = bar.color48.substr(led, 6);
        // Only a strictly higher count replaces best, so ties go to the earlier LED: with red on
        // LEDs 0 and 3 and blue on 1 and 2, both count 2 and red wins.
        if (counts.count(color) && (best.empty() || counts[color] > counts[best]))
            best = color;
    }
    if (best.empty())
        return light;
    // parseShown has already required lower-case hex digits, so "ff8000" gives 0xff8000, split
    // into 255, 128 and 0.
    unsigned long value = std::stoul(best, nullptr, 16);
    light.on = true;
    light.color = {static_cast<int>(value >> 16), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff)};
    light.brightness = bar.brightness;
    return light;
}

std::string statePayload(const LightState& light)
{
    if (!light.on)
        return json{{"state", "OFF"}}.dump();
    return json{{"state", "ON"},
                {"color_mode", "rgb"},
                {"brightness", light.brightness},
                {"color", {{"r", light.color.r}, {"g", light.color.g}, {"b", light.color.b}}}}
        .dump();
}

void remember(LightMemory& memory, const LightState& light)
{
    if (!light.on)
        return;
    memory.color = light.color;
    memory.brightness = light.brightness;
}

LightState applySetPayload(const std::string& payload, LightMemory& memory)
{
    // Parsing without exceptions marks malformed JSON as discarded, and that is turned into
    // BadPayload like every other rejection.
    json message = json::parse(payload, nullptr, false);
    if (message.is_discarded())
        throw BadPayload("not JSON");
    if (!message.is_object())
        throw BadPayload("not a JSON object");
    std::optional<bool> on;
    if (auto state = message.find("state"); state != message.end()) {
        if (*state != "ON" && *state != "OFF")
            throw BadPayload("state must be \"ON\" or \"OFF\"");
        on = *state == "ON";
    }
    std::optional<Rgb> color;
    if (auto it = message.find("color"); it != message.end())
        color = readColor(*it);
    std::optional<int> brightness = byteMember(message, "brightness", "");
    // An empty object, or one holding only unrelated keys, is refused rather than treated as ON.
    if (!on && !color && !brightness)
        throw BadPayload("no state, color or brightness");

    LightState light;
    // Example: memory {no colour, 255} and {"brightness":128} gives on, white at 128, and memory
    // becomes white at 128. OFF keeps the default black colour but still stores its brightness, so
    // a later bare ON uses that brightness.
    light.on = on.value_or(true);
    light.brightness = brightness.value_or(memory.brightness);
    if (light.on)
        light.color = color ? *color : memory.color.value_or(Rgb{255, 255, 255});
    memory.brightness = light.brightness;
    if (light.on)
        memory.color = light.color;
    return light;
}

std::string discoveryPayload(const Topics& topics, const std::string& serial, const std::string& version)
{
    const std::string id = topics.uniqueId(serial);
    // availability_mode "all" makes the light available only while both the bridge's status topic
    // and the bar's own available topic read "online".
    json config{
        {"schema", "json"},
        {"name", nullptr},  // the light is the device's one entity and takes its name
        {"unique_id", id},
        {"object_id", id},
        {"supported_color_modes", {"rgb"}},
        {"brightness", true},
        {"brightness_scale", 255},
        {"command_topic", topics.bar(serial, "set")},
        {"state_topic", topics.bar(serial, "state")},
        {"availability",
         {{{"topic", topics.status()}}, {{"topic", topics.bar(serial, "available")}}}},
        {"availability_mode", "all"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device",
         {{"identifiers", {id}},
          {"name", "GlintStick " + serial + " (" + topics.node + ")"},
          {"model", "GlintStick"},
          {"manufacturer", "glint"},
          {"sw_version", version},
          {"serial_number", serial}}},
    };
    return config.dump();
}

}  // namespace glint::mqtt
