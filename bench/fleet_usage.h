// CPU time and resident size of the processes of a fleet run, read from /proc.
#pragma once

#include "load_client.h"

#include <sys/types.h>

#include <functional>
#include <vector>

namespace glint::bench {

/// CPU time process `pid` has used so far, all its threads, user and system, in seconds (from
/// /proc/PID/stat); 0 when unreadable.
double processCpuSeconds(pid_t pid);

/// What each of a set of processes used over one window.
struct Usage {
    std::vector<double> cpuPercent;  ///< CPU time over the window's length, in percent of one core
    std::vector<double> residentKiB; ///< VmRSS at the window's end
};

/// Runs `during` (it returns after the window it chose) and reports what `pids` used meanwhile.
Usage measureUsage(const std::vector<pid_t>& pids, const std::function<void()>& during);

/// The mean of `values`; 0 for none.
double mean(const std::vector<double>& values);

}  // namespace glint::bench
