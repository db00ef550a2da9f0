/*
 * Each tick of the Wave animation adds a per-cell direction triple to the RGB bytes of one layer,
 * and turns the direction while the step would leave the model's minV..maxV box. The first tick
 * runs init, which starts from the first preset, applies the space-separated words of the
 * parameter text and gives every cell the resulting initDir. stepCell tries up to three turns
 * through updateDir, which uses the model's dirChange rule when it is set and its signed matrix
 * otherwise. Both tables end in a null-name row that countRows relies on.
 */
#include "anim_wave.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace glint {

namespace {

// Directions come from user text, so sums and products may leave the 32-bit range: they wrap
// instead of overflowing.
int wrap32(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v))); }

// The table must end in a row with a null name, and the count leaves that row out, so for
// waveModels it is 6.
unsigned countRows(const WaveModel* rows) {
    unsigned n = 0;
    while (rows[n].name) ++n;
    return n;
}

}  // namespace

// The stored target is never used as it stands: choosing a preset always sets layer 1.
const WaveModel waveModels[] = {
    {"waveRGB", {1, 0, -1}, {0, 0, 0}, {255, 255, 255}, {0, 1, 0, 0, 0, 1, 1, 0, 0}, nullptr, 0},
    {"alternate", {1, 0, 0}, {0, 0, 0}, {255, 255, 255}, {0, 1, 0, 0, 0, 1, 1, 0, 0}, dc_alternate, 0},
    {"revRGB", {1, 1, 1}, {0, 0, 0}, {255, 255, 255}, {-1, 0, 0, 0, -1, 0, 0, 0, -1}, nullptr, 0},
    {"revR", {1, 0, 0}, {0, 0, 0}, {255, 255, 255}, {-1, 0, 0, 0, -1, 0, 0, 0, -1}, nullptr, 0},
    {"revG", {0, 1, 0}, {0, 0, 0}, {255, 255, 255}, {-1, 0, 0, 0, -1, 0, 0, 0, -1}, nullptr, 0},
    {"revB", {0, 0, 1}, {0, 0, 0}, {255, 255, 255}, {-1, 0, 0, 0, -1, 0, 0, 0, -1}, nullptr, 0},
    {nullptr, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, 0},
};

const DirChangeFactory dirChanges[] = {
    {"alternate", dc_alternate},
    {"alternate2", dc_alternate2},
    {nullptr, nullptr},
};

// The sum is taken in 64 bits so three large components cannot overflow. The old components are
// copied first because dir is rewritten in place. Example: (1, 0, -1) sums to 0 and becomes (1,
// -1, 0), while (2, 0, 0) sums to 2 and becomes (-2, 0, 0).
void dc_alternate(WaveModel&, int* dir) {
    const long long s = static_cast<long long>(dir[0]) + dir[1] + dir[2];
    const int d0 = dir[0], d1 = dir[1], d2 = dir[2];
    if (s > 0) {
        dir[0] = wrap32(-static_cast<long long>(d0));
        dir[1] = wrap32(-static_cast<long long>(d1));
        dir[2] = wrap32(-static_cast<long long>(d2));
    } else {
        dir[0] = wrap32(-static_cast<long long>(d2));
        dir[1] = wrap32(-static_cast<long long>(d0));
        dir[2] = wrap32(-static_cast<long long>(d1));
    }
}

// The wrap happens before the halving. Example: (0, -2, -4) sums to -6 and becomes ((2 + 4) / 2,
// (4 + 0) / 2, (0 + 2) / 2) = (3, 2, 1).
void dc_alternate2(WaveModel& w, int* dir) {
    const long long s = static_cast<long long>(dir[0]) + dir[1] + dir[2];
    if (s > 0) {
        dc_alternate(w, dir);
        return;
    }
    const long long d0 = dir[0], d1 = dir[1], d2 = dir[2];
    dir[0] = wrap32(-d1 - d2) / 2;
    dir[1] = wrap32(-d2 - d0) / 2;
    dir[2] = wrap32(-d0 - d1) / 2;
}

// dir stays null here, so the first tick runs init, which builds the directions and resets the
// model from the parameter text.
Wave::Wave() : model(waveModels[0]), stuck(false), _cells(0) { model.target = 1; }

// The copy gets no directions, so its first tick runs init, which replaces the copied model with
// the first preset and that tick's words.
Wave::Wave(const Wave& other) : model(other.model), stuck(other.stuck), _cells(0) {}

bool Wave::applyModel(const std::string& value) {
    const unsigned rows = countRows(waveModels);
    for (unsigned i = 0; i < rows; ++i) {
        if (value == waveModels[i].name) {
            model = waveModels[i];
            model.target = 1;
            return true;
        }
    }
    // When the text is not a preset name, it is read as a row index cut to 32 bits, so "2" selects
    // "revRGB".
    const auto row = static_cast<uint32_t>(readNumber(value));
    if (row >= rows) return false;
    model = waveModels[row];
    model.target = 1;
    return true;
}

void Wave::applyWord(const std::string& text) {
    // A word without '=' names a model, so "revR" is read as "model=revR". The key ends at the
    // first '=', so "matrix=a=b" has the value "a=b".
    const std::string word = text.find('=') == std::string::npos ? "model=" + text : text;
    const auto eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    if (key == "model") {
        if (!applyModel(value)) report("Wrong model ", word);
    } else if (key == "initDir") {
        parse(value, model.initDir, 3);
    } else if (key == "minV") {
        parseColor(value, model.minV);
    } else if (key == "maxV") {
        parseColor(value, model.maxV);
    } else if (key == "matrix") {
        parse(value, model.matrix, 9);
    } else if (key == "dirChange") {
        parse(value, model.dirChange);
    } else if (key == "target") {
        model.target = wrap32(readNumber(value));
    } else {
        report("Invalid key ", key);
    }
}

void Wave::init(const std::string& params, unsigned sz) {
    // The directions exist before the words are read, so a colour text that throws leaves a
    // wave that is set up (with the directions of the preset) and does not read its text again.
    dir.reset(new int[3 * static_cast<size_t>(sz)]);
    _cells = sz;
    model = waveModels[0];
    model.target = 1;
    for (size_t i = 0; i < _cells; ++i) std::memcpy(&dir[3 * i], model.initDir, sizeof model.initDir);

    std::istringstream words(params);
    std::string word;
    while (words >> word) applyWord(word);

    // The directions are copied again so that an initDir word, or a model word that picks another
    // preset, reaches every cell.
    for (size_t i = 0; i < _cells; ++i) std::memcpy(&dir[3 * i], model.initDir, sizeof model.initDir);
    // A bad target is only reported here, and operator() then skips painting on every tick.
    if (!validLayer(model.target)) report("invalid target ", std::to_string(model.target));
}

bool Wave::overflow(int i, int d, unsigned char v) const {
    // The sum is taken in 64 bits, so a large step cannot overflow. Example: v = 250, d = 10 and
    // maxV 255 give 260, which is out of bounds.
    const long long n = static_cast<long long>(v) + d;
    return n < model.minV[i] || n > model.maxV[i];
}

bool Wave::overflow(const int* d, const unsigned char* v) const {
    return overflow(0, d[0], v[0]) || overflow(1, d[1], v[1]) || overflow(2, d[2], v[2]);
}

void Wave::updateDir(int* d) {
    if (model.dirChange) {
        model.dirChange(model, d);
        return;
    }
    // The old triple is copied because each new component reads all three old ones while d is
    // rewritten in place.
    const long long old[3] = {d[0], d[1], d[2]};
    for (int i = 0; i < 3; ++i) {
        long long sum = 0;
        // Matrix bytes are read as signed whatever the signedness of char, so -1 stays -1.
        // Example: the waveRGB matrix, row by row (0 1 0, 0 0 1, 1 0 0), turns (1, 0, -1) into (0,
        // -1, 1).
        for (int j = 0; j < 3; ++j) sum = wrap32(sum + static_cast<signed char>(model.matrix[3 * i + j]) * old[j]);
        d[i] = static_cast<int>(sum);
    }
}

void Wave::stepCell(unsigned p, unsigned char* pixel) {
    int* d = &dir[3 * static_cast<size_t>(p)];
    // At most three turns are tried, and once the step fits the remaining checks are false.
    for (int turn = 0; turn < 3; ++turn)
        if (overflow(d, pixel)) updateDir(d);
    // If the step is still out after three turns, the cell is not moved this tick and keeps its
    // turned direction. Only the first such cell in the wave's life is reported, as target, cell,
    // direction and colour.
    if (overflow(d, pixel)) {
        if (!stuck) {
            std::ostringstream values;
            values << model.target << ' ' << p << "   ";
            for (int i = 0; i < 3; ++i) values << d[i] << ' ';
            for (int i = 0; i < 3; ++i) values << static_cast<unsigned>(pixel[i]) << ' ';
            report("Animation stuck! ", values.str());
        }
        stuck = true;
        return;
    }
    // The overflow check keeps every sum within minV..maxV, which lies inside 0..255, so the byte
    // cast does not wrap.
    for (int i = 0; i < 3; ++i) pixel[i] = static_cast<unsigned char>(pixel[i] + d[i]);
}

void Wave::operator()(Combiner& c, unsigned, unsigned, const std::string& params) {
    // Only the first tick's parameter text is read, and later texts leave this wave unchanged.
    if (!dir) init(params, static_cast<unsigned>(c.size()));
    // A layer number outside 0..4 names no buffer: the wave then paints nothing (reported at setup).
    if (!validLayer(model.target)) return;
    unsigned char* layer = c.animationData().matrix[model.target];
    // The count is bounded by both sizes: if the widget has grown since setup its extra cells stay
    // still, and if it has shrunk the layer is not overrun.
    const size_t cells = std::min(c.size(), _cells);
    for (size_t p = 0; p < cells; ++p) stepCell(static_cast<unsigned>(p), layer + 3 * p);
    c.setColor();
}

// The text is ignored, and the fresh Wave starts without directions.
AnimationCallback makeWave(const std::string&) { return Wave(); }

namespace {
[[maybe_unused]] const bool waveRegistered = [] {
    animationFactory()["Wave"] = {"(model=MODOEL target=LAYER) A nice wave", makeWave};
    return true;
}();
}  // namespace

}  // namespace glint
