/*
 * Saves and restores the stored part of a simulated bar as a text file: a fixed header line, then
 * one "key value" line per field, with the name, the colour block and each slot in lower-case hex
 * and the byte fields in decimal. saveState builds the whole text in memory, writes it to a
 * temporary file named after the process and a call counter, and renames that file over
 * DIR/<serial>.state. loadState hands the file to parse, which fills a copy and replaces the
 * caller's bar only when every line was accepted. The header line ties a file to this layout, and
 * parse refuses any other first line.
 */
#include "store.h"

#include "firmware.h"

#include <boost/algorithm/hex.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace glint::sim {

namespace {

constexpr const char* header = "glint-hidsim state 1";

std::string stateFile(const std::string& dir, const std::string& serial) { return dir + "/" + serial + ".state"; }

template <typename Bytes>
std::string hex(const Bytes& bytes) {
    std::string out;
    // hex_lower writes two lower-case digits per byte, so N bytes become 2N characters, the length
    // unhexInto checks when reading back; for example bytes 0x0a 0xff give "0aff".
    boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(out));
    return out;
}

template <std::size_t N>
void unhexInto(const std::string& text, std::array<uint8_t, N>& bytes) {
    // The length check runs before unhex, so a field that is too short or too long throws before
    // any byte of the array is written.
    if (text.size() != 2 * N) throw std::invalid_argument("wrong length");
    boost::algorithm::unhex(text.begin(), text.end(), bytes.begin());
}

uint8_t byteValue(const std::string& text) {
    // stoul throws on text with no digits, and it accepts "300", which the range check then
    // rejects; each byte field therefore reads as decimal 0-255.
    const unsigned long value = std::stoul(text);
    if (value > 255) throw std::out_of_range("byte");
    return static_cast<uint8_t>(value);
}

// Parses into a copy so that a damaged file leaves the bar as it was.
BarState parse(std::istream& in, BarState bar) {
    std::string line;
    if (!std::getline(in, line) || line != header) throw std::invalid_argument("unknown header");
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key, value, extra;
        // A line with one word leaves `value` empty, and an empty line leaves `key` empty, which
        // the last branch skips.
        fields >> key >> value;
        if (key == "name") {
            std::string name;
            // "-" stands for an empty name, because an empty value would vanish between the
            // whitespace-separated fields; any other value is hex-decoded, for example "6162"
            // becomes "ab".
            if (value != "-") boost::algorithm::unhex(value, std::back_inserter(name));
            if (name.size() > nameSize) throw std::invalid_argument("name too long");
            bar.name = name;
        } else if (key == "brightness") {
            bar.storedBrightness = byteValue(value);
        } else if (key == "active") {
            bar.activeSlots = byteValue(value);
        } else if (key == "colors") {
            unhexInto(value, bar.colors);
        } else if (key == "color-brightness") {
            bar.colorBrightness = byteValue(value);
        } else if (key == "slot") {
            const unsigned long index = std::stoul(value);
            // The slot's hex text is the third word on the line, after the decimal index.
            fields >> extra;
            // The index is checked before `slots` is indexed, so slotCount or higher is rejected
            // instead of being written out of range.
            if (index >= slotCount) throw std::out_of_range("slot index");
            unhexInto(extra, bar.slots[index]);
        } else if (!key.empty()) {
            // An unrecognised key rejects the whole file instead of being skipped.
            throw std::invalid_argument("unknown key " + key);
        }
    }
    return bar;
}

}  // namespace

bool loadState(const std::string& dir, BarState& bar) {
    std::ifstream in(stateFile(dir, bar.serial));
    if (!in) return false;
    try {
        // parse works on a copy, so a throw leaves `bar` as it was; fields the file does not
        // mention keep the values the caller had.
        bar = parse(in, bar);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "glint-hidsim: ignoring damaged state file " << stateFile(dir, bar.serial) << ": " << e.what()
                  << std::endl;
        return false;
    }
}

bool saveState(const std::string& dir, const BarState& bar, std::string& error) {
    std::ostringstream out;
    out << header << "\n"
        << "name " << (bar.name.empty() ? std::string("-") : hex(bar.name)) << "\n"
        << "brightness " << unsigned(bar.storedBrightness) << "\n"
        << "active " << unsigned(bar.activeSlots) << "\n"
        << "colors " << hex(bar.colors) << "\n"
        << "color-brightness " << unsigned(bar.colorBrightness) << "\n";
    // Every slot is written, so a saved file always lists slots 0 to slotCount-1.
    for (std::size_t i = 0; i < slotCount; ++i) out << "slot " << i << " " << hex(bar.slots[i]) << "\n";

    // Several threads and processes may save the same bar: each writes its own temporary file,
    // and the rename makes one complete version win.
    static std::atomic<unsigned> counter{0};
    const std::string target = stateFile(dir, bar.serial);
    // The pid separates processes and the atomic counter separates threads within one process, for
    // example "<serial>.state.tmp.4321.7".
    const std::string temporary = target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    // The result is not checked: an existing directory gives EEXIST, and any real failure shows up
    // as fopen failing below.
    mkdir(dir.c_str(), 0755);
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    const std::string text = out.str();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    // The rename runs only after both the write and the close have succeeded, so partial text
    // never replaces the target; the error text is taken before remove can change errno.
    if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace glint::sim
