/*
 * Implements the shared pieces of the load tool. It finds the built server, floor and simulator
 * library next to this program. It starts peers whose listening port is read during start-up and
 * which get SIGTERM when destroyed, and it starts servers with the simulator preloaded and a fixed
 * simulator environment. It also caches the floor's round trips, samples "dump" replies on a fixed
 * schedule, and sends the widget command sequences that every part repeats, each ending with a
 * "devices" request whose reply the call waits for.
 */
#include "load_run.h"

#include "tick_tracker.h"

#include <csignal>
#include <sstream>
#include <thread>

namespace glint::bench {

namespace {

using glint::test::Process;

// Spacing between dump requests in sampleDumps; a 2 s window gives at most 400 samples.
const Seconds samplePeriod(0.005);
constexpr std::size_t many = 10'000'000;

}  // namespace

const std::set<std::string> allParts{"memory", "tcp", "ticks", "load", "road", "viewers"};

Options builtOptions() {
    Options o;
    const std::string dir = programDir();
    o.server = dir + "/glint-server";
    o.floor = dir + "/glint-floor";
    o.simLib = dir + "/../lib/libglint-hidsim.so";
    return o;
}

// The initialiser of port can read from process because process is declared first in Peer.
Peer::Peer(std::vector<std::string> argv, std::vector<std::string> env, Seconds startUp)
    : process(std::move(argv), std::move(env)),
      port(process.listeningPort(std::chrono::duration_cast<Process::Ms>(startUp))) {}

// Waits at most 5000 ms for the child to end after SIGTERM, and ignores the result of the wait.
Peer::~Peer() {
    process.signal(SIGTERM);
    process.wait(Process::Ms(5000));
}

Peer simulatedServer(const Options& o, const std::string& bars, unsigned latencyUs, std::vector<std::string> extraEnv,
                     const std::vector<std::string>& extraArgs) {
    // Whatever the caller's environment sets for the simulator is dropped: every run starts alike.
    std::vector<std::string> env = {"LD_PRELOAD=" + o.simLib,
                                    "GLINT_SIM_BARS=" + bars,
                                    "GLINT_SIM_LATENCY_US=" + std::to_string(latencyUs),
                                    "GLINT_SIM_TRACE",
                                    "GLINT_SIM_STATE",
                                    "GLINT_SIM_BARS_FILE",
                                    "GLINT_SIM_SILENT",
                                    "GLINT_SIM_REPLY_DELAY_US",
                                    "DEBUG",
                                    "DISABLE_READ"};
    // The caller's entries come after the fixed ones.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Port 0 is passed; Peer learns the real port from the started process.
    std::vector<std::string> argv{o.server, "-n", "-p", "0"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return Peer(argv, env, Seconds(120));
}

const Tally& Run::floorRoundTrips() {
    // An empty tally means nothing has been measured yet, so a measurement that yields no samples
    // is repeated on the next call. Only half of the window is used.
    if (floorTrips.micros.empty())
        floorTrips = roundTrips(floor.port, "devices", 1, o.window / 2, many);
    return floorTrips;
}

std::vector<std::string> lines(const std::string& reply) {
    std::vector<std::string> out;
    std::istringstream in(reply);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

void sampleDumps(Connection& c, Seconds window,
                 const std::function<void(const std::vector<std::string>&, double, Clock::time_point)>& seen) {
    const auto start = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(samplePeriod);
    const auto end = start + std::chrono::duration_cast<Clock::duration>(window);
    // Each request is due at start plus a multiple of the period, so a slow reply does not shift
    // later samples. If a reply outlasts the period, sleep_until returns at once and requests run
    // back to back.
    for (auto next = start; next < end; next += period) {
        std::this_thread::sleep_until(next);
        const auto t0 = Clock::now();
        const std::string reply = c.request("dump");
        const auto t1 = Clock::now();
        // The sample is stamped at the midpoint of its round trip. For example, t0 = 100 µs and t1
        // = 300 µs give 200 µs.
        seen(lines(reply), std::chrono::duration<double, std::micro>(t1 - t0).count(), t0 + (t1 - t0) / 2);
    }
}

void startTrackedWave(Connection& c, const std::string& uid, unsigned frequency) {
    // The stop and both animations go out as one send, in this order.
    c.send("wstop " + uid + "\nwanim " + uid + " Color 0" + tickColorParams + "\nwanim " + uid + " Wave " +
           std::to_string(frequency) + tickWaveParams + "\n");
    c.request("devices");
}

void startWavingDigits(Connection& c, unsigned count, unsigned frequency) {
    for (unsigned w = 0; w < count; ++w)
        createDigit(c, "d" + std::to_string(w), 5 * w);
    for (unsigned w = 0; w < count; ++w)
        startTrackedWave(c, "d" + std::to_string(w), frequency);
}

void createDigit(Connection& c, const std::string& uid, unsigned firstDev) {
    c.send("wcreate " + uid + " Digit " + std::to_string(firstDev) + " 0 0 0 0\n");
    c.request("devices");
}

std::function<bool(double, double)> ratioAtLeast(double r) {
    // The ratio checks ignore the value, and valueAtMost ignores the ratio.
    return [r](double, double ratio) { return ratio >= r; };
}
std::function<bool(double, double)> ratioAtMost(double r) {
    return [r](double, double ratio) { return ratio <= r; };
}
std::function<bool(double, double)> valueAtMost(double v, bool strict) {
    return [v, strict](double value, double) { return strict ? value < v : value <= v; };
}

}  // namespace glint::bench
