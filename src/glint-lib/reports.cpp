/*
 * Implements the C entry points for the single-report bar commands. Each builds a zeroed report
 * that carries its command code, fills in the argument bytes and passes it to the acknowledged
 * exchange or the query from exchange.h. A query reads its answer from the same report, so when no
 * reply arrives the argument bytes stay zero. Text results come from calloc and are left for the
 * caller to free. The *Checked variants return the exchange outcome, and the plain ones discard
 * it.
 */
#include "exchange.h"
#include "report_codes.h"

#include <glint/glint-lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using glint::Report;

using namespace glint::command;

constexpr std::size_t colorBlockSize = 24;
constexpr std::size_t nameSize = 26;
constexpr unsigned char maxSlots = 76;

// The frame path: under DISABLE_READ a colour, start or stop report costs only its write.
glint_outcome ackUnlessReadsDisabled(hid_device* handle, const Report& report)
{
    // With DISABLE_READ set, no acknowledgement is awaited, so a successful write alone counts as
    // GLINT_ANSWERED.
    if (DISABLE_READ)
        return glint::send(handle, report) ? GLINT_ANSWERED : GLINT_WRITE_FAILED;
    return glint::ack(handle, report);
}

unsigned char queryByte(hid_device* handle, Code code)
{
    Report report = glint::makeReport(code);
    glint::query(handle, report);
    return report[1];
}

char hexDigit(unsigned nibble)
{
    // The digits are upper case: a nibble above 9 skips the seven characters between '9' and 'A',
    // so 11 gives '0' + 18 = 'B'.
    return static_cast<char>('0' + nibble + (nibble > 9 ? 7 : 0));
}

// `out` receives two upper-case digits per byte, high nibble first.
void appendHex(char* out, unsigned char byte)
{
    out[0] = hexDigit(byte >> 4);
    out[1] = hexDigit(byte & 0x0F);
}

}  // namespace

extern "C" {

glint_outcome setColorChecked(hid_device* handle, const unsigned char* color, unsigned char brightness)
{
    Report report = glint::makeReport(SetColor);
    // Exactly 24 bytes are read from `color`, so the caller must supply that many; the brightness
    // goes in byte 25, right after the colour block.
    std::copy_n(color, colorBlockSize, report.begin() + 1);
    report[1 + colorBlockSize] = brightness;
    return ackUnlessReadsDisabled(handle, report);
}

void setColor(hid_device* handle, const unsigned char* color, unsigned char brightness)
{
    setColorChecked(handle, color, brightness);
}

char* getColor(hid_device* handle)
{
    Report report = glint::makeReport(GetColor);
    glint::query(handle, report);
    // Two hex digits per colour byte plus a terminator; calloc zeroes the buffer, so the string
    // ends after 48 characters.
    auto* text = static_cast<char*>(std::calloc(2 * colorBlockSize + 1, 1));
    for (std::size_t i = 0; i < colorBlockSize; ++i)
        appendHex(text + 2 * i, report[1 + i]);
    return text;
}

glint_outcome startChecked(hid_device* handle)
{
    return ackUnlessReadsDisabled(handle, glint::makeReport(Start));
}

glint_outcome stopChecked(hid_device* handle)
{
    return ackUnlessReadsDisabled(handle, glint::makeReport(Stop));
}

void start(hid_device* handle)
{
    startChecked(handle);
}

void stop(hid_device* handle)
{
    stopChecked(handle);
}

void setActiveSlots(hid_device* handle, unsigned char slots)
{
    Report report = glint::makeReport(SetActiveSlots);
    // A count outside 1-76 is moved to the nearest end: 0 becomes 1 and 200 becomes 76.
    report[1] = std::clamp<unsigned char>(slots, 1, maxSlots);
    glint::ack(handle, report);
}

unsigned char getActiveSlots(hid_device* handle)
{
    return queryByte(handle, GetActiveSlots);
}

void setName(hid_device* handle, const char* name)
{
    Report report = glint::makeReport(SetName);
    const std::size_t kept = strnlen(name, nameSize);
    std::size_t at = 1;
    for (std::size_t i = 0; i < kept; ++i) {
        // At most 26 characters are examined. Control characters and bytes 0x80 and above
        // (negative as signed char) are dropped, and the rest are packed from byte 1, leaving zero
        // padding after the name.
        const auto c = static_cast<signed char>(name[i]);
        if (c >= 0x20)
            report[at++] = static_cast<unsigned char>(c);
    }
    glint::ack(handle, report);
}

char* getName(hid_device* handle)
{
    Report report = glint::makeReport(GetName);
    glint::query(handle, report);
    auto* text = static_cast<char*>(std::calloc(nameSize + 1, 1));
    // All 26 name bytes are copied, and the extra zeroed byte from calloc ends the string even
    // when the name fills the field.
    std::memcpy(text, report.data() + 1, nameSize);
    return text;
}

char* getSerial(hid_device* handle)
{
    Report report = glint::makeReport(GetSerial);
    glint::serialQuery(handle, report);
    auto* text = static_cast<char*>(std::calloc(9, 1));
    for (int i = 0; i < 4; ++i)
        appendHex(text + 2 * i, report[4 - i]);
    return text;
}

void setBrightness(hid_device* handle, unsigned char brightness)
{
    Report report = glint::makeReport(SetBrightness);
    report[1] = brightness;
    glint::ack(handle, report);
}

unsigned char getBrightness(hid_device* handle)
{
    return queryByte(handle, GetBrightness);
}

void start_comm(hid_device* handle)
{
    // Only the exchange matters here: the serial query resends until it is answered, and the
    // returned string is freed unread.
    std::free(getSerial(handle));
}

}  // extern "C"
