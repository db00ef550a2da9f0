// Shared helpers of the simulator tests: a clean set of bars, reports and scratch directories.
#pragma once

#include "glint-hidsim.h"

#include <hidapi.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace glint::sim::test {

using Bytes = std::array<uint8_t, 32>;

/// A report with `code` in byte 0 and `args` from byte 1 on.
inline Bytes report(uint8_t code, std::initializer_list<uint8_t> args = {}) {
    Bytes r{};
    r[0] = code;
    std::size_t i = 1;
    for (uint8_t a : args) r[i++] = a;
    return r;
}

/// A fresh directory under the system's temporary directory, removed again by the destructor.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "glint-sim-XXXXXX").string();
        _path = mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(_path); }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

/// Every test starts from the bars it names and leaves no trace, state directory, bar list file, silent bar or
/// latency behind.
class SimTest : public ::testing::Test {
protected:
    void TearDown() override {
        setTraceFile("");
        setStateDir("");
        setBarsFile("");
        setSilent("");
        setLatencyUs(0);
        setReplyDelayUs(0);
        reset("");
    }

    /// Writes `r` and returns what the next read brings within `timeoutMs` into `reply`.
    static int exchange(hid_device* dev, const Bytes& r, Bytes& reply, int timeoutMs = 0) {
        if (hid_write(dev, r.data(), r.size()) != 32) return -2;
        reply.fill(0xEE);
        return hid_read_timeout(dev, reply.data(), reply.size(), timeoutMs);
    }
};

}  // namespace glint::sim::test
