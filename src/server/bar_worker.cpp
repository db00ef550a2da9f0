/*
 * Runs each bar's jobs on a thread of its own that waits on one condition variable for a posted
 * job, an unplug request or the end. Each exchange runs with the lock released; `account` then
 * updates the failure count, the shown colour and the state under the lock, and `leave` closes the
 * handle and calls the callback. On ending, the remaining queued jobs are completed as drops
 * before the handle is closed.
 */
#include "bar_worker.h"

#include <glint/glint-lib.h>

#include <utility>

namespace glint::server {

BarWorker::BarWorker(hid_device* handle, std::string serial, Left onLeft, glint::DeviceColor shown)
    : _serial(std::move(serial)), _onLeft(std::move(onLeft)), _shown(shown), _handle(handle),
      _thread(&BarWorker::run, this)
{
}

BarWorker::~BarWorker()
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        _ending = true;
    }
    _wake.notify_all();
    _thread.join();
}

glint::DeviceColor BarWorker::unknownColor()
{
    glint::DeviceColor black;
    black.brightness = 0;
    return black;
}

void BarWorker::setColor(const glint::DeviceColor& color, Done done)
{
    post({Job::Color, color, std::move(done)});
}

void BarWorker::start(Done done)
{
    post({Job::Start, {}, std::move(done)});
}

void BarWorker::stop(Done done)
{
    post({Job::Stop, {}, std::move(done)});
}

void BarWorker::unplugged()
{
    std::unique_lock<std::mutex> lock(_lock);
    _unplugRequested = true;
    _wake.notify_all();
    // Returns at once if the bar is gone already; otherwise waits for the worker, which looks at
    // the request only between jobs, so any exchange under way finishes first.
    _wake.wait(lock, [this] { return _state != State::Present || _ending; });
}

BarWorker::State BarWorker::state() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _state;
}

glint::DeviceColor BarWorker::shown() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _shown;
}

void BarWorker::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_all();
}

void BarWorker::run()
{
    std::unique_lock<std::mutex> lock(_lock);
    for (;;) {
        _wake.wait(lock, [this] { return _ending || _unplugRequested || !_jobs.empty(); });
        if (_unplugRequested && _state == State::Present)
            leave(State::Unplugged, lock);
        _unplugRequested = false;
        // Wakes `unplugged()` callers, whose wait checks the state set just above.
        _wake.notify_all();
        if (_jobs.empty()) {
            if (_ending)
                break;
            continue;
        }
        Job job = std::move(_jobs.front());
        _jobs.pop_front();
        // Once ending, what is left is dropped: a silent bar would otherwise hold shutdown for seconds.
        Outcome outcome = Outcome::Dropped;
        if (_state == State::Present && !_ending) {
            // Released so that `post`, `state()` and `shown()` do not wait on a slow bar;
            // `_handle` stays with this thread alone.
            lock.unlock();
            const glint_outcome exchanged = exchange(job);
            lock.lock();
            outcome = account(job, exchanged, lock);
        }
        // The completion runs unlocked, so it may post further jobs without deadlocking on
        // `_lock`.
        lock.unlock();
        job.done(outcome);
        lock.lock();
    }
    // Null when `leave` has closed the handle already.
    if (_handle)
        hid_close(_handle);
    _handle = nullptr;
}

glint_outcome BarWorker::exchange(const Job& job)
{
    switch (job.kind) {
    case Job::Color:
        return setColorChecked(_handle, reinterpret_cast<const unsigned char*>(job.color.colors),
                               job.color.brightness);
    case Job::Start:
        return startChecked(_handle);
    case Job::Stop:
        return stopChecked(_handle);
    }
    // A kind outside the switch counts as an unanswered exchange.
    return GLINT_SILENT;
}

BarWorker::Outcome BarWorker::account(const Job& job, glint_outcome outcome, std::unique_lock<std::mutex>& lock)
{
    if (outcome == GLINT_WRITE_FAILED) {
        leave(State::Unplugged, lock);
        return Outcome::WriteFailed;
    }
    if (outcome == GLINT_SILENT) {
        // Three silent exchanges in a row mark the bar silent; any answer resets the count at
        // zero, and a failed write leaves it untouched.
        if (++_failures >= failuresToLeave)
            leave(State::Silent, lock);
        return Outcome::NoAnswer;
    }
    _failures = 0;
    // Start and stop jobs leave the shown colour as it was.
    if (job.kind == Job::Color)
        _shown = job.color;
    return Outcome::Answered;
}

void BarWorker::leave(State why, std::unique_lock<std::mutex>& lock)
{
    _state = why;
    hid_close(_handle);
    _handle = nullptr;
    // The callback runs unlocked, so it may call `state()` or `shown()` on this worker.
    lock.unlock();
    if (_onLeft)
        _onLeft(_serial, why);
    lock.lock();
}

}  // namespace glint::server
