/*
 * Turns the text lists of simulated bars and of serials into entries, keeping each good entry and
 * adding one message to `errors` for each rejected one. Serials are checked with validSerial and
 * stored upper-cased.
 */
#include "barlist.h"

#include "firmware.h"

#include <boost/algorithm/string.hpp>

#include <cstdio>
#include <set>

namespace glint::sim {

namespace {

std::string pathAt(std::size_t index) { return "sim-" + std::to_string(index); }

// Distinct for every index below maxBars, and varied enough in all digits to catch code
// that compares only part of a serial.
std::string generatedSerial(unsigned index) {
    char text[9];
    // Multiplying by the odd 0x01010101 is one-to-one modulo 2^32, and the fixed XOR keeps the
    // results apart, so no two indices share a serial.
    std::snprintf(text, sizeof text, "%08X", 0x5A17C0DEu ^ ((index + 1) * 0x01010101u));
    return text;
}

bool isCount(const std::string& barList) {
    // Staying under 8 characters keeps std::stoul in range and leaves an 8-digit text such as
    // 12345678 to be read as a serial.
    return !barList.empty() && barList.size() < 8 && boost::algorithm::all(barList, boost::algorithm::is_digit());
}

}  // namespace

std::vector<BarEntry> parseBarList(const std::string& text, std::vector<std::string>& errors) {
    const std::string barList = boost::algorithm::trim_copy(text);
    std::vector<BarEntry> bars;
    if (barList.empty()) return bars;
    if (isCount(barList)) {
        unsigned count = std::stoul(barList);
        if (count > maxBars) {
            errors.push_back("at most " + std::to_string(maxBars) + " bars, not " + barList);
            count = maxBars;
        }
        for (unsigned i = 0; i < count; ++i) bars.push_back({pathAt(i), generatedSerial(i)});
        return bars;
    }
    std::vector<std::string> entries;
    boost::algorithm::split(entries, barList, boost::algorithm::is_any_of(","));
    std::set<std::string> paths;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string entry = boost::algorithm::trim_copy(entries[i]);
        // The last '=' splits the entry, so a=b=0000ABCD has path a=b. Without one, the path is
        // sim-<i>, with i counting rejected entries too: in 'zz,0000ABCD' the serial gets sim-1.
        const auto equals = entry.rfind('=');
        BarEntry bar{equals == std::string::npos ? pathAt(i) : boost::algorithm::trim_copy(entry.substr(0, equals)),
                     boost::algorithm::trim_copy(equals == std::string::npos ? entry : entry.substr(equals + 1))};
        if (!validSerial(bar.serial) || bar.path.empty()) {
            errors.push_back("bad bar entry '" + entry + "' (want SERIAL or PATH=SERIAL, SERIAL 8 hex digits)");
        } else if (!paths.insert(bar.path).second) {
            errors.push_back("second bar at path " + bar.path);
        } else {
            bar.serial = upperSerial(bar.serial);
            bars.push_back(bar);
        }
    }
    return bars;
}

std::set<std::string> parseSerialList(const std::string& text, std::vector<std::string>& errors) {
    std::set<std::string> serials;
    // Only blank text means no serials. A stray comma still gives an empty entry that is reported
    // as bad, and duplicates that differ only in case merge into one.
    if (boost::algorithm::trim_copy(text).empty()) return serials;
    std::vector<std::string> entries;
    boost::algorithm::split(entries, text, boost::algorithm::is_any_of(","));
    for (const std::string& entry : entries) {
        const std::string serial = boost::algorithm::trim_copy(entry);
        if (validSerial(serial))
            serials.insert(upperSerial(serial));
        else
            errors.push_back("bad serial '" + serial + "' (want 8 hex digits)");
    }
    return serials;
}

}  // namespace glint::sim
