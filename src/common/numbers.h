// Numbers in command, option and parameter text, read the one way the protocol reads them.
#pragma once

#include <cstdlib>
#include <string>

namespace glint {

/// The number at the start of `text` as strtol reads it with base 0: optional sign, decimal, "0x" hexadecimal
/// or leading-"0" octal digits; reading stops at the first character that does not fit; no digits read as 0.
inline long readNumber(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 0);
}

}  // namespace glint
