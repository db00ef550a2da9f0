// A one-shot signal between the thread that hands a frame over and whoever reports it shown.
#pragma once

#include <glint/libclient.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace glint {

/// Released once from any thread; wait() blocks until then, or until cancel(). Shared by pointer, so
/// a release that comes after the waiter gave up touches nothing freed.
class Latch : public std::enable_shared_from_this<Latch> {
public:
    /// Marks the frame shown and wakes the waiter.
    void release() {
        {
            std::lock_guard<std::mutex> lock(_m);
            _released = true;
        }
        _cv.notify_all();
    }
    /// Ends the wait without the frame being shown.
    void cancel() {
        {
            std::lock_guard<std::mutex> lock(_m);
            _cancelled = true;
        }
        _cv.notify_all();
    }
    /// Blocks until release() or cancel(); true when released.
    bool wait() {
        std::unique_lock<std::mutex> lock(_m);
        _cv.wait(lock, [this] { return _released || _cancelled; });
        return _released;
    }
    /// A FrameDone that releases this latch, keeping it alive.
    FrameDone releaser() {
        return [self = shared_from_this()] { self->release(); };
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _released = false;
    bool _cancelled = false;
};

}  // namespace glint
