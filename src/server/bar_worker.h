// One open bar served by a thread of its own.
#pragma once

#include <glint/glint-lib.h>
#include <glint/libclient.h>

#include <hidapi.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace glint::server {

/// Serves one open bar: its thread alone uses the bar's handle, so exchanges never overlap, and runs
/// the posted jobs one at a time in the order they were posted. It keeps what the bar shows, and marks
/// the bar gone when a write fails or after `failuresToLeave` failed exchanges in a row: the handle is
/// closed, `onLeft` is called once, and from then on every job is dropped without an exchange. Each
/// job's completion is called exactly once, on the worker's thread, after its exchange or its drop, with
/// how it went.
class BarWorker {
public:
    /// Whether the bar is served, and if not, why.
    enum class State {
        Present,   ///< exchanges run
        Silent,    ///< stopped answering; it may still be attached
        Unplugged  ///< a write failed, or the bar left the enumeration
    };
    /// How one job went.
    enum class Outcome {
        Answered,     ///< the bar acknowledged it (or took it, under DISABLE_READ)
        NoAnswer,     ///< written, but never acknowledged
        WriteFailed,  ///< the write failed: the bar is gone from now on
        Dropped       ///< never sent: the bar was gone already, or the worker was ending
    };
    /// Called when a job is done (or dropped), with how it went; must not block.
    using Done = std::function<void(Outcome)>;
    /// Called once, on the worker's thread, when the bar is marked gone.
    using Left = std::function<void(const std::string& serial, State why)>;

    /// Failed exchanges in a row after which a bar counts as silent.
    static constexpr unsigned failuresToLeave = 3;

    /// Serves `handle` (owned from now on; closed when the bar is marked gone or the worker ends).
    /// `shown` is what the bar is known to show already (black and brightness 0 when nothing is known).
    BarWorker(hid_device* handle, std::string serial, Left onLeft, glint::DeviceColor shown = unknownColor());
    /// Drops the jobs still queued (their completions are called), waits for the running exchange and
    /// closes the handle.
    ~BarWorker();
    BarWorker(const BarWorker&) = delete;
    BarWorker& operator=(const BarWorker&) = delete;

    /// Queues a colour report: the 24 colour bytes of `color` at brightness `color.brightness`.
    void setColor(const glint::DeviceColor& color, Done done);
    /// Queues a start report (the bar resumes its stored sequence).
    void start(Done done);
    /// Queues a stop report (the bar halts its stored sequence).
    void stop(Done done);
    /// Marks the bar unplugged (it left the enumeration) unless it is gone already, and returns once it is
    /// marked (after the exchange under way, if any); never call it from a job's completion.
    void unplugged();

    /// The bar's serial number.
    const std::string& serial() const { return _serial; }
    /// Present, or why it is gone.
    State state() const;
    /// The colour block and brightness byte the bar last acknowledged (or took, under DISABLE_READ).
    glint::DeviceColor shown() const;
    /// What shown() gives before anything is known: all black, brightness 0.
    static glint::DeviceColor unknownColor();

private:
    struct Job {
        enum Kind { Color, Start, Stop } kind;
        glint::DeviceColor color;
        Done done;
    };

    void post(Job job);
    void run();
    /// One exchange; the caller holds no lock.
    glint_outcome exchange(const Job& job);
    /// Counts the outcome, marks the bar gone when it must and says how the job went; the caller holds `_lock`.
    Outcome account(const Job& job, glint_outcome outcome, std::unique_lock<std::mutex>& lock);
    /// Closes the handle and reports once; the caller holds `_lock`, which is released around the report.
    void leave(State why, std::unique_lock<std::mutex>& lock);

    const std::string _serial;
    const Left _onLeft;

    /// Guards `_jobs`, `_state`, `_shown`, `_failures`, `_ending` and `_unplugRequested`; never held across
    /// an exchange.
    mutable std::mutex _lock;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    State _state = State::Present;
    glint::DeviceColor _shown;
    unsigned _failures = 0;
    bool _ending = false;
    bool _unplugRequested = false;
    hid_device* _handle;  ///< touched only by the worker's thread (and the constructor before it starts)

    std::thread _thread;  ///< started last, joined by the destructor
};

}  // namespace glint::server
