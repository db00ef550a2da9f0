// Hostile parameter texts for the readers and the three animations, from a seeded generator.
// Run under AddressSanitizer in CI: any read or write outside a widget's buffers fails the run.
#include "libclient/anim_color.h"
#include "libclient/anim_params.h"
#include "libclient/anim_propagate.h"
#include "libclient/anim_wave.h"
#include "widget_fixture.h"

#include <iostream>
#include <random>
#include <stdexcept>
#include <streambuf>

namespace glint {
namespace {

// Discards what the animations report: the fuzz run would write megabytes of diagnostics.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class Generator {
public:
    explicit Generator(uint32_t seed) : _rng(seed) {}

    std::string token() {
        static const char* const pieces[] = {
            "model", "target", "initDir", "minV", "maxV", "matrix", "dirChange", "pattern", "loop", "pos", "dir",
            "=", "=", ",", ",", ":", "s", "line", "left", "right", "up", "down", "alternate", "alternate2",
            "revR", "revRGB", "waveRGB", "0", "1", "-1", "5", "9", "0x", "0x7fffffff", "-2147483648",
            "32767", "-32768", "65535", "99999999999999999999", "ff", "FF0000", "f", "abc", "12345",
            "000000000000000000000000", " ", "\t", "\n", "-", "+", "08", "0,0", "1,1", "-1,-1", "32767,32767",
        };
        switch (_rng() % 4) {
        case 0: {
            std::string raw(1 + _rng() % 4, ' ');
            for (auto& ch : raw) ch = static_cast<char>(_rng() % 256);
            return raw;
        }
        default:
            return pieces[_rng() % (sizeof pieces / sizeof *pieces)];
        }
    }
    // Either a run of tokens, or blank-separated words of a few tokens each (closer to real texts).
    std::string text() {
        std::string t;
        const bool words = _rng() % 2;
        for (unsigned n = _rng() % 12; n > 0; --n) {
            if (words && !t.empty()) t += ' ';
            for (unsigned k = words ? 1 + _rng() % 3 : 1; k > 0; --k) t += token();
        }
        return t;
    }
    unsigned below(unsigned n) { return _rng() % n; }

private:
    std::mt19937 _rng;
};

constexpr int kRounds = 20000;

void runReaders(const std::string& t) {
    int ints[3] = {};
    char bytes[9] = {};
    unsigned char rgb[3] = {};
    Coord c;
    DirChange rule = nullptr;
    parse<int>(t, ints, 3);
    parse<char>(t, bytes, 9);
    parse(t, c);
    parse(t, rule);
    readNumber(t);
    readHex(t);
    try {
        parseColor(t, rgb);
    } catch (const std::runtime_error&) {
    }
}

void runAnimation(Combiner& w, const char* name, const std::string& t, unsigned ticks) {
    AnimationCallback cb = animationFactory().at(name).second(t);
    try {
        for (unsigned i = 0; i < ticks; ++i) cb(w, 0, 0, t);
    } catch (const std::runtime_error&) {
        // Bad colour texts raise out of the tick by design.
    }
}

TEST(AnimationFuzz, HostileTextsStayInsideTheBuffers) {
    const struct {
        unsigned devices, leds;
    } shapes[] = {{1, 1}, {1, 8}, {2, 3}, {5, 5}, {3, 1}, {6, 8}};
    std::vector<std::unique_ptr<test::Board>> boards;
    for (const auto& s : shapes) boards.push_back(std::make_unique<test::Board>(s.devices, s.leds));

    NullBuffer sink;
    std::streambuf* saved = std::cerr.rdbuf(&sink);
    // A fixed seed and round count: the same texts on every machine and in every build.
    Generator gen(20261216);
    for (int round = 0; round < kRounds; ++round) {
        const std::string t = gen.text();
        runReaders(t);
        test::Board& b = *boards[gen.below(boards.size())];
        const char* names[] = {"Color", "Wave", "Propagate"};
        runAnimation(*b.widget, names[gen.below(3)], t, 1 + gen.below(3));
    }
    std::cerr.rdbuf(saved);
    for (auto& b : boards) EXPECT_GT(b->client.pushes(), 0u);
}

}  // namespace
}  // namespace glint
