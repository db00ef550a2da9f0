/*
 * Runs Registry::rescan on the group from a thread of its own when the interval passes or
 * request() queues a callback, then runs the callbacks taken before that rescan began. The
 * destructor sets the ending flag under the mutex and wakes the thread. The thread then runs
 * whatever is still queued and exits, and any request made after that runs its callback at once.
 */
#include "rescanner.h"

#include <utility>

namespace glint::server {

Rescanner::Rescanner(Registry& registry, glint::Group& group, std::chrono::milliseconds interval)
    : _registry(registry), _group(group), _interval(interval), _thread(&Rescanner::run, this)
{
}

Rescanner::~Rescanner()
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        _ending = true;
    }
    _wake.notify_all();
    _thread.join();
}

void Rescanner::request(std::function<void()> done)
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        if (!_ending) {
            _waiting.push_back(std::move(done));
            // A moved-from std::function is left in an unspecified state, so clearing it makes the
            // call below happen only when the rescanner is ending.
            done = nullptr;
        }
    }
    _wake.notify_all();
    if (done)
        done();
}

void Rescanner::run()
{
    std::unique_lock<std::mutex> lock(_lock);
    for (;;) {
        auto asked = [this] { return _ending || !_waiting.empty(); };
        if (_interval.count() > 0)
            _wake.wait_for(lock, _interval, asked);
        else
            _wake.wait(lock, asked);
        if (_ending)
            break;
        std::vector<std::function<void()>> waiting = std::exchange(_waiting, {});
        lock.unlock();
        _registry.rescan(_group);
        for (auto& done : waiting)
            done();
        lock.lock();
    }
    std::vector<std::function<void()>> left = std::exchange(_waiting, {});
    lock.unlock();
    for (auto& done : left)
        done();
}

}  // namespace glint::server
