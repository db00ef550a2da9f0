// Printing one byte as two hex digits.
#pragma once

#include <ostream>

namespace glint {

/// One byte to be printed as two digits in the stream's current base.
struct Char {
    explicit Char(unsigned char c) : c(c) {}
    unsigned char c;  ///< the byte
};

/// Writes a leading "0" when the value is 15 or less, then the value as an unsigned number; returns `os`.
std::ostream& operator<<(std::ostream& os, const Char& ch);

}  // namespace glint
