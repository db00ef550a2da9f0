// What the parts of the load tool share: its options, the processes it starts, the table rows it
// fills and the few command sequences every part uses.
#pragma once

#include "load_client.h"

#include "process.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace glint::bench {

/// The load on simulated bars: `loadWidgets` Digits side by side waving at `loadFrequency` Hz on `loadBars`
/// bars whose exchanges take `loadLatencyUs`.
constexpr unsigned loadBars = 32;
constexpr unsigned loadLatencyUs = 1000;
constexpr unsigned loadWidgets = 6;
constexpr unsigned loadFrequency = 100;

/// The parts of a run `--only` may name.
extern const std::set<std::string> allParts;

/// The command line of the load tool.
struct Options {
    Seconds window{2};
    std::string server, floor, simLib;
    std::set<std::string> parts = allParts;
};

/// The options with the programs and the simulator of the build this program belongs to.
Options builtOptions();

/// A started server or floor and the port it listens on; stopped by SIGTERM when dropped.
struct Peer {
    Peer(std::vector<std::string> argv, std::vector<std::string> env = {}, Seconds startUp = Seconds(10));
    ~Peer();
    glint::test::Process process;
    int port;
};

/// A glint-server on `bars` simulated bars (a count or a GLINT_SIM_BARS list) whose exchanges take at least
/// `latencyUs`; `extraEnv` adds or replaces simulator variables, `extraArgs` are added to its command line.
/// Debug lines and DISABLE_READ are off.
Peer simulatedServer(const Options& o, const std::string& bars, unsigned latencyUs,
                     std::vector<std::string> extraEnv = {}, const std::vector<std::string>& extraArgs = {});

/// One line of the table. A value that could not be measured (the server lacks the feature) is empty and
/// printed as "n/a"; a row without a floor prints "-" there.
struct Row {
    std::string what;
    std::string unit;
    std::optional<double> server;
    std::optional<double> floor;
    std::string goal;
    std::function<bool(double value, double ratio)> met;  ///< empty when the row has no goal
    int decimals = 0;
};

/// What the parts of a run share: the options, the floor, and the table they fill.
struct Run {
    const Options& o;
    Peer& floor;
    std::vector<Row> rows;
    Tally floorTrips;  ///< the floor's round trips on one connection

    /// The floor's round trips on one connection, measured now unless an earlier part did.
    const Tally& floorRoundTrips();
};

/// The lines of `reply`, without their line feeds.
std::vector<std::string> lines(const std::string& reply);

/// Asks "dump" every 5 ms for `window`, handing each reply's lines, its round trip in microseconds and its
/// midpoint to `seen`.
void sampleDumps(Connection& c, Seconds window,
                 const std::function<void(const std::vector<std::string>&, double, Clock::time_point)>& seen);

/// Creates Digit widget `uid` at group position `firstDev`.
void createDigit(Connection& c, const std::string& uid, unsigned firstDev);
/// Starts the tick tracker's colours and wave on widget `uid` at `frequency`.
void startTrackedWave(Connection& c, const std::string& uid, unsigned frequency);
/// Creates `count` Digits "d0", "d1", ... side by side from position 0 and starts a tracked wave on each.
void startWavingDigits(Connection& c, unsigned count, unsigned frequency);

/// Goal checks for Row::met.
std::function<bool(double, double)> ratioAtLeast(double r);
std::function<bool(double, double)> ratioAtMost(double r);
std::function<bool(double, double)> valueAtMost(double v, bool strict = false);

/// Milliseconds in `us` microseconds.
inline double millis(double us) { return us / 1000; }

/// The device road rows: commands and periods while bars are slow, silent, unplugged or plugged in.
void roadRows(Run& run);

/// The viewer rows: the periods of waving Digits with WebSocket viewers attached and without.
void viewerRows(Run& run);

}  // namespace glint::bench
