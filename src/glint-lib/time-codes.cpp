/*
 * Turns a one-character hold or fade code (0-9, a-f, either case) into its host-side timing by
 * indexing two 16-entry tables. Any text that is not exactly one such character falls back to a
 * hold of 0 ms or to 255 frames without pauses. The streaming code uses these values to pace its
 * fades and holds.
 */
#include "time-codes.h"

#include <array>
#include <cstddef>

namespace glint {
namespace {

// Index of a one-character code 0-9, a-f (either case); -1 for anything else.
int codeIndex(const char* code) {
    // Exactly one character is accepted: "" and "10" are both refused, so a code is never read
    // past its first byte.
    if (!code || code[0] == '\0' || code[1] != '\0')
        return -1;
    const char c = code[0];
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The firmware's tables, kept as they are: 7 holds longer than 8, and e much shorter than d.
constexpr std::array<unsigned, 16> kHoldMs = {0,    100,   250,    500,    1000,   2500,  5000,  19000,
                                              15000, 50000, 60000, 150000, 500000, 600000, 90000, 1800000};
// Codes 0-4 change only the number of frames and never pause; from code 5 on every fade sends 255
// frames and only the pause grows, so code 5 lasts about 255 × 3 = 765 ms plus the time the frames
// take to send.
constexpr std::array<FadePace, 16> kFades = {{{1, 0},
                                              {10, 0},
                                              {30, 0},
                                              {61, 0},
                                              {122, 0},
                                              {255, 3},
                                              {255, 11},
                                              {255, 28},
                                              {255, 50},
                                              {255, 110},
                                              {255, 225},
                                              {255, 580},
                                              {255, 1200},
                                              {255, 2400},
                                              {255, 3600},
                                              {255, 7200}}};
// Same frame count as the long fades, but with no pause, so it runs as fast as the frames can be
// sent.
constexpr FadePace kUnknownFade = {255, 0};

}  // namespace

// Example: "A" gives index 10 and 60000 ms; "g" gives index -1 and 0 ms.
unsigned holdMs(const char* code) {
    const int index = codeIndex(code);
    return index < 0 ? 0 : kHoldMs[static_cast<std::size_t>(index)];
}

FadePace fadePace(const char* code) {
    const int index = codeIndex(code);
    return index < 0 ? kUnknownFade : kFades[static_cast<std::size_t>(index)];
}

}  // namespace glint
