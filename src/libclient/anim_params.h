// Readers of animation parameter texts: numbers, hexadecimal lists, colours, turning rules, coordinates.
#pragma once

#include "coord.h"
#include "numbers.h"

#include <string>

namespace glint {

struct WaveModel;

/// A turning rule of a wave: rewrites one direction triple (r, g, b steps) in place.
using DirChange = void (*)(WaveModel&, int*);

/// Reads `text` as strtol does with base 16 (optional 0x prefix); no digits read as 0.
long readHex(const std::string& text);

/// True when `target` names one of a widget's five colour layers (0-4); anything else names no buffer.
bool validLayer(long long target);

/// Writes one diagnostic line, `text` (ending in a blank) then `value`, to the error stream in one piece.
void report(const std::string& text, const std::string& value);

/// Reads `len` comma-separated hexadecimal numbers into target[0..len-1], each truncated to T;
/// a list of another length writes "List parse error " and keeps the elements it did read.
/// Instantiated for char (a wave's matrix) and int (a wave's initDir).
template <typename T>
void parse(const std::string& val, T* target, unsigned len);

/// Copies the r, g, b of the first LED of DeviceColor(val, 255) into target[0..2];
/// throws std::runtime_error "Invalid color string size" as that constructor does.
void parseColor(const std::string& val, unsigned char* target);

/// Selects a turning rule by name, or by row number below the number of named rules; anything else
/// leaves `dirChange` unchanged.
void parse(const std::string& val, DirChange& dirChange);

/// Reads "x,y" (automatic base, 16 bits each); without a comma writes "Coord parse error " and reads
/// both components from the whole text.
void parse(const std::string& v, Coord& target);

}  // namespace glint
