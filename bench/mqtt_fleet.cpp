// glint-mqtt-fleet: one MQTT broker, several glint-servers on simulated bars and one glint-mqtt bridge
// per server, all on this machine. Checks that every bar is discovered (a retained Home Assistant
// config each), then prints one table: publish-to-bar latency (a set payload published to the broker
// until the simulator's trace shows the colour report) beside the floor (the same colour as a "color"
// line sent straight to the server's command port, until the trace shows it), and each bridge's CPU
// and resident size while idle and under a steady rate of commands spread over all lights.
//
// Usage: glint-mqtt-fleet [--servers N] [--bars N] [--rate R] [--seconds S] [--samples K] [--nodelay on|off]
//                         [--server PATH] [--bridge PATH] [--sim-lib PATH] [--broker PATH]
//   --servers  servers, one bridge each (default 10)     --bars     simulated bars per server (default 5)
//   --rate     commands per second under load (100)      --seconds  length of the idle and load windows (10)
//   --samples  one-at-a-time latency samples each for bridge and floor (200)
//   --nodelay  on: the broker (set_tcp_nodelay) and the publisher send small packets at once instead of
//              waiting for the peer's ACK of the one before (default off, the broker's own default)
#include "fleet_mqtt.h"
#include "fleet_trace.h"
#include "fleet_usage.h"
#include "load_run.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp-dir.h"

using namespace glint::bench;
using glint::test::Process;

namespace {

// Topic prefix handed to every bridge and used to build the availability topics that are watched.
const std::string prefix = "glint";
const Seconds startUp(60);
const Seconds landing(2);      // how long a command may take to reach its bar before it counts as lost
const Seconds samplePause(0.005);
// The samples are split evenly over the rounds, and any remainder is dropped. For example, 203
// samples give 50 per round each way, 200 in all.
constexpr unsigned rounds = 4; // bridge and floor take turns at the one-at-a-time samples

struct FleetOptions {
    unsigned servers = 10, bars = 5, samples = 200;
    double rate = 100;
    bool noDelay = false;
    Seconds window{10};
    Options paths = builtOptions();  ///< the server and the simulator
    std::string bridge = programDir() + "/glint-mqtt", broker = "/usr/sbin/mosquitto";
};

// Options come as name and value pairs after the program name, so a complete command line has an
// odd argc. A repeated option keeps its last value. Numbers that fail to parse throw from stoul or
// stod, and main reports them.
FleetOptions parse(int argc, char** argv) {
    FleetOptions o;
    const std::string usage = "usage: glint-mqtt-fleet [--servers N] [--bars N] [--rate R] [--seconds S] "
                              "[--samples K] [--nodelay on|off] [--server PATH] [--bridge PATH] [--sim-lib PATH] "
                              "[--broker PATH]";
    if (argc % 2 == 0)
        throw std::invalid_argument(usage);
    const std::map<std::string, std::function<void(const std::string&)>> setters{
        {"--servers", [&](const std::string& v) { o.servers = unsigned(std::stoul(v)); }},
        {"--bars", [&](const std::string& v) { o.bars = unsigned(std::stoul(v)); }},
        {"--rate", [&](const std::string& v) { o.rate = std::stod(v); }},
        {"--seconds", [&](const std::string& v) { o.window = Seconds(std::stod(v)); }},
        {"--samples", [&](const std::string& v) { o.samples = unsigned(std::stoul(v)); }},
        {"--nodelay",
         [&](const std::string& v) {
             if (v != "on" && v != "off")
                 throw std::invalid_argument(usage);
             o.noDelay = v == "on";
         }},
        {"--server", [&](const std::string& v) { o.paths.server = v; }},
        {"--bridge", [&](const std::string& v) { o.bridge = v; }},
        {"--sim-lib", [&](const std::string& v) { o.paths.simLib = v; }},
        {"--broker", [&](const std::string& v) { o.broker = v; }},
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        auto setter = setters.find(argv[i]);
        if (setter == setters.end())
            throw std::invalid_argument(usage);
        setter->second(argv[i + 1]);
    }
    // The check needs samples to be at least rounds, so that every round sends at least one
    // command each way.
    if (o.servers < 1 || o.servers > 100 || o.bars < 1 || o.bars > 100 || o.rate <= 0 || o.rate > 10000 ||
        o.window <= Seconds(0) || o.window > Seconds(600) || o.samples < rounds)
        throw std::invalid_argument("out of range: servers and bars 1 to 100, rate above 0 and at most 10000, "
                                    "seconds above 0 and at most 600, samples at least 4");
    return o;
}

// A port nobody listens on now; the broker takes it a moment later.
int freePort() {
    // Binding to port 0 on loopback lets the kernel choose a port, which getsockname then reads
    // back before the socket is closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

/// A child stopped by SIGTERM (as a service manager would) when dropped.
struct Stopped {
    explicit Stopped(std::vector<std::string> argv, std::vector<std::string> env = {})
        : process(std::move(argv), std::move(env)) {}
    ~Stopped() {
        process.signal(SIGTERM);
        process.wait(Process::Ms(5000));
    }
    Process process;
};

// commandTopic stays empty until it is read from the light's discovery config. server indexes both
// servers and direct.
struct Light {
    std::string node, serial, commandTopic;
    std::size_t server = 0;
};

std::string serialOf(unsigned server, unsigned bar) {
    char text[32];
    // Each part is taken modulo 0x1000 so that it fits three uppercase hex digits. Server 2, bar
    // 10 gives "F100200A".
    std::snprintf(text, sizeof text, "F1%03X%03X", server % 0x1000, bar % 0x1000);
    return text;
}

std::string nodeOf(unsigned server) { return "fleet" + std::to_string(server); }

// Node "fleet0" and serial "F1000000" give "homeassistant/light/glint_fleet0_F1000000/config".
std::string configTopic(const Light& l) { return "homeassistant/light/glint_" + l.node + "_" + l.serial + "/config"; }

// Every command carries a colour of its own, so that its report is told apart in the trace.
std::string nextColour() {
    static unsigned n = 0;
    char text[7];
    // ++n % 0xe00000 is at most 0xdfffff, so the result lies between 0x100000 and 0xefffff and
    // always has six digits. The first call gives "100001". The counter is shared by bridge and
    // floor sends, and colours repeat after 0xe00000 commands.
    std::snprintf(text, sizeof text, "%06x", 0x100000 + (++n % 0xe00000));
    return text;
}

using Send = std::function<void(const Light&, const std::string& rgb)>;

struct Sent {
    // Points into the lights vector, which must not reallocate while sends are pending.
    const Light* light;
    std::string rgb;
    Clock::time_point at;
};

struct Latencies {
    std::vector<double> micros;
    std::size_t lost = 0;
};

// Every command sent has until `landing` from now to reach its bar, so that lost ones cost one wait in all.
Latencies landed(const TraceWatcher& trace, const std::vector<Sent>& sent) {
    Latencies l;
    // One deadline serves the whole batch. Each wait gets only the time left, clamped at zero, so
    // after the deadline the remaining commands are checked without waiting.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(landing);
    for (const Sent& s : sent) {
        if (auto when = trace.waitSeen(s.light->serial, s.rgb, std::max(Seconds(0), Seconds(deadline - Clock::now()))))
            l.micros.push_back(std::chrono::duration<double, std::micro>(*when - s.at).count());
        else
            ++l.lost;
    }
    return l;
}

Sent sendOne(const Send& send, const Light& light) {
    // The clock is read before sending, so the latency includes the time spent publishing.
    Sent s{&light, nextColour(), Clock::now()};
    send(light, s.rgb);
    return s;
}

// One command at a time: each waits for the one before to reach its bar.
void oneAtATime(const TraceWatcher& trace, const Send& send, const std::vector<Light>& lights, std::size_t count,
                std::size_t& next, Latencies& into) {
    for (std::size_t i = 0; i < count; ++i) {
        // next keeps counting across calls, so successive batches go on rotating through the
        // lights instead of restarting at the first.
        const Latencies one = landed(trace, {sendOne(send, lights[next++ % lights.size()])});
        into.micros.insert(into.micros.end(), one.micros.begin(), one.micros.end());
        into.lost += one.lost;
        std::this_thread::sleep_for(samplePause);
    }
}

// `rate` commands a second for `window`, to the lights in turn, on a fixed schedule.
std::vector<Sent> paced(const Send& send, const std::vector<Light>& lights, double rate, Seconds window) {
    std::vector<Sent> sent;
    // A rate of 100 gives a 10 ms period, so a 10 s window schedules 1000 commands. Send times are
    // fixed in advance, and late sends do not delay later ones.
    const auto period = std::chrono::duration_cast<Clock::duration>(Seconds(1 / rate));
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(window);
    std::size_t i = 0;
    for (auto at = start; at < end; at += period) {
        std::this_thread::sleep_until(at);
        sent.push_back(sendOne(send, lights[i++ % lights.size()]));
    }
    return sent;
}

std::string fixed(double v, int decimals) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << v;
    return s.str();
}

void row(const std::string& what, const std::string& bridge, const std::string& floor = "-",
         const std::string& ratio = "-") {
    std::cout << "| " << what << " | " << bridge << " | " << floor << " | " << ratio << " |\n";
}

void latencyRows(const std::string& what, const Latencies& bridge, const Latencies& floor) {
    for (double q : {0.5, 0.95}) {
        // Quantiles in microseconds are shown in milliseconds. The ratio is printed only when the
        // floor's quantile is above zero.
        const double b = quantile(bridge.micros, q) / 1000, f = quantile(floor.micros, q) / 1000;
        row(what + (q == 0.5 ? ", p50" : ", p95"), fixed(b, 3) + " ms", fixed(f, 3) + " ms",
            f > 0 ? fixed(b / f, 1) : "-");
    }
    // The total is the landed plus the lost commands. For example, 3 lost and 197 landed print "3
    // of 200".
    row(what + ", not at the bar within 2 s", std::to_string(bridge.lost) + " of " +
                                                   std::to_string(bridge.lost + bridge.micros.size()),
        std::to_string(floor.lost) + " of " + std::to_string(floor.lost + floor.micros.size()));
}

std::string spread(const std::vector<double>& values, int decimals, const std::string& unit) {
    return fixed(mean(values), decimals) + " " + unit + " (max " +
           fixed(values.empty() ? 0 : *std::max_element(values.begin(), values.end()), decimals) + ")";
}

void usageRows(const std::string& when, const Usage& bridges, const Usage& servers, const Usage& broker) {
    row("bridge CPU, " + when + ", mean per bridge", spread(bridges.cpuPercent, 2, "%"));
    row("bridge VmRSS, " + when + ", mean per bridge", spread(bridges.residentKiB, 0, "KiB"));
    row("server CPU, " + when + ", mean per server", spread(servers.cpuPercent, 2, "%"));
    row("broker CPU, " + when, spread(broker.cpuPercent, 2, "%"));
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return text;
}

// The setup order is broker, watcher, traces, servers, bridges, then discovery. Measurements run
// in this order: warm-up, idle usage, interleaved one-at-a-time samples, bridge load, then floor
// load.
int run(const FleetOptions& o) {
    const std::string loadBefore = loadAverage();
    glint::test::TempDir dir;

    const int brokerPort = freePort();
    // The broker listens only on loopback at the port chosen above. It accepts anonymous clients
    // and keeps no persistence, and TCP_NODELAY is added only when asked for.
    std::ofstream(dir.path("mosquitto.conf")) << "listener " << brokerPort
                                              << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                              << (o.noDelay ? "set_tcp_nodelay true\n" : "");
    Stopped broker({o.broker, "-c", dir.path("mosquitto.conf")});
    std::unique_ptr<MqttClient> watcher;
    // Tries to connect every 50 ms until it succeeds. It fails with the broker's stderr once
    // startUp has passed or the broker has exited.
    for (auto end = Clock::now() + startUp; !watcher;) {
        try {
            watcher = std::make_unique<MqttClient>("glint-fleet-watcher", brokerPort);
        } catch (const std::exception&) {
            if (Clock::now() > end || broker.process.ended())
                throw std::runtime_error("the broker did not start: " + broker.process.err());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The subscriptions are made before any bridge starts, so the watcher can collect every config
    // and availability message the bridges publish.
    watcher->subscribe("homeassistant/light/+/config");
    watcher->subscribe(prefix + "/+/+/available");

    std::vector<std::string> traces, barLists(o.servers);
    std::vector<Light> lights;
    for (unsigned s = 0; s < o.servers; ++s) {
        for (unsigned b = 0; b < o.bars; ++b) {
            lights.push_back({nodeOf(s), serialOf(s, b), "", s});
            // One comma-separated serial list per server, for example "F1000000,F1000001" for
            // server 0 with two bars.
            barLists[s] += (b ? "," : "") + lights.back().serial;
        }
        traces.push_back(dir.path("trace-" + std::to_string(s)));
    }
    // Watched before the servers start, so that no report is missed.
    TraceWatcher trace(traces);
    std::vector<std::unique_ptr<Peer>> servers;
    for (unsigned s = 0; s < o.servers; ++s)
        servers.emplace_back(
            new Peer(simulatedServer(o.paths, barLists[s], 0, {"GLINT_SIM_TRACE=" + traces[s]})));

    const auto bridgesStart = Clock::now();
    std::vector<std::unique_ptr<Stopped>> bridges;
    for (unsigned s = 0; s < o.servers; ++s)
        bridges.push_back(std::make_unique<Stopped>(std::vector<std::string>{
            o.bridge, "--server", "127.0.0.1:" + std::to_string(servers[s]->port), "--broker",
            "127.0.0.1:" + std::to_string(brokerPort), "--node", nodeOf(s), "--prefix", prefix}));

    // A light counts as discovered only when its config topic is present and its availability
    // topic reads "online".
    auto discovered = [&](const MqttClient::Topics& topics) {
        return std::all_of(lights.begin(), lights.end(), [&](const Light& l) {
            auto it = topics.find(prefix + "/" + l.node + "/" + l.serial + "/available");
            return topics.count(configTopic(l)) && it != topics.end() && it->second == "online";
        });
    };
    const bool all = watcher->waitTopics(discovered, startUp);
    // Counted from just before the first bridge was started, whether or not discovery finished.
    const double discoverySeconds = Seconds(Clock::now() - bridgesStart).count();
    std::size_t configs = 0;
    // A zero wait with a predicate that always returns true reads the current topics once. It
    // counts the configs and takes each light's command_topic, which is empty when the key is
    // absent.
    watcher->waitTopics(
        [&](const MqttClient::Topics& topics) {
            for (Light& l : lights) {
                auto it = topics.find(configTopic(l));
                if (it == topics.end())
                    continue;
                ++configs;
                l.commandTopic = nlohmann::json::parse(it->second, nullptr, false).value("command_topic", "");
            }
            return true;
        },
        Seconds(0));
    for (std::size_t s = 0; s < bridges.size(); ++s)
        if (bridges[s]->process.ended())
            std::cerr << "glint-mqtt-fleet: bridge " << s << " ended: " << bridges[s]->process.err() << "\n";
    // The run stops with status 1 when discovery timed out or any light lacks a command topic.
    if (!all || std::any_of(lights.begin(), lights.end(), [](const Light& l) { return l.commandTopic.empty(); })) {
        std::cerr << "glint-mqtt-fleet: " << configs << " of " << lights.size()
                  << " lights discovered (with a command topic and available) within "
                  << Seconds(startUp).count() << " s\n";
        return 1;
    }

    MqttClient publisher("glint-fleet-publisher", brokerPort, o.noDelay);
    const Send throughBridge = [&](const Light& l, const std::string& rgb) {
        // The six-digit colour is split into bytes. For example, "100001" gives r 16, g 0, b 1.
        const unsigned value = unsigned(std::stoul(rgb, nullptr, 16));
        publisher.publish(l.commandTopic,
                          nlohmann::json{{"state", "ON"},
                                         {"color", {{"r", value >> 16}, {"g", (value >> 8) & 0xff}, {"b", value & 0xff}}},
                                         {"brightness", 255}}
                              .dump(),
                          1);
    };
    std::vector<std::unique_ptr<Connection>> direct;
    for (const auto& s : servers)
        direct.push_back(std::make_unique<Connection>(s->port));
    const Send straight = [&](const Light& l, const std::string& rgb) {
        // Sends a "color" line at full brightness on the light's own server connection, bypassing
        // the broker and the bridge.
        direct[l.server]->send("color " + rgb + " 255 " + l.serial + "\n");
    };

    std::vector<pid_t> bridgePids, serverPids;
    for (const auto& b : bridges)
        bridgePids.push_back(b->process.pid());
    for (const auto& s : servers)
        serverPids.push_back(s->process.pid());
    // The pids are listed as bridges, then servers, then the broker. The results are sliced in
    // that same order into the three usages, and the broker's slice has one entry.
    auto measureAll = [&](const std::function<void()>& during, Usage& b, Usage& s, Usage& m) {
        std::vector<pid_t> pids = bridgePids;
        pids.insert(pids.end(), serverPids.begin(), serverPids.end());
        pids.push_back(broker.process.pid());
        const Usage u = measureUsage(pids, during);
        auto part = [&](std::size_t from, std::size_t count) {
            return Usage{{u.cpuPercent.begin() + from, u.cpuPercent.begin() + from + count},
                         {u.residentKiB.begin() + from, u.residentKiB.begin() + from + count}};
        };
        b = part(0, bridgePids.size());
        s = part(bridgePids.size(), serverPids.size());
        m = part(bridgePids.size() + serverPids.size(), 1);
    };

    // A first round each way, not counted: connections and caches warm up.
    std::size_t next = 0;
    // The warm-up samples are collected only to be discarded.
    Latencies warm;
    oneAtATime(trace, throughBridge, lights, lights.size(), next, warm);
    oneAtATime(trace, straight, lights, lights.size(), next, warm);

    Usage idleBridges, idleServers, idleBroker;
    measureAll([&] { std::this_thread::sleep_for(o.window); }, idleBridges, idleServers, idleBroker);

    Latencies bridgeOne, floorOne;
    // Bridge and floor take turns across the rounds, so slow drift on the machine affects both
    // sides alike.
    for (unsigned r = 0; r < rounds; ++r) {
        oneAtATime(trace, throughBridge, lights, o.samples / rounds, next, bridgeOne);
        oneAtATime(trace, straight, lights, o.samples / rounds, next, floorOne);
    }

    Usage loadBridges, loadServers, loadBroker;
    std::vector<Sent> bridgeSent;
    // Only the paced sending runs inside the usage window. Waiting for the commands to land
    // happens afterwards and is not counted in the CPU figures.
    measureAll([&] { bridgeSent = paced(throughBridge, lights, o.rate, o.window); }, loadBridges, loadServers,
               loadBroker);
    const Latencies bridgeLoad = landed(trace, bridgeSent);
    Usage floorBridges, floorServers, floorBroker;
    std::vector<Sent> floorSent;
    measureAll([&] { floorSent = paced(straight, lights, o.rate, o.window); }, floorBridges, floorServers,
               floorBroker);
    const Latencies floorLoad = landed(trace, floorSent);

    // Checked again, since a bridge may have ended during the measurements.
    for (std::size_t s = 0; s < bridges.size(); ++s)
        if (bridges[s]->process.ended())
            std::cerr << "glint-mqtt-fleet: bridge " << s << " ended: " << bridges[s]->process.err() << "\n";

    const std::string rate = fixed(o.rate, 0) + " commands/s";
    std::cout << utcNow() << "; machine: " << machine() << "; load average " << loadBefore << " before, "
              << loadAverage() << " after\n"
              << o.servers << " servers of " << o.bars << " simulated bars, one bridge each, one broker; windows of "
              << fixed(o.window.count(), 0) << " s; TCP_NODELAY on the broker and the publisher "
              << (o.noDelay ? "on" : "off") << "\n\n"
              << "| measurement | through the bridge | floor: \"color\" to the server | ratio |\n"
              << "|---|---:|---:|---:|\n";
    row("lights discovered (retained config, available online)", std::to_string(configs) + " of " +
                                                                       std::to_string(lights.size()));
    row("bridges' start until all lights discovered", fixed(discoverySeconds, 2) + " s");
    latencyRows("publish to bar, one at a time", bridgeOne, floorOne);
    latencyRows("publish to bar, " + rate + " over all lights", bridgeLoad, floorLoad);
    usageRows("idle", idleBridges, idleServers, idleBroker);
    usageRows(rate + " through the bridges", loadBridges, loadServers, loadBroker);
    usageRows(rate + " straight to the servers", floorBridges, floorServers, floorBroker);
    return 0;
}

}  // namespace

// Bad options and failures during the run both end with a message on stderr and status 1.
int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "glint-mqtt-fleet: " << e.what() << "\n";
        return 1;
    }
}
