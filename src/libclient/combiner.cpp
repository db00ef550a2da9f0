/*
 * Composes a widget's cells into LED bytes and hands them to its group. Each cell's state selects
 * one of five layer buffers, and compose copies the cell's three bytes from that layer into leds,
 * recording the result as a numbered composition. paint runs its function under the recursive
 * mutex. Only when the outermost paint ends does it push the last composition, outside the lock,
 * and then wait until it is shown. push drops any composition older than one already handed over.
 * The file also creates registered widgets and reads widget argument texts.
 */
#include "combiner_impl.h"
#include "numbers.h"
#include "widgets.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace glint {

namespace {

const unsigned char layerFill[5] = {0x00, 0xFF, 0x55, 0xAA, 0xFF};

}  // namespace

CombinerImpl::CombinerImpl(Combiner& self, Region& r)
    : self(self), r(r), state(r.size(), Combiner::OFF), leds(3 * size_t(r.size()), 0) {
    for (unsigned k = 0; k < 5; ++k) {
        // animation.matrix keeps raw pointers into these vectors, so the vectors must keep their
        // size for those pointers to stay valid.
        layers[k].assign(leds.size(), layerFill[k]);
        animation.matrix[k] = layers[k].data();
    }
}

CombinerImpl::~CombinerImpl() { stop(); }

Combiner::Combiner(Region& r) : _p(new CombinerImpl(*this, r)) {}

Combiner::~Combiner() { delete _p; }

void Combiner::setData(const std::string&) { throw std::runtime_error("Call to unimplemented setData"); }

void Combiner::setDataBinary(unsigned int v) {
    // Bit i of v selects cell i, so a region of more than 32 cells cannot be covered. Example: v =
    // 5 turns cells 0 and 2 ON and every other cell OFF.
    if (size() > 32)
        throw std::runtime_error("Region too big");
    _p->paint([&] {
        for (size_t i = 0; i < size(); ++i)
            _p->state[i] = (v >> i) & 1u ? ON : OFF;
        _p->compose();
    });
}

void Combiner::setColor() {
    _p->paint([this] { _p->compose(); });
}

void CombinerImpl::compose() {
    for (size_t i = 0; i < state.size(); ++i) {
        // stateData() is writable by anyone: a value that names no layer shows as OFF.
        int32_t k = state[i];
        const unsigned char* layer = layers[k >= Combiner::OFF && k <= Combiner::ON_3 ? k : Combiner::OFF].data();
        std::copy(layer + 3 * i, layer + 3 * i + 3, leds.begin() + 3 * i);
    }
    // A nested compose overwrites the pending one, so a paint pushes only its newest composition.
    _pending = Composed{++_composed, leds};
}

void CombinerImpl::paint(const std::function<void()>& f, bool tick) {
    std::optional<Composed> out;
    std::exception_ptr failure;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        ++_paintDepth;
        try {
            f();
        } catch (...) {
            failure = std::current_exception();
        }
        if (--_paintDepth == 0)
            out = std::exchange(_pending, std::nullopt);
    }
    // What was composed before a failure is still shown: it may already be the group's newest colour.
    if (out) {
        try {
            auto shown = std::make_shared<Latch>();
            push(*out, shown->releaser());
            awaitShown(shown, tick);
        } catch (...) {
            // A push error is raised only when f succeeded; otherwise f's error is the one raised.
            if (!failure)
                throw;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void CombinerImpl::push(const Composed& c, FrameDone done) {
    std::lock_guard<std::mutex> lock(_pushLock);
    // Example: a tick composes #7 and a setter composes #8. If #8 is handed over first, #7 is
    // dropped here, and done still runs so its waiter is released.
    if (c.sequence < _pushed) {
        done();
        return;
    }
    _pushed = c.sequence;
    r.group.pushLeds(r.firstDev, r.lastDev, r.firstLed, r.lastLed - r.firstLed + 1, c.leds.data(), std::move(done));
}

void CombinerImpl::awaitShown(const std::shared_ptr<Latch>& shown, bool tick) {
    if (!tick) {
        shown->wait();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_pauseMutex);
        // Once stopped, the tick does not wait at all. After the latch is registered, stopLocked
        // can find it and cancel it.
        if (!running)
            return;
        _tickShown = shown;
    }
    shown->wait();
    std::lock_guard<std::mutex> lock(_pauseMutex);
    _tickShown.reset();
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
    // An unknown name gives null rather than an error.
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
        // The first unreadable field, or a flag above 1, ends the reading and leaves that field
        // and all later ones at 0. Example: "1 2 3" with count 5 and flagsFrom 2 gives 1, 2, 0, 0,
        // 0.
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
