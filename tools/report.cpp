/*
 * Turns bars into JSON objects for the list and info output. listEntry reads the bar's name, and
 * infoEntry adds its brightness and the colours it shows. Each of these reads is an exchange with
 * an open bar. Library texts are freed through taken, and jsonText formats the result.
 */
#include "report.h"

#include <glint/glint-lib.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace glint::tool {
namespace {

// Texts that the device library hands over are the caller's to free.
std::string taken(char* text) {
    // The unique_ptr frees the text even if building the string throws, and a null text becomes an
    // empty string.
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return text ? text : "";
}

constexpr size_t kLeds = 8;
constexpr size_t kDigitsPerLed = 6;

}  // namespace

nlohmann::json listEntry(const Bar& bar, size_t index) {
    return {{"index", index}, {"serial", bar.serial}, {"name", taken(getName(bar.handle))}, {"path", bar.path}};
}

nlohmann::json infoEntry(const Bar& bar, size_t index) {
    nlohmann::json entry = listEntry(bar, index);
    entry["brightness"] = getBrightness(bar.handle);
    const std::string shown = taken(getColor(bar.handle));
    nlohmann::json colours = nlohmann::json::array();
    // LED n's colour is the six digits starting at n * 6, so LED 2 is characters 12 to 17.
    for (size_t led = 0; led < kLeds; ++led)
        colours.push_back(shown.substr(led * kDigitsPerLed, kDigitsPerLed));
    entry["showing"] = colours;
    return entry;
}

std::string jsonText(const nlohmann::json& value) {
    // Indent of 2 spaces; replace turns invalid UTF-8 in names into U+FFFD instead of throwing.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace glint::tool
