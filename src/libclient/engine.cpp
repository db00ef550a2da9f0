#include "combiner_impl.h"

#include <sys/prctl.h>

#include <chrono>
#include <iostream>

namespace glint {

AnimationRegistry& animationFactory() {
    static AnimationRegistry* registry = new AnimationRegistry;
    return *registry;
}

AnimationCallback acSelf(AnimationCallback cb) { return cb; }

std::vector<std::pair<std::string, std::string>> Combiner::listAnimations() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : animationFactory())
        out.emplace_back(entry.first, entry.second.first);
    return out;
}

void Combiner::selectAnimation(const std::string& name, unsigned int frequency, const std::string& params) {
    _p->select(name, frequency, params);
}

void Combiner::stopAnimation() { _p->stop(); }

void Combiner::setFrequency(unsigned int frequency) { _p->frequency = frequency; }

bool Combiner::animating() const { return _p->running; }

void CombinerImpl::select(const std::string& name, uint32_t freq, const std::string& params) {
    std::lock_guard<std::mutex> lock(control);
    if (running && name == animationName && params == animationParameters) {
        frequency = freq;
        return;
    }
    if (freq == 0) {
        AnimationCallback shot = animationFactory().at(name).second(params);
        paint([&] { shot(self, 0, 0, params); });
        return;
    }
    stopLocked();
    AnimationCallback cb = animationFactory().at(name).second(params);
    animationCallback = std::move(cb);
    animationName = name;
    animationParameters = params;
    frequency = freq;
    running = true;
    try {
        thread = std::make_unique<std::thread>([this] { run(); });
    } catch (...) {
        running = false;
        throw;
    }
}

void CombinerImpl::stop() {
    std::lock_guard<std::mutex> lock(control);
    stopLocked();
}

void CombinerImpl::stopLocked() {
    if (!running || !thread)
        return;
    std::shared_ptr<Latch> shown;
    {
        std::lock_guard<std::mutex> lock(_pauseMutex);
        running = false;
        shown = _tickShown;
    }
    _pauseCv.notify_all();
    // The tick's frame goes on to its devices; only the wait for it ends here.
    if (shown)
        shown->cancel();
    thread->join();
    thread.reset();
}

void CombinerImpl::run() {
    // The pauses and the device waits of this thread set its pace: without the default timer slack
    // (50 us a sleep) they end when asked, which at 1000 ticks per second is one tick in twenty.
    prctl(PR_SET_TIMERSLACK, 1UL);
    bool reported = false;
    while (running) {
        try {
            paint([this] { animationCallback(self, 0, frequency, animationParameters); }, true);
        } catch (const std::exception& e) {
            // A failing animation (say, a device that left after a reorder) would fail on every tick:
            // one line per run, and the loop stays stoppable.
            if (!reported)
                std::cerr << "Animation error: " << e.what() << std::endl;
            reported = true;
        } catch (...) {
            if (!reported)
                std::cerr << "Animation error: unknown exception" << std::endl;
            reported = true;
        }
        uint32_t f = frequency;
        if (f == 0)
            continue;
        std::unique_lock<std::mutex> lock(_pauseMutex);
        _pauseCv.wait_for(lock, std::chrono::microseconds(1000000 / f), [this] { return !running; });
    }
}

}  // namespace glint
