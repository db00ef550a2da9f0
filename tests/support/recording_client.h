// A client that remembers every colour state sent to it.
#pragma once

#include <glint/libclient.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace glint::test {

/// Records each setColor call in order; thread-safe. A serial listed in `failOn` raises instead.
class RecordingClient : public Client {
public:
    explicit RecordingClient(std::vector<std::string> serials) : _serials(std::move(serials)) {}

    const std::vector<std::string>& devices() override { return _serials; }

    void setColor(const std::string& serial, const DeviceColor& color) override {
        // A device exchange takes time: a writer that stored its colour first may still send it last.
        if (latency.count())
            std::this_thread::sleep_for(latency);
        std::lock_guard<std::mutex> lock(_m);
        if (serial == failOn)
            throw std::runtime_error("No such device");
        _sent.emplace_back(serial, color);
        _last[serial] = color;
    }

    /// Every call so far, oldest first.
    std::vector<std::pair<std::string, DeviceColor>> sent() const {
        std::lock_guard<std::mutex> lock(_m);
        return _sent;
    }
    /// Serials of every call so far, oldest first.
    std::vector<std::string> sentSerials() const {
        std::vector<std::string> out;
        for (const auto& s : sent())
            out.push_back(s.first);
        return out;
    }
    /// The last colour sent to each serial.
    std::map<std::string, DeviceColor> last() const {
        std::lock_guard<std::mutex> lock(_m);
        return _last;
    }
    /// Number of calls since the last clear().
    std::size_t pushes() const {
        std::lock_guard<std::mutex> lock(_m);
        return _sent.size();
    }
    /// Forgets the calls so far; last() keeps its colours.
    void clear() {
        std::lock_guard<std::mutex> lock(_m);
        _sent.clear();
    }

    std::string failOn;  ///< set before use; calls for this serial throw
    std::chrono::microseconds latency{0};  ///< set before use; the time each call takes

private:
    std::vector<std::string> _serials;
    mutable std::mutex _m;
    std::vector<std::pair<std::string, DeviceColor>> _sent;
    std::map<std::string, DeviceColor> _last;
};

/// Serials "d0", "d1", ... (or `prefix` and the number) for `n` devices.
inline std::vector<std::string> serials(unsigned n, const std::string& prefix = "d") {
    std::vector<std::string> out;
    for (unsigned i = 0; i < n; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

}  // namespace glint::test
