// glint-load: drives glint-server over TCP on 127.0.0.1 and prints one table of its speed and size,
// each figure beside the same measurement of the floor (glint-floor, a line server that does nothing
// but answer) and, for the animation figures, beside the period the design allows.
//
// Usage: glint-load [--seconds S] [--only PARTS] [--server PATH] [--floor PATH] [--sim-lib PATH]
//   --seconds   length of each measurement window (default 2; the tick windows take at least 3)
//   --only      a comma-separated list of the parts to run: memory, tcp, ticks, load, road, viewers (default: all)
#include "load_client.h"
#include "load_run.h"
#include "tick_tracker.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace glint::bench;

namespace {

// The server is started with this many fake devices, and the Unary in tcpRows ends at the last of
// them.
constexpr unsigned fakeDevices = 5;
// The number of idle connections opened against each server in the memory rows.
constexpr std::size_t idleCount = 1000;
constexpr unsigned manyConnections = 8;
// Shorter windows are raised to this for every tick measurement.
const Seconds minTickWindow(3);
// Each inTurn measurement is split into this many alternating turns; with a 2 s window each turn
// lasts 0.2 s.
constexpr unsigned rounds = 10;

// Names must be in allParts and repeats collapse; an empty value gives an empty set, so no part
// runs.
std::set<std::string> words(const std::string& list) {
    std::set<std::string> out;
    std::istringstream in(list);
    for (std::string w; std::getline(in, w, ',');) {
        if (!allParts.count(w))
            throw std::invalid_argument("--only takes a comma-separated list of memory, tcp, ticks, load, road, viewers");
        out.insert(w);
    }
    return out;
}

// Options come as key and value pairs; a trailing key with no value fails the argc check after the
// loop, so an unknown key before it is reported first.
Options parse(int argc, char** argv) {
    Options o = builtOptions();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--seconds")
            o.window = Seconds(std::stod(value));
        else if (key == "--server")
            o.server = value;
        else if (key == "--floor")
            o.floor = value;
        else if (key == "--sim-lib")
            o.simLib = value;
        else if (key == "--only")
            o.parts = words(value);
        else
            throw std::invalid_argument("unknown option " + key);
    }
    if (argc % 2 == 0)
        throw std::invalid_argument(
            "usage: glint-load [--seconds S] [--only PARTS] [--server PATH] [--floor PATH] [--sim-lib PATH]");
    if (o.window <= Seconds(0) || o.window > Seconds(60))
        throw std::invalid_argument("--seconds wants a value above 0 and at most 60");
    return o;
}

std::string fixed(double v, int decimals) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << v;
    return s.str();
}

// A missing value prints `missing`, which is "n/a" for the server column and "-" for the floor.
std::string cell(const std::optional<double>& v, int decimals, const std::string& unit, const char* missing) {
    return v ? fixed(*v, decimals) + ' ' + unit : missing;
}

void printTable(const std::vector<Row>& rows) {
    std::cout << "| measurement | glint-server | floor | ratio | goal | met |\n"
              << "|---|---:|---:|---:|---|---|\n";
    for (const Row& r : rows) {
        // A ratio only when both values exist and the floor is positive, so nothing divides by
        // zero.
        const bool hasRatio = r.server && r.floor && *r.floor > 0;
        const double ratio = hasRatio ? *r.server / *r.floor : 0;
        std::string met;
        // A row with no check leaves met empty; a check with no server value gives "n/a".
        if (r.met)
            met = !r.server ? "n/a" : r.met(*r.server, ratio) ? "yes" : "**no**";
        std::cout << "| " << r.what << " | " << cell(r.server, r.decimals, r.unit, "n/a") << " | "
                  << cell(r.floor, r.decimals, r.unit, "-") << " | " << (hasRatio ? fixed(ratio, 3) : "-") << " | "
                  << r.goal << " | " << met << " |\n";
    }
}

/// Ticks per second of one Digit at position 0 of a fake-device server, at `frequency`.
double tickRate(Connection& c, unsigned frequency, Seconds window) {
    startTrackedWave(c, "t", frequency);
    TickTracker tracker;
    // Every sampled dump feeds its first line, with its arrival time, to the tracker.
    sampleDumps(c, std::max(window, minTickWindow),
                [&](const std::vector<std::string>& dump, double, Clock::time_point when) {
                    tracker.observe(dump.at(0), when);
                });
    c.send("wstop t\n");
    // The request after wstop makes the next use of the connection start after a reply has come
    // back.
    c.request("devices");
    if (tracker.unknown())
        std::cerr << "glint-load: " << tracker.unknown() << " dump lines at " << frequency << " Hz matched no tick\n";
    return tracker.rate();
}

struct UnderLoad {
    std::vector<double> periodMs;
    double p50Ms = 0, p99Ms = 0;
};

/// Six Digits waving at 100 Hz on 32 simulated bars, each exchange taking loadLatencyUs.
UnderLoad underLoad(const Options& o, Seconds window) {
    // A separate server on simulated bars, not the fake-device one used by the other parts.
    Peer server = simulatedServer(o, std::to_string(loadBars), loadLatencyUs);
    Connection c(server.port);
    // The devices reply must hold one more line than there are bars.
    if (lines(c.request("devices")).size() != loadBars + 1)
        throw std::runtime_error("the server does not see " + std::to_string(loadBars) + " simulated bars");
    startWavingDigits(c, loadWidgets, loadFrequency);
    // One second of waving before sampling starts.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<TickTracker> trackers(loadWidgets);
    std::vector<double> micros;
    sampleDumps(c, std::max(window, minTickWindow),
                [&](const std::vector<std::string>& dump, double us, Clock::time_point when) {
                    micros.push_back(us);
                    for (unsigned w = 0; w < loadWidgets; ++w)
                        trackers[w].observe(dump.at(5 * w), when);
                });
    for (unsigned w = 0; w < loadWidgets; ++w)
        c.send("wstop d" + std::to_string(w) + "\n");
    c.request("devices");

    UnderLoad result;
    for (const TickTracker& t : trackers)
        result.periodMs.push_back(t.rate() > 0 ? 1000.0 / t.rate() : 0);
    // Samples are in microseconds; dividing by 1000 gives milliseconds.
    result.p50Ms = quantile(micros, 0.50) / 1000;
    result.p99Ms = quantile(micros, 0.99) / 1000;
    return result;
}

// Takes the server's and the floor's measurement in turn, `rounds` times, each for an equal share of
// `window`, so that both meet the same background load of the machine. Each turn also books the CPU
// time the measured process spent in it.
std::pair<Tally, Tally> inTurn(Seconds window, const Peer& serverPeer, const std::function<Tally(Seconds)>& server,
                               const Peer& floorPeer, const std::function<Tally(Seconds)>& floor) {
    // The CPU seconds the measured process spent during one turn are booked into that turn's
    // tally.
    auto turn = [&](const Peer& peer, const std::function<Tally(Seconds)>& measure) {
        const double before = cpuSeconds(peer.process.pid());
        Tally t = measure(window / rounds);
        t.cpuSeconds = cpuSeconds(peer.process.pid()) - before;
        return t;
    };
    std::pair<Tally, Tally> sum;
    for (unsigned r = 0; r < rounds; ++r) {
        // Server first, then floor, in each round; summing keeps each turn's rate for the median.
        sum.first += turn(serverPeer, server);
        sum.second += turn(floorPeer, floor);
    }
    return sum;
}

// A count cap so large that the window always ends these runs.
constexpr std::size_t many = 10'000'000;

Tally trips(int port, unsigned connections, Seconds window) {
    return roundTrips(port, "devices", connections, window, many);
}

void memoryRows(Run& run, const Peer& server) {
    const Memory sm = idleConnections(server.process.pid(), server.port, idleCount);
    const Memory fm = idleConnections(run.floor.process.pid(), run.floor.port, idleCount);
    run.rows.push_back({"resident size, idle", "KiB", double(sm.idle), double(fm.idle), "", nullptr});
    // perConnection divides the growth by the count: 16000 KiB more for 1000 connections gives 16.
    run.rows.push_back({"resident size per idle connection (" + std::to_string(idleCount) + ")", "KiB",
                        sm.perConnection(idleCount), fm.perConnection(idleCount), "<= 16 KiB", valueAtMost(16), 2});
}

void tcpRows(Run& run, const Peer& server) {
    const Seconds window = run.o.window;
    const int sp = server.port, fp = run.floor.port;
    auto onPort = [](int port, unsigned n) { return [=](Seconds w) { return trips(port, n, w); }; };
    Tally s1;
    const Peer& f = run.floor;
    // The floor's one-connection tally is kept in run for rows measured later.
    std::tie(s1, run.floorTrips) = inTurn(window, server, onPort(sp, 1), f, onPort(fp, 1));
    const auto [s8, f8] = inTurn(window, server, onPort(sp, manyConnections), f, onPort(fp, manyConnections));
    run.rows.push_back({"round trips, 1 connection (\"devices\")", "/s", s1.rate(), run.floorTrips.rate(),
                        "ratio >= 0.9", ratioAtLeast(0.9)});
    run.rows.push_back({"round trips, " + std::to_string(manyConnections) + " connections (\"devices\")", "/s",
                        s8.rate(), f8.rate(), "ratio >= 0.9", ratioAtLeast(0.9)});
    run.rows.push_back({"round trip p50, 1 connection", "ms", quantile(s1.micros, 0.5) / 1000,
                        quantile(run.floorTrips.micros, 0.5) / 1000, "", nullptr, 3});
    run.rows.push_back({"CPU time per round trip, " + std::to_string(manyConnections) + " connections", "us",
                        s8.cpuPerCount() * 1e6, f8.cpuPerCount() * 1e6, "", nullptr, 1});

    Connection c(sp);
    // The Unary "u" gives the silent "wset u" lines below a target; the request waits for a reply
    // before streaming starts.
    c.send("wcreate u Unary 0 " + std::to_string(fakeDevices - 1) + " 0 7\n");
    c.request("devices");
    auto stream = [](int port) { return [=](Seconds w) { return pipelined(port, "dump", w, many); }; };
    const auto [sd, fd] = inTurn(window, server, stream(sp), f, stream(fp));
    // The floor answers every line, so its side of this row is the pipelined dump stream instead.
    const auto [sl, fl] = inTurn(
        window, server, [=](Seconds w) { return silentLines(sp, {"wset u 7", "wset u 31"}, w, many); }, f,
        stream(fp));
    run.rows.push_back({"pipelined \"dump\" (" + std::to_string(fakeDevices) + " devices), replies", "/s",
                        sd.rate(), fd.rate(), "", nullptr});
    run.rows.push_back({"non-answering lines (\"wset\" on a Unary)", "/s", sl.rate(), fl.rate(), "ratio >= 0.5",
                        ratioAtLeast(0.5)});
}

void tickRows(Run& run, const Peer& server) {
    Connection c(server.port);
    createDigit(c, "t", 0);
    // The floor column is the requested frequency, so the ratio is ticks delivered over ticks
    // asked; only 1000 Hz has a goal.
    for (unsigned f : {10u, 100u, 1000u})
        run.rows.push_back({"ticks per second, one Digit on fake devices at " + std::to_string(f) + " Hz", "/s",
                            tickRate(c, f, run.o.window), double(f), f == 1000 ? "ratio >= 0.85" : "",
                            f == 1000 ? ratioAtLeast(0.85) : nullptr, 1});
}

void loadRows(Run& run) {
    const UnderLoad load = underLoad(run.o, run.o.window);
    const Tally& floorTrips = run.floorRoundTrips();
    // The bars of a Digit are served in parallel: a tick costs the pause and one exchange.
    const double floorPeriod = 1000.0 / loadFrequency + loadLatencyUs / 1000.0;
    for (unsigned w = 0; w < loadWidgets; ++w)
        run.rows.push_back({"period of Digit " + std::to_string(w) + ", Wave at 100 Hz, 32 bars, 1 ms exchanges",
                            "ms", load.periodMs[w], floorPeriod, "<= 11.5 ms", valueAtMost(11.5), 2});
    run.rows.push_back({"\"dump\" round trip p50 meanwhile", "ms", load.p50Ms, millis(quantile(floorTrips.micros, 0.5)),
                        "", nullptr, 3});
    run.rows.push_back({"\"dump\" round trip p99 meanwhile", "ms", load.p99Ms,
                        millis(quantile(floorTrips.micros, 0.99)), "< 2 ms", valueAtMost(2, true), 3});
}

int measure(const Options& o) {
    const std::string loadBefore = loadAverage();
    // The floor lives for the whole measurement, while the server below is scoped to its block and
    // stops before the load, road and viewer parts.
    Peer floor({o.floor, "-p", "0"});
    Run run{o, floor, {}, {}};
    {
        Peer server({o.server, "-n", "-f", std::to_string(fakeDevices), "-p", "0"});
        // Memory first, while the server is as fresh as it gets.
        if (o.parts.count("memory"))
            memoryRows(run, server);
        if (o.parts.count("tcp"))
            tcpRows(run, server);
        if (o.parts.count("ticks"))
            tickRows(run, server);
    }
    // A failing later part is reported and skipped, so the table still prints.
    if (o.parts.count("load")) {
        try {
            loadRows(run);
        } catch (const std::exception& e) {
            std::cerr << "glint-load: the load on simulated bars was not measured: " << e.what() << std::endl;
        }
    }
    if (o.parts.count("road")) {
        try {
            roadRows(run);
        } catch (const std::exception& e) {
            std::cerr << "glint-load: the device road rows were not all measured: " << e.what() << std::endl;
        }
    }
    if (o.parts.count("viewers")) {
        try {
            viewerRows(run);
        } catch (const std::exception& e) {
            std::cerr << "glint-load: the viewer rows were not measured: " << e.what() << std::endl;
        }
    }

    // Load averages taken before and after show how busy the machine was around the run.
    std::cout << "machine: " << machine() << "; load average " << loadBefore << " before, " << loadAverage()
              << " after\n\n";
    printTable(run.rows);
    std::cout << "\nfloor column: glint-floor for the TCP figures (the rows measured while bars work: its round trips\n"
                 "on one connection), the requested rate for ticks, pause plus one 1 ms exchange for periods, none\n"
                 "expected for a bar marked gone; for the viewer rows, the same server in the same run with no\n"
                 "viewer attached, in alternating turns.\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writes to a closed peer come back as errors instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return measure(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "glint-load: " << e.what() << std::endl;
        return 1;
    }
}
