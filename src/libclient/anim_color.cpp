/*
 * Implements the "Color" animation, which reads its parameter text word by word. The first word
 * lists the target layers, and each later word is either a plain colour or an "X,Y:COLOR" cell
 * entry. Cell entries are written into every listed layer at once. Plain colours are collected and
 * tiled across all cells, after which the widget is redrawn. The animation registers itself in
 * animationFactory during dynamic initialisation.
 */
#include "anim_color.h"

#include "anim_params.h"
#include "animation.h"

#include <array>
#include <cstring>
#include <sstream>
#include <vector>

namespace glint {

namespace {

using Rgb = std::array<unsigned char, 3>;

// Each character is one layer number, so "13" selects layers 1 and 3; a value of 5 or more is
// reported with the whole word and skipped.
std::vector<int> readLayers(const std::string& word) {
    std::vector<int> layers;
    for (char ch : word) {
        const long layer = readNumber(std::string(1, ch));
        if (layer < 5)
            layers.push_back(static_cast<int>(layer));
        else
            report("invalid target ", word);
    }
    return layers;
}

Rgb readColor(const std::string& text) {
    Rgb rgb;
    parseColor(text, rgb.data());
    return rgb;
}

// "X,Y:COLOR": a coordinate outside the region names no cell and is reported instead of written.
void paintCell(Combiner& c, const std::vector<int>& layers, const std::string& word) {
    const auto colon = word.find(':');
    const std::string where = word.substr(0, colon);
    Coord cell;
    parse(where, cell);
    const Rgb rgb = readColor(word.substr(colon + 1));
    const size_t w = c.width();
    const size_t h = w ? c.size() / w : 0;
    if (!cell.valid(static_cast<long>(h), static_cast<long>(w))) {
        report("Cell out of range ", where);
        return;
    }
    const size_t index = cell.x + cell.y * h;
    for (int layer : layers) std::memcpy(c.animationData().matrix[layer] + 3 * index, rgb.data(), 3);
}

// Cell i takes colors[i % n]; with two colours, cells 0, 2, 4 take the first one. The caller
// passes at least one colour.
void fill(Combiner& c, const std::vector<int>& layers, const std::vector<Rgb>& colors) {
    const size_t cells = c.size();
    for (int layer : layers) {
        unsigned char* buffer = c.animationData().matrix[layer];
        for (size_t i = 0; i < cells; ++i) std::memcpy(buffer + 3 * i, colors[i % colors.size()].data(), 3);
    }
}

}  // namespace

void animColor(Combiner& c, unsigned, unsigned, const std::string& params) {
    std::istringstream words(params);
    std::string word;
    if (!(words >> word)) return;
    const std::vector<int> layers = readLayers(word);
    std::vector<Rgb> plain;
    while (words >> word) {
        if (word.find(':') == std::string::npos)
            plain.push_back(readColor(word));
        else
            paintCell(c, layers, word);
    }
    // Without plain colours there is no fill and no redraw; when one is given, fill covers every
    // cell and so replaces the cell entries written above.
    if (plain.empty()) return;
    fill(c, layers, plain);
    c.setColor();
}

namespace {
// The factory ignores its parameter text; each tick gets the text when animColor is called.
[[maybe_unused]] const bool colorRegistered = [] {
    animationFactory()["Color"] = {"(LAYER COLOR...)Just set a color",
                                   [](const std::string&) { return acSelf(animColor); }};
    return true;
}();
}  // namespace

}  // namespace glint
