/*
 * A five-by-five widget that shows one decimal digit. set takes the digit's glyph and renumbers it
 * so that pixel (row r, column c) is bit 5r + c. It then applies the optional transpose and flips
 * and hands the 25 bits to setDataBinary, which turns bit i into cell i. A static initialiser
 * registers the widget as "Digit".
 */
#include "widgets.h"

#include <stdexcept>

namespace glint {

namespace {

// Glyph pixel (row r, column c) is bit 24 - (5r + c); rows top to bottom.
const uint32_t digitMask[10] = {
    0x1F8C63F, 0x0610847, 0x1F0FE1F, 0x1F0BC3F, 0x118FC21,
    0x1F87C3F, 0x1E87E3F, 0x0F08888, 0x1F8FE3F, 0x1F8FC2F,
};

bool bit(uint32_t v, unsigned i) { return (v >> i) & 1u; }

// Rebuilds a 5 by 5 bitmap: bit 5r + c of the result is bit source(r, c) of `v`.
template <class Source>
uint32_t remap(uint32_t v, Source source) {
    uint32_t out = 0;
    for (unsigned r = 0; r < 5; ++r)
        for (unsigned c = 0; c < 5; ++c)
            if (bit(v, source(r, c)))
                out |= 1u << (5 * r + c);
    return out;
}

bool registered = combinerFactory()
                      .emplace("Digit", std::make_pair(std::string("(firstDev firstLed rotate swapx swapy) One digit "
                                                                   "from 0 to 9"),
                                                       CombinerMaker(makeDigit)))
                      .second;

}  // namespace

Digit::Digit(Group& group, unsigned firstDev, unsigned firstLed, bool rotate, bool swapx, bool swapy)
    : Region(group, firstDev, firstDev + 4, firstLed, firstLed + 4), Combiner(static_cast<Region&>(*this)),
      rotate(rotate), swapx(swapx), swapy(swapy) {
    set(0);
}

Digit::~Digit() { stopAnimation(); }

void Digit::set(unsigned int value) {
    if (value > 9)
        throw std::runtime_error("Digit value must be between 0 and 9");
    // The glyph keeps row 0, column 0 in bit 24, and this remap reverses the order so that pixel
    // lands in bit 0.
    uint32_t v = remap(digitMask[value], [](unsigned r, unsigned c) { return 24 - (5 * r + c); });
    if (rotate)
        v = remap(v, [](unsigned r, unsigned c) { return 5 * c + r; });
    if (swapx)
        v = remap(v, [](unsigned r, unsigned c) { return 5 * (4 - r) + c; });
    if (swapy)
        v = remap(v, [](unsigned r, unsigned c) { return 5 * r + (4 - c); });
    setDataBinary(v);
}

void Digit::setData(const std::string& v) { set(widgetValue(v)); }

Combiner* makeDigit(Group& g, const std::string&, const std::string& args) {
    // The arguments are firstDev and firstLed, then three flags that must be 0 or 1. A bad field
    // leaves itself and every later field at 0.
    std::vector<unsigned> f = widgetArguments(args, 5, 2);
    return new Digit(g, f[0], f[1], f[2], f[3], f[4]);
}

}  // namespace glint
