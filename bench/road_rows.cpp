// The device road rows of the load tool: how commands and animations fare while bars are slow,
// silent, unplugged or plugged in. Each row starts its own server on simulated bars. Rows that need
// a server feature ("bar SERIAL left|back" lines, re-enumeration) print "n/a" when the server does
// not show it within a bound, instead of failing the run.
#include "load_run.h"
#include "tick_tracker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

namespace glint::bench {

namespace {

using glint::test::TempFile;

constexpr unsigned roadBars = 5;  // one Digit
constexpr unsigned fastUs = 1000;
constexpr unsigned slowUs = 100'000;
constexpr unsigned frequency = 100;
constexpr std::size_t maxSamples = 100'000;
const Seconds commandPause(0.005);
const Seconds minTickWindow(3);
const Seconds settle(0.5);
const Seconds featureBound(15);  // how long a row waits for the server to show a feature before "n/a"
const Seconds plugBound(10);
const Seconds pollPause(0.01);

std::string serialAt(unsigned i) {
    char text[9];
    std::snprintf(text, sizeof text, "0000B%03X", i);
    return text;
}

// PATH=SERIAL entries, so that a bar keeps its path while others come and go.
std::string barList(unsigned count) {
    std::string list;
    for (unsigned i = 0; i < count; ++i)
        list += (i ? "," : "") + ("road-" + std::to_string(i)) + "=" + serialAt(i);
    return list;
}

// Replaced whole, so that an enumeration never reads half a list.
void writeBarsFile(const TempFile& file, unsigned count) {
    const std::string next = file.path() + ".next";
    std::ofstream(next) << barList(count) << '\n';
    std::filesystem::rename(next, file.path());
}

/// Reads the lines a simulator appends to its trace file, from where the last call stopped.
class TraceTail {
public:
    explicit TraceTail(std::string path) : _path(std::move(path)) {}

    /// Complete lines added since the last call (or since construction) that begin with `prefix`.
    std::size_t count(const std::string& prefix) {
        std::ifstream in(_path, std::ios::binary);
        in.seekg(_offset);
        const std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t found = 0, start = 0;
        for (std::size_t end; (end = added.find('\n', start)) != std::string::npos; start = end + 1)
            found += added.compare(start, prefix.size(), prefix) == 0;
        _offset += static_cast<std::streamoff>(start);
        return found;
    }

private:
    std::string _path;
    std::streamoff _offset = 0;
};

/// Milliseconds until `done` holds, polled every 10 ms; empty when it does not hold within `limit`.
std::optional<double> msUntil(const std::function<bool()>& done, Seconds limit) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(limit);
    while (Clock::now() < end) {
        if (done())
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(pollPause);
    }
    return std::nullopt;
}

bool errShows(const Peer& server, const std::string& text) { return server.process.err().find(text) != std::string::npos; }

/// Times `line` (its last command answers) every 5 ms for `window`; microseconds per round trip.
std::vector<double> pacedRoundTrips(Connection& c, const std::function<std::string(std::size_t)>& line, Seconds window) {
    std::vector<double> micros;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(window);
    for (std::size_t i = 0; i < maxSamples && Clock::now() < end; ++i) {
        const auto t0 = Clock::now();
        c.request(line(i), Seconds(30));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        std::this_thread::sleep_for(commandPause);
    }
    return micros;
}

void percentileRows(Run& run, const std::string& what, const std::vector<double>& micros, double p95GoalMs,
                    const std::string& goal) {
    const Tally& floor = run.floorRoundTrips();
    run.rows.push_back({what + " p50", "ms", millis(quantile(micros, 0.5)), millis(quantile(floor.micros, 0.5)), "",
                        nullptr, 3});
    run.rows.push_back({what + " p95", "ms", millis(quantile(micros, 0.95)), millis(quantile(floor.micros, 0.95)),
                        goal, valueAtMost(p95GoalMs), 3});
}

// A Digit waving at 100 Hz on five bars with 1 ms exchanges: its period, then "wset" on it and "devices".
void animatedDigitRows(Run& run) {
    Peer server = simulatedServer(run.o, std::to_string(roadBars), fastUs);
    Connection c(server.port);
    createDigit(c, "d", 0);
    startTrackedWave(c, "d", frequency);
    std::this_thread::sleep_for(settle);
    TickTracker tracker;
    sampleDumps(c, std::max(run.o.window, minTickWindow),
                [&](const std::vector<std::string>& dump, double, Clock::time_point when) {
                    tracker.observe(dump.at(0), when);
                });
    const double floorPeriod = 1000.0 / frequency + fastUs / 1000.0;
    run.rows.push_back({"period of a 5-bar Digit, Wave at 100 Hz, 1 ms exchanges", "ms",
                        tracker.rate() > 0 ? std::optional<double>(1000.0 / tracker.rate()) : std::nullopt,
                        floorPeriod, "<= 11.5 ms", valueAtMost(11.5), 2});

    // The value changes what the Digit shows, so the ticks are no longer tracked from here on.
    const auto micros =
        pacedRoundTrips(c, [](std::size_t i) { return "wset d " + std::to_string(i % 10) + "\ndevices"; }, run.o.window);
    percentileRows(run, "\"wset\" then \"devices\", Digit animating on 5 bars, 1 ms exchanges,", micros, 2.5, "p95 <= 2.5 ms");
    c.send("wstop d\n");
    c.request("devices");
}

// One connection keeps waiting on 100 ms exchanges ("color" on a bar, then "devices"), a second asks "devices".
void secondConnectionRows(Run& run) {
    Peer server = simulatedServer(run.o, std::to_string(roadBars), slowUs);
    Connection busy(server.port), other(server.port);
    std::atomic<bool> stop{false};
    std::exception_ptr busyError;
    std::thread waiter([&] {
        try {
            for (std::size_t i = 0; i < maxSamples && !stop; ++i)
                busy.request(std::string("color ") + (i % 2 ? "ff0000" : "0000ff") + " 255 0\ndevices", Seconds(30));
        } catch (...) {
            busyError = std::current_exception();
        }
    });
    std::this_thread::sleep_for(settle);
    std::vector<double> micros;
    try {
        micros = pacedRoundTrips(other, [](std::size_t) { return std::string("devices"); }, run.o.window);
    } catch (...) {
        stop = true;
        waiter.join();
        throw;
    }
    stop = true;
    waiter.join();
    if (busyError)
        std::rethrow_exception(busyError);
    percentileRows(run, "\"devices\" on a second connection while the first waits on 100 ms exchanges,", micros, 2, "p95 <= 2 ms");
}

// A silent bar among five under a waving Digit: reports that still reach it once the server has said it left.
void goneBarRow(Run& run) {
    TempFile trace;
    const std::string silent = serialAt(2);
    Peer server = simulatedServer(run.o, barList(roadBars), fastUs,
                                  {"GLINT_SIM_SILENT=" + silent, "GLINT_SIM_TRACE=" + trace.path()});
    Connection c(server.port);
    createDigit(c, "d", 0);
    startTrackedWave(c, "d", frequency);
    // A bar silent from the start may have been listed under the serial its failed query gave.
    const bool left = msUntil([&] { return errShows(server, "bar " + silent + " left") ||
                                           errShows(server, "bar 00000000 left"); },
                              featureBound)
                          .has_value();
    std::optional<double> rate;
    if (left) {
        std::this_thread::sleep_for(settle);
        TraceTail tail(trace.path());
        tail.count("");
        const auto start = Clock::now();
        std::this_thread::sleep_for(run.o.window);
        const std::size_t reached = tail.count(silent + " ");
        rate = double(reached) / Seconds(Clock::now() - start).count();
    }
    run.rows.push_back({"reports reaching a silent bar marked gone, Digit waving on 5 bars", "/s", rate, 0.0,
                        "none but quiet retries (<= 1 /s)", valueAtMost(1), 2});
    c.send("wstop d\n");
    c.request("devices");
}

// Bars unplugged and plugged through the bar list file while the server runs.
void plugRows(Run& run) {
    TempFile barsFile, trace;
    writeBarsFile(barsFile, roadBars);
    Peer server = simulatedServer(run.o, "", fastUs,
                                  {"GLINT_SIM_BARS_FILE=" + barsFile.path(), "GLINT_SIM_TRACE=" + trace.path()});
    Connection c(server.port);
    createDigit(c, "d", 0);
    const unsigned last = roadBars - 1;
    const std::string color = lines(c.request("dump")).at(last);
    TraceTail tail(trace.path());

    writeBarsFile(barsFile, last);
    std::optional<double> back;
    if (msUntil([&] { return errShows(server, "bar " + serialAt(last) + " left"); }, featureBound)) {
        tail.count("");
        writeBarsFile(barsFile, roadBars);
        // The colour report carries code 0, then the position's stored colour.
        back = msUntil([&] { return tail.count(serialAt(last) + " 00" + color) > 0; }, plugBound);
    }
    run.rows.push_back({"a bar back (same serial): until shown its position's colour", "ms", back, std::nullopt,
                        "<= 2000 ms", valueAtMost(2000), 0});

    tail.count("");
    writeBarsFile(barsFile, roadBars + 1);
    const std::string added = serialAt(roadBars);
    bool listed = false, shown = false;
    const auto arrived = msUntil(
        [&] {
            const auto devices = lines(c.request("devices"));
            listed = listed || std::find(devices.begin(), devices.end(), added) != devices.end();
            shown = shown || tail.count(added + " 00") > 0;
            return listed && shown;
        },
        plugBound);
    if (!arrived)
        std::cerr << "glint-load: the new bar was " << (listed ? "" : "not ") << "listed and " << (shown ? "" : "not ")
                  << "sent a colour within " << plugBound.count() << " s" << std::endl;
    run.rows.push_back({"a bar plugged in (new serial): until in \"devices\" and shown a colour", "ms", arrived,
                        std::nullopt, "<= 2000 ms", valueAtMost(2000), 0});
}

}  // namespace

void roadRows(Run& run) {
    for (const auto& part : {animatedDigitRows, secondConnectionRows, goneBarRow, plugRows}) {
        try {
            part(run);
        } catch (const std::exception& e) {
            std::cerr << "glint-load: a device road row was not measured: " << e.what() << std::endl;
        }
    }
}

}  // namespace glint::bench
