// Colour texts: the widget library's parser and printer, and the device library's colour block.
// Properties: a text is either refused with the one size message or parsed; the printed form is
// 48 lower-case digits that parse back to the same colours; the two readers agree on the forms
// they share (6 or 48 hex digits).
#include <glint/glint-lib.h>
#include <glint/libclient.h>

#include "fuzz_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using glint::fuzz::require;

namespace {

bool sameColours(const glint::DeviceColor& a, const glint::DeviceColor& b) {
    return std::memcmp(a.colors, b.colors, sizeof a.colors) == 0;
}

bool acceptedSize(size_t size) {
    return size == 1 || size == 2 || size == 3 || size == 6 || size == 24 || size == 48;
}

std::string withoutSpaces(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

void parseAndPrint(const std::string& text) {
    const std::string digits = withoutSpaces(text);
    try {
        const glint::DeviceColor colour(text, 7);
        require(acceptedSize(digits.size()), "a text of a refused size was parsed");
        require(colour.brightness == 7, "the brightness was not kept");
        const std::string printed = colour.toString();
        require(printed.size() == 48, "the printed form is not 48 characters");
        require(std::all_of(printed.begin(), printed.end(),
                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c); }),
                "the printed form is not lower-case hex");
        require(sameColours(glint::DeviceColor(printed, 0), colour), "the printed form parses to other colours");
    } catch (const std::runtime_error& e) {
        require(std::string(e.what()) == "Invalid color string size", "an unexpected message");
        require(!acceptedSize(digits.size()), "a text of an accepted size was refused");
    }
}

// The device library reads a C string: the text up to its first NUL.
void deviceBlock(const std::string& text) {
    const std::string cText = text.c_str();
    for (bool fullLength : {true, false}) {
        unsigned char* block = makeColor(cText.c_str(), fullLength);
        require(block != nullptr, "makeColor gave no block");
        std::free(block);
    }
    const std::string digits = withoutSpaces(cText);
    const bool allHex = std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!allHex || (digits.size() != 6 && digits.size() != 48))
        return;
    unsigned char* block = makeColor(cText.c_str(), true);
    const glint::DeviceColor colour(cText, 0);
    require(std::memcmp(block, colour.colors, 24) == 0, "the two readers disagree on a hex text");
    std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    parseAndPrint(text);
    deviceBlock(text);
    return 0;
}
