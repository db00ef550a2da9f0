// The viewer rows of the load tool: six Digits waving on 32 simulated bars, measured in alternating turns
// with ten WebSocket viewers attached to the server's HTTP port and with none, in one run of one server.
#include "load_run.h"
#include "tick_tracker.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace glint::bench {

namespace {

namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

constexpr unsigned viewerCount = 10;
constexpr unsigned turns = 8;
const Seconds minWindow(8);
const Seconds settle(0.3);

int httpPort(Peer& server) {
    const std::string mark = "http listening on ";
    if (!server.process.waitErr(mark))
        throw std::runtime_error("the server printed no HTTP port");
    const std::string err = server.process.err();
    const auto end = err.find('\n', err.find(mark));
    const auto colon = err.rfind(':', end);
    return std::stoi(err.substr(colon + 1, end - colon - 1));
}

/// WebSocket viewers that take every snapshot as it comes, on a thread of their own, until destroyed.
class Viewers {
public:
    Viewers(int port, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            auto v = std::make_unique<Viewer>(_io);
            v->ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
            v->ws.handshake("127.0.0.1", "/ws");
            _viewers.push_back(std::move(v));
        }
        for (auto& v : _viewers)
            read(*v);
        _thread = std::thread([this] { _io.run(); });
    }
    ~Viewers() {
        _io.stop();
        _thread.join();
    }
    Viewers(const Viewers&) = delete;
    Viewers& operator=(const Viewers&) = delete;

    /// Snapshots taken so far, by all viewers together.
    std::size_t snapshots() const { return _snapshots; }

private:
    struct Viewer {
        explicit Viewer(boost::asio::io_context& io) : ws(io) {}
        websocket::stream<tcp::socket> ws;
        boost::beast::flat_buffer buffer;
    };

    void read(Viewer& v) {
        v.ws.async_read(v.buffer, [this, &v](const boost::system::error_code& error, std::size_t) {
            if (error)
                return;
            ++_snapshots;
            v.buffer.clear();
            read(v);
        });
    }

    boost::asio::io_context _io;
    std::vector<std::unique_ptr<Viewer>> _viewers;
    std::atomic<std::size_t> _snapshots{0};
    std::thread _thread;
};

/// Adds the widgets' mean tick rate over `window` to `rates`.
void measureRate(Connection& c, Seconds window, std::vector<double>& rates) {
    std::vector<TickTracker> trackers(loadWidgets);
    sampleDumps(c, window, [&](const std::vector<std::string>& dump, double, Clock::time_point when) {
        for (unsigned w = 0; w < loadWidgets; ++w)
            trackers[w].observe(dump.at(5 * w), when);
    });
    const double sum = std::accumulate(trackers.begin(), trackers.end(), 0.0,
                                       [](double total, const TickTracker& t) { return total + t.rate(); });
    rates.push_back(sum / loadWidgets);
}

// The median turn, so that a burst of other work on the machine moves the figure little.
double periodMs(const std::vector<double>& rates) {
    const double rate = quantile(rates, 0.5);
    return rate > 0 ? 1000.0 / rate : 0;
}

}  // namespace

void viewerRows(Run& run) {
    Peer server = simulatedServer(run.o, std::to_string(loadBars), loadLatencyUs, {}, {"--http", "0"});
    const int port = httpPort(server);
    Connection c(server.port);
    if (lines(c.request("devices")).size() != loadBars + 1)
        throw std::runtime_error("the server does not see " + std::to_string(loadBars) + " simulated bars");
    startWavingDigits(c, loadWidgets, loadFrequency);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const Seconds turn = std::max(run.o.window, minWindow) / turns;
    std::vector<double> alone, watched;
    std::size_t snapshots = 0;
    double aloneSeconds = 0, watchedSeconds = 0, aloneCpu = 0, watchedCpu = 0;
    // Measures one turn into `rates`, booking its length and the server's CPU time.
    auto measureTurn = [&](std::vector<double>& rates, double& seconds, double& cpu) {
        const double cpuBefore = cpuSeconds(server.process.pid());
        const auto start = Clock::now();
        measureRate(c, turn, rates);
        seconds += Seconds(Clock::now() - start).count();
        cpu += cpuSeconds(server.process.pid()) - cpuBefore;
    };
    for (unsigned t = 0; t < turns; ++t) {
        measureTurn(alone, aloneSeconds, aloneCpu);
        Viewers viewers(port, viewerCount);
        std::this_thread::sleep_for(settle);
        const std::size_t before = viewers.snapshots();
        measureTurn(watched, watchedSeconds, watchedCpu);
        snapshots += viewers.snapshots() - before;
    }
    for (unsigned w = 0; w < loadWidgets; ++w)
        c.send("wstop d" + std::to_string(w) + "\n");
    c.request("devices");

    run.rows.push_back({"period of 6 Digits (median turn), Wave at 100 Hz, 32 bars, " + std::to_string(viewerCount) +
                            " WebSocket viewers",
                        "ms", periodMs(watched), periodMs(alone), "ratio < 1.02",
                        [](double, double ratio) { return ratio < 1.02; }, 3});
    run.rows.push_back({"server CPU time meanwhile", "ms/s", 1000 * watchedCpu / watchedSeconds,
                        1000 * aloneCpu / aloneSeconds, "", nullptr, 1});
    run.rows.push_back({"snapshots per second per viewer meanwhile", "/s",
                        double(snapshots) / watchedSeconds / viewerCount, std::nullopt, "<= 30 /s", valueAtMost(30), 1});
}

}  // namespace glint::bench
