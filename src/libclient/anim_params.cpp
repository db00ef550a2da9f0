/*
 * Holds the readers that animations use for their parameter texts. They parse hexadecimal lists,
 * colours, turning rules and coordinates. Each problem is reported through report as one
 * diagnostic line, and the value already read is kept. The list reader is a template defined here
 * and instantiated for char and int.
 */
#include "anim_params.h"

#include "anim_wave.h"
#include "debug.h"
#include "echo.h"

#include <glint/libclient.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace glint {

long readHex(const std::string& text) { return std::strtol(text.c_str(), nullptr, 16); }

bool validLayer(long long target) { return target >= 0 && target < 5; }

void report(const std::string& text, const std::string& value) {
    // One write per line, so that lines of animations on other threads never interleave mid-line.
    diagnostics() << (text + echoed(value) + '\n') << std::flush;
}

// Each comma field is read as hex in turn; `ended` is set only when the last field read has no
// comma after it. With len 3, "1,2" reads 2 elements and "1,2,3,4" ignores the 4; both are
// reported, while "1,2,3" passes.
template <typename T>
void parse(const std::string& val, T* target, unsigned len) {
    std::string::size_type pos = 0;
    unsigned read = 0;
    bool ended = false;
    while (read < len) {
        const auto comma = val.find(',', pos);
        const auto field = val.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // Truncation to the element type is wanted: "ff" in a matrix is -1.
        target[read++] = static_cast<T>(static_cast<unsigned long>(readHex(field)));
        if (comma == std::string::npos) {
            ended = true;
            break;
        }
        pos = comma + 1;
    }
    if (!ended || read != len) report("List parse error ", val);
}

// The explicit instantiations let other files link to this template body.
template void parse<char>(const std::string&, char*, unsigned);
template void parse<int>(const std::string&, int*, unsigned);

// Only the first LED of the parsed colour is used.
void parseColor(const std::string& val, unsigned char* target) {
    const DeviceColor color(val, 255);
    std::memcpy(target, color.colors[0].v, 3);
}

void parse(const std::string& val, DirChange& dirChange) {
    unsigned rows = 0;
    // The table ends at a null name, and its rows are counted during the name search. With 3 named
    // rules "2" selects the third and "3" changes nothing; a negative number wraps to a large
    // unsigned value and selects nothing.
    for (const DirChangeFactory* f = dirChanges; f->name; ++f, ++rows) {
        if (val == f->name) {
            dirChange = f->dirChange;
            return;
        }
    }
    const auto row = static_cast<uint32_t>(readNumber(val));
    if (row < rows) dirChange = dirChanges[row].dirChange;
}

void parse(const std::string& v, Coord& target) {
    const auto comma = v.find(',');
    if (comma == std::string::npos) {
        report("Coord parse error ", v);
        // Without a comma, "3" becomes (3,3).
        target = Coord(static_cast<int>(readNumber(v)), static_cast<int>(readNumber(v)));
        return;
    }
    target = Coord(static_cast<int>(readNumber(v.substr(0, comma))), static_cast<int>(readNumber(v.substr(comma + 1))));
}

}  // namespace glint
