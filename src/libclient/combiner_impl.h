// The private part of a widget: its buffers, its lock and its animation thread.
#pragma once

#include "animation.h"
#include "latch.h"

#include <glint/libclient.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace glint {

/// Buffers and animation state of one widget; owned by the widget through Combiner::_p.
class CombinerImpl {
public:
    /// Buffers for `r` (not owned): all cells OFF, `leds` black, layers black, white, 0x55, 0xAA, white.
    CombinerImpl(Combiner& self, Region& r);
    /// Stops a running animation.
    ~CombinerImpl();
    CombinerImpl(const CombinerImpl&) = delete;
    CombinerImpl& operator=(const CombinerImpl&) = delete;

    /// Starts, retunes or single-shots an animation; see Combiner::selectAnimation.
    void select(const std::string& name, uint32_t freq, const std::string& params);
    /// Stops the periodic animation and joins its thread. Holds `control` (not `mutex`) while joining: the
    /// animation thread never takes `control`, so its last tick, which takes `mutex` and the group's and the
    /// bar's locks, always finishes. The caller must hold none of those locks.
    void stop();
    /// The tick loop of the animation thread.
    void run();

    /// Runs `f` with `mutex` held (f may paint and call Combiner::setColor, which only composes while a
    /// paint is in progress); when the outermost paint ends, pushes the last composition with `mutex`
    /// released and waits until it is shown. The tick (`tick` true) gives up that wait when stopped.
    /// An error of `f` is raised after the push.
    void paint(const std::function<void()>& f, bool tick = false);
    /// Composes every cell from the layer its state selects into `leds` and keeps it for the push;
    /// the caller holds `mutex`.
    void compose();

    Combiner& self;                         ///< the widget that owns this part
    Region& r;                              ///< the widget's region; not owned
    std::vector<Combiner::State> state;     ///< one per cell; guarded by `mutex`
    std::vector<unsigned char> leds;        ///< 3 bytes per cell, last composed colours; guarded by `mutex`
    std::vector<unsigned char> layers[5];   ///< storage of the five layers; guarded by `mutex`
    Combiner::AnimationData animation;      ///< points into `layers`

    /// Guards `state`, `leds` and `layers`: held through paint() by every tick around its callback, by the
    /// value setters and by single shots, never across a device exchange. Recursive because callbacks call
    /// Combiner::setColor.
    std::recursive_mutex mutex;

    /// Serialises select/stop among callers; guards `thread`, `animationName`, `animationParameters` and
    /// `animationCallback`, which the animation thread reads without a lock because they change only
    /// while no thread runs.
    std::mutex control;
    std::unique_ptr<std::thread> thread;     ///< the animation thread while one exists
    std::string animationName;               ///< registry name of the periodic animation last started
    std::string animationParameters;         ///< its parameter text, passed to every tick
    AnimationCallback animationCallback;     ///< the periodic animation's callback, kept for its whole run

    std::atomic<bool> running{false};        ///< the tick loop's condition
    std::atomic<uint32_t> frequency{0};      ///< ticks per second; 0 means no pause

private:
    /// One composition of the widget, numbered in the order compositions were made.
    struct Composed {
        uint64_t sequence;
        std::vector<unsigned char> leds;
    };
    /// Hands `c` to the group unless a later composition got there first (then `done` runs at once).
    void push(const Composed& c, FrameDone done);
    /// Waits for `shown`; on the tick, stop() ends the wait.
    void awaitShown(const std::shared_ptr<Latch>& shown, bool tick);

    unsigned _paintDepth = 0;           ///< nested paints in progress; guarded by `mutex`
    uint64_t _composed = 0;             ///< compositions made so far; guarded by `mutex`
    std::optional<Composed> _pending;   ///< the composition the outermost paint pushes; guarded by `mutex`

    // Two pushes of one widget (its tick and a value set) leave `mutex` in one order and may reach
    // the group in the other; `_pushLock` orders them and drops the older, so the later composition
    // is what the group stores last. Held from the sequence check until the group has handed the frame
    // to the client, never across the wait for the devices.
    std::mutex _pushLock;
    uint64_t _pushed = 0;               ///< sequence of the last composition handed over; guarded by `_pushLock`

    /// stop() for a caller that holds `control`.
    void stopLocked();

    // Lets stop() end a pause, or the tick's wait for its devices, at once; `running` is cleared under
    // `_pauseMutex` so no wake-up is lost.
    std::mutex _pauseMutex;
    std::condition_variable _pauseCv;
    std::shared_ptr<Latch> _tickShown;  ///< the frame the tick waits for; guarded by `_pauseMutex`
};

}  // namespace glint
