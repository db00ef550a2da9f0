#include <glint/glint-lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t leds = 8;
constexpr std::size_t channels = 3 * leds;
constexpr std::size_t colorBlockSize = channels;
constexpr std::size_t humanDigits = 2 * channels;
constexpr std::size_t humanGroup = 6;
constexpr std::size_t lineWidth = 80;

// Characters are taken as signed bytes, as the bar's tools always did: anything that is not a
// hex digit still yields some value and never fails.
int digitValue(char digit)
{
    const int code = static_cast<signed char>(digit);
    if (code > 'F')
        return code - 0x57;
    if (code > '9')
        return code - 0x37;
    if (code > 9)
        return code - 0x30;
    return code;
}

// The colour text as two digits per channel (`fullLength`) or one, for all eight LEDs.
std::string standardDigits(const std::string& text, bool fullLength)
{
    const std::size_t length = text.size();
    const bool eightColors = length >= channels;
    const std::size_t digitsPerChannel = (length <= 5 || (length >= channels && length < humanDigits)) ? 1 : 2;
    // Digits that a short one-colour text lacks count as 0.
    auto at = [&](std::size_t i) { return i < length ? text[i] : '\0'; };

    std::string digits;
    for (std::size_t channel = 0; channel < channels; ++channel) {
        const std::size_t first = (eightColors ? channel : channel % 3) * digitsPerChannel;
        digits += at(first);
        if (fullLength)
            digits += digitsPerChannel == 2 ? at(first + 1) : at(first);
    }
    return digits;
}

}  // namespace

extern "C" {

unsigned char makeBrightness(int brightness)
{
    if (brightness > 100)
        return 100;
    if (brightness <= 0)
        return 1;
    return static_cast<unsigned char>(brightness);
}

unsigned char* makeColor(const char* color, bool full_length)
{
    std::string text;
    for (const char* c = color; *c != '\0'; ++c)
        if (*c != ' ')
            text += *c;

    const std::string digits = standardDigits(text, full_length);
    auto* block = static_cast<unsigned char*>(std::calloc(colorBlockSize, 1));
    for (std::size_t k = 0; 2 * k < digits.size(); ++k)
        block[k] = static_cast<unsigned char>(16 * digitValue(digits[2 * k]) + digitValue(digits[2 * k + 1]));
    return block;
}

// A text shorter than 48 digits is grouped as far as it goes; nothing is read beyond its end.
char* makeHumanColor(const char* data)
{
    auto* text = static_cast<char*>(std::calloc(humanDigits + humanDigits / humanGroup, 1));
    char* out = text;
    for (std::size_t i = 0; i < humanDigits && data[i] != '\0'; ++i) {
        if (i > 0 && i % humanGroup == 0)
            *out++ = ' ';
        *out++ = data[i];
    }
    return text;
}

void format_print(int tab, const char* string)
{
    const std::size_t length = std::strlen(string);
    if (length == 0) {
        std::fputs("\r\n", stdout);
        return;
    }
    std::size_t offset = 0;
    while (offset < length) {
        for (int i = 0; i < tab; ++i)
            std::fputs("   ", stdout);
        std::size_t end = length;
        if (length - offset > lineWidth) {
            std::size_t at = offset + lineWidth;
            while (string[at] != ' ' && at > offset)
                --at;
            // The space stays: it opens the next line.
            end = at > offset ? at : offset + lineWidth;
        }
        std::fwrite(string + offset, 1, end - offset, stdout);
        std::fputs("\r\n", stdout);
        offset = end;
    }
}

}  // extern "C"
