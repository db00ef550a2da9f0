#include "combiner_impl.h"
#include "numbers.h"
#include "widgets.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace glint {

namespace {

const unsigned char layerFill[5] = {0x00, 0xFF, 0x55, 0xAA, 0xFF};

}  // namespace

CombinerImpl::CombinerImpl(Combiner& self, Region& r)
    : self(self), r(r), state(r.size(), Combiner::OFF), leds(3 * size_t(r.size()), 0) {
    for (unsigned k = 0; k < 5; ++k) {
        layers[k].assign(leds.size(), layerFill[k]);
        animation.matrix[k] = layers[k].data();
    }
}

CombinerImpl::~CombinerImpl() { stop(); }

Combiner::Combiner(Region& r) : _p(new CombinerImpl(*this, r)) {}

Combiner::~Combiner() { delete _p; }

void Combiner::setData(const std::string&) { throw std::runtime_error("Call to unimplemented setData"); }

void Combiner::setDataBinary(unsigned int v) {
    if (size() > 32)
        throw std::runtime_error("Region too big");
    std::lock_guard<std::recursive_mutex> lock(_p->mutex);
    for (size_t i = 0; i < size(); ++i)
        _p->state[i] = (v >> i) & 1u ? ON : OFF;
    setColor();
}

void Combiner::setColor() {
    std::lock_guard<std::recursive_mutex> lock(_p->mutex);
    for (size_t i = 0; i < size(); ++i) {
        // stateData() is writable by anyone: a value that names no layer shows as OFF.
        int32_t k = _p->state[i];
        const unsigned char* layer = _p->layers[k >= OFF && k <= ON_3 ? k : OFF].data();
        std::copy(layer + 3 * i, layer + 3 * i + 3, _p->leds.begin() + 3 * i);
    }
    _p->r.setColor(_p->leds.data());
}

Combiner::State* Combiner::stateData() { return _p->state.data(); }

Combiner::AnimationData& Combiner::animationData() { return _p->animation; }

size_t Combiner::size() const { return _p->state.size(); }

size_t Combiner::width() const { return _p->r.lastDev - _p->r.firstDev + 1; }

CombinerRegistry& combinerFactory() {
    static CombinerRegistry* registry = new CombinerRegistry;
    return *registry;
}

Combiner* Combiner::create(Group& g, const std::string& name, const std::string& arg) {
    const CombinerRegistry& registry = combinerFactory();
    auto it = registry.find(name);
    return it == registry.end() ? nullptr : it->second.second(g, name, arg);
}

std::vector<std::pair<std::string, std::string>> Combiner::listCombiners() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : combinerFactory())
        out.emplace_back(entry.first, entry.second.first);
    return out;
}

std::vector<unsigned> widgetArguments(const std::string& text, size_t count, size_t flagsFrom) {
    std::istringstream in(text);
    std::vector<unsigned> fields(count, 0);
    for (size_t i = 0; i < count; ++i) {
        unsigned v;
        if (!(in >> v) || (i >= flagsFrom && v > 1))
            break;
        fields[i] = v;
    }
    return fields;
}

uint32_t widgetValue(const std::string& text) {
    return static_cast<uint32_t>(readNumber(text));
}

}  // namespace glint
