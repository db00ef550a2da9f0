/*
 * Measures what processes use over a caller-chosen window. CPU time comes from /proc/PID/stat, and
 * measureUsage samples it before and after the callback and divides by the window's wall-clock
 * length.
 */
#include "fleet_usage.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>

namespace glint::bench {

double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields counted start after its closing one.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    double utime = 0, stime = 0;
    // Counting starts at 3, the first field after the closing parenthesis; utime and stime are
    // fields 14 and 15, in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        else if (i == 15)
            stime = std::stod(field);
    }
    // Ticks become seconds through the kernel's tick rate.
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

Usage measureUsage(const std::vector<pid_t>& pids, const std::function<void()>& during) {
    std::vector<double> before;
    for (pid_t pid : pids)
        before.push_back(processCpuSeconds(pid));
    const auto start = Clock::now();
    during();
    const double seconds = Seconds(Clock::now() - start).count();
    Usage usage;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        // For example 0.5 s of CPU over a 2 s window gives 25, a quarter of one core; several busy
        // threads can push it above 100.
        usage.cpuPercent.push_back(100 * (processCpuSeconds(pids[i]) - before[i]) / seconds);
        usage.residentKiB.push_back(double(residentKiB(pids[i])));
    }
    return usage;
}

double mean(const std::vector<double>& values) {
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

}  // namespace glint::bench
