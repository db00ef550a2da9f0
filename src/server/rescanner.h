// The thread that notices bars plugged in and out while the server runs.
#pragma once

#include "registry.h"

#include <glint/libclient.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace glint::server {

/// Runs Registry::rescan off the loop thread: every `interval` (0: only when asked) and on request.
/// Opening a bar and asking its serial take pauses the loop must never wait for.
class Rescanner {
public:
    /// Starts the thread; `registry` and `group` are not owned and must outlive the rescanner.
    Rescanner(Registry& registry, glint::Group& group, std::chrono::milliseconds interval);
    /// Stops the thread after the rescan under way, if any.
    ~Rescanner();
    Rescanner(const Rescanner&) = delete;
    Rescanner& operator=(const Rescanner&) = delete;

    /// Rescans as soon as possible; `done` runs on the rescanner's thread once a rescan that started after
    /// this call has finished (or at once when the rescanner is ending).
    void request(std::function<void()> done);

private:
    void run();

    Registry& _registry;
    glint::Group& _group;
    const std::chrono::milliseconds _interval;

    std::mutex _lock;  ///< guards `_waiting` and `_ending`
    std::condition_variable _wake;
    std::vector<std::function<void()>> _waiting;
    bool _ending = false;
    std::thread _thread;  ///< started last
};

}  // namespace glint::server
