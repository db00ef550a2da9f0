// Watches the simulators' trace files of a fleet run and notes when each colour first reached each bar.
#pragma once

#include "load_client.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace glint::bench {

/// Follows trace files (one line per report: SERIAL, a blank, 64 hex digits) with inotify on a thread of
/// its own and keeps, for every colour report, the time its line was read.
class TraceWatcher {
public:
    /// Creates the files when missing and follows them from their current end; throws when inotify fails.
    explicit TraceWatcher(const std::vector<std::string>& files);
    ~TraceWatcher();
    TraceWatcher(const TraceWatcher&) = delete;
    TraceWatcher& operator=(const TraceWatcher&) = delete;

    /// When a colour report setting all LEDs of bar `serial` to `rgb` (six hex digits) was first read,
    /// waiting up to `timeout` for it; nothing when it did not come.
    std::optional<Clock::time_point> waitSeen(const std::string& serial, const std::string& rgb,
                                              Seconds timeout) const;

private:
    struct Followed {
        int fd = -1;
        int watch = -1;
        off_t offset = 0;
        std::string partial;
    };

    void run();
    void readNew(Followed& f);
    void take(const std::string& line, Clock::time_point when);

    std::vector<Followed> _files;
    int _inotify = -1;
    int _stop = -1;
    mutable std::mutex _mutex;  // guards _seen
    mutable std::condition_variable _changed;
    std::unordered_map<std::string, Clock::time_point> _seen;  // "SERIAL COLOUR48" -> first read
    std::thread _thread;
};

}  // namespace glint::bench
