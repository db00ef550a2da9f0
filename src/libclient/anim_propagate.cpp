#include "anim_propagate.h"

#include "anim_params.h"
#include "coord.h"
#include "debug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace glint {

namespace {

// The values a setup reads from its text; they live only while the map is built.
struct PropagateSetup {
    Coord startCorner{0, 0};
    Coord startDir{1, 0};
    std::string pattern = "s";
    bool loop = true;
};

std::string coordText(const Coord& c) { return std::to_string(c.x) + "," + std::to_string(c.y); }

// A corner component other than 0 or 1 would start the walk outside the region: such a "pos" is refused.
void readCorner(const std::string& value, Coord& corner) {
    Coord read;
    parse(value, read);
    const auto isEdge = [](int16_t v) { return v == 0 || v == 1; };
    if (isEdge(read.x) && isEdge(read.y))
        corner = read;
    else
        report("Invalid position ", value);
}

void resolveAlias(PropagateSetup& s) {
    static const struct {
        const char* name;
        Coord dir;
    } aliases[] = {{"left", {-1, 0}}, {"right", {1, 0}}, {"up", {0, -1}}, {"down", {0, 1}}};
    for (const auto& alias : aliases) {
        if (s.pattern == alias.name) {
            s.pattern = "line";
            s.startDir = alias.dir;
            return;
        }
    }
}

// Walks the serpentine from the start corner: each visited cell takes its colour from the cell visited
// before it. A walk that would visit more cells than the region has (a "dir" of 0,0, or one that keeps
// coming back) is cut there, so every direction ends.
void serpentine(int16_t* map, size_t w, size_t h, PropagateSetup s) {
    if (w == 0 || h == 0) return;
    const long width = static_cast<long>(w), height = static_cast<long>(h);
    const Coord second = Coord(std::abs(s.startDir.y), std::abs(s.startDir.x)) *
                         Coord(1 - 2 * s.startCorner.x, 1 - 2 * s.startCorner.y);
    const Coord start(s.startCorner.x * (height - 1), s.startCorner.y * (width - 1));
    const auto index = [height](const Coord& c) { return static_cast<long>(c.x) + static_cast<long>(c.y) * height; };
    const Coord firstDir = s.startDir;
    long previous = s.loop ? 0 : -30000;
    Coord cur = start, last;
    size_t visits = 0;
    while (cur.valid(height, width)) {
        if (visits++ == w * h) {
            report("Path too long, dir ", coordText(firstDir));
            break;
        }
        last = cur;
        map[index(cur)] = static_cast<int16_t>(previous - index(cur));
        previous = index(cur);
        const Coord next = cur + s.startDir;
        if (next.valid(height, width)) {
            cur = next;
        } else {
            cur = cur + second;
            s.startDir = s.startDir * Coord(-1, -1);
        }
    }
    if (s.loop && visits > 0) map[index(start)] = static_cast<int16_t>(index(last) - index(start));
}

void dumpMap(const int16_t* map, size_t w, size_t h) {
    std::ostringstream out;
    for (size_t y = 0; y < w; ++y) {
        for (size_t x = 0; x < h; ++x) out << map[y * h + x] << ' ';
        out << '\n';
    }
    // One write for the whole dump, so that it stays together beside other animations' lines.
    diagnostics() << out.str() << std::flush;
}

}  // namespace

AnimPropagate::AnimPropagate() : target(1), _cells(0) {}

AnimPropagate::AnimPropagate(const AnimPropagate& other) : target(other.target), _cells(0) {}

void AnimPropagate::init(Combiner& c, const std::string& params) {
    const size_t sz = c.size(), w = c.width();
    const size_t h = w ? sz / w : 0;
    map.reset(new int16_t[sz]());
    m.reset(new unsigned char[3 * sz]());
    _cells = sz;
    target = 1;

    PropagateSetup setup;
    std::istringstream words(params);
    std::string word;
    while (words >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) {
            report("Malformed argument ", word);
            continue;
        }
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "pos")
            readCorner(value, setup.startCorner);
        else if (key == "dir")
            parse(value, setup.startDir);
        else if (key == "pattern")
            setup.pattern = value;
        else if (key == "loop")
            setup.loop = readNumber(value) != 0;
        else if (key == "target")
            target = static_cast<uint32_t>(readNumber(value));
        else
            report("Unexpected argument ", key);
    }

    resolveAlias(setup);
    if (setup.pattern == "line")
        std::fill(map.get(), map.get() + sz, setup.startDir.lin(static_cast<int>(h)));
    else if (setup.pattern == "s")
        serpentine(map.get(), w, h, setup);
    else
        report("Unknown pattern ", setup.pattern);
    dumpMap(map.get(), w, h);
    if (!validLayer(target)) report("invalid target ", std::to_string(target));
}

void AnimPropagate::operator()(Combiner& c, unsigned, unsigned, const std::string& params) {
    if (!map) init(c, params);
    // A layer number outside 0..4 names no buffer: nothing is moved (reported at setup).
    if (!validLayer(target)) return;
    const size_t sz = std::min(c.size(), _cells);
    unsigned char* layer = c.animationData().matrix[target];
    std::memcpy(m.get(), layer, 3 * sz);
    for (size_t i = 0; i < sz; ++i) {
        const int16_t t = static_cast<int16_t>(static_cast<long>(i) + map[i]);
        if (t < 0 || static_cast<size_t>(t) >= sz)
            std::memset(layer + 3 * i, 0, 3);
        else
            std::memcpy(layer + 3 * i, m.get() + 3 * t, 3);
    }
    c.setColor();
}

AnimationCallback makePropagate(const std::string&) { return AnimPropagate(); }

namespace {
[[maybe_unused]] const bool propagateRegistered = [] {
    animationFactory()["Propagate"] = {"(pattern=MODEL target=LAYER dir=x,y pos=x,y) propagation", makePropagate};
    return true;
}();
}  // namespace

}  // namespace glint
