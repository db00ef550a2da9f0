// The simulated bars of this process, their open handles and the environment they were set up from.
#pragma once

#include "barlist.h"
#include "firmware.h"
#include "glint-hidsim.h"
#include "trace.h"

#include <hidapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace glint::sim {

using Clock = std::chrono::steady_clock;

/// The product string every simulated bar reports.
constexpr const char* productName = "GlintStick";

/// Fills the fields of `info` that are the same for every simulated bar: ids, interface and bus.
void describeBar(hid_device_info& info);

/// A reply on its way to one handle: readable from `readyAt` on.
struct PendingReply {
    Report report;
    Clock::time_point readyAt;
};

/// The hid_device_info of one open handle, with the strings it points to.
struct HandleInfo {
    std::string path;
    std::wstring serial, manufacturer, product;
    hid_device_info info{};
};

/// One plugged (or since unplugged) bar.
struct Bar {
    BarState state;
    Fault fault = Fault::None;
    bool plugged = true;
    std::deque<Report> received;  ///< newest last, at most receivedLimit
};

/// Every simulated bar and handle of the process; all members are guarded by one lock.
class Registry {
public:
    /// Reports kept per bar for received(); older ones are dropped so a long run stays bounded.
    static constexpr std::size_t receivedLimit = 1 << 16;
    /// Replies queued per handle, as the kernel's HID input buffer; later replies are dropped.
    static constexpr std::size_t replyLimit = 64;

    /// Sets up the bars, trace, state directory, latencies and silent bars from the environment.
    Registry();

    /// The plugged bars, in enumeration order; first follows the bar list file, when one is set.
    std::vector<BarEntry> enumerate();
    /// A new handle to the bar at `path`; null when none is plugged there or its open fails. Follows the bar list
    /// file first, as enumerate does.
    hid_device* open(const std::string& path);
    /// The first bar whose serial is `serial` (any bar when null).
    hid_device* openSerial(const wchar_t* serial);
    /// Releases `dev`; a read blocked on it returns -1. Unknown handles are ignored.
    void close(hid_device* dev);
    /// Hands the first 32 bytes (zero padded) to the bar and queues its reply on every open handle of the bar;
    /// -1 on a dead handle, a bar whose writes fail, or when the state directory cannot keep the change the
    /// report makes (the bar then keeps its state).
    int write(hid_device* dev, const unsigned char* data, std::size_t length);
    /// Takes the oldest reply: its length, 0 when none came within `timeoutMs` (-1 blocks, 0 polls), -1 on failure.
    int read(hid_device* dev, unsigned char* data, std::size_t length, int timeoutMs);
    /// Makes reads on `dev` poll instead of block.
    int setNonblocking(hid_device* dev, bool nonblocking);
    /// The last failure on `dev`, a static text.
    const wchar_t* error(hid_device* dev);
    /// The serial of the bar behind `dev`, empty for an unknown handle.
    std::string serialOf(hid_device* dev);
    /// The description of the bar behind `dev`, owned by the handle until it is closed; null for an unknown handle.
    hid_device_info* deviceInfo(hid_device* dev);

    /// The in-process control of glint-hidsim.h.
    void reset(const std::string& barList);
    void plug(const std::string& path, const std::string& serial);
    void unplug(const std::string& path);
    void setFault(const std::string& path, Fault fault);
    BarState state(const std::string& path);
    void setState(const std::string& path, const BarState& s);
    std::vector<std::array<uint8_t, 32>> received(const std::string& path);
    void clearReceived(const std::string& path);
    int openHandles(const std::string& path);
    void setTraceFile(const std::string& file);
    void setStateDir(const std::string& dir);
    void setLatencyUs(unsigned us);
    void setReplyDelayUs(unsigned us);
    void setSilent(const std::string& serials);
    void setBarsFile(const std::string& file);

private:
    using Lock = std::unique_lock<std::mutex>;

    std::shared_ptr<Bar> find(const std::string& path) const;
    std::shared_ptr<Bar> barAt(const std::string& path) const;
    std::shared_ptr<hid_device_> handle(hid_device* dev) const;
    void addBar(const BarEntry& entry);
    void removeBar(const std::shared_ptr<Bar>& bar);
    hid_device* openBar(const std::shared_ptr<Bar>& bar);
    void wakeReaders(const std::shared_ptr<Bar>& bar);
    void queueReply(const std::shared_ptr<Bar>& bar, const Report& reply);
    const wchar_t* writeRefusal(const Bar& bar) const;
    void followBarsFile();
    void arrange(const std::vector<BarEntry>& entries);
    /// Writes the bar's stored state to the state directory, if any; false when that fails.
    bool save(const Bar& bar);
    int fail(hid_device_* h, const wchar_t* message);

    mutable std::mutex _lock;
    std::vector<std::shared_ptr<Bar>> _bars;  ///< plugged bars, in enumeration order
    std::map<std::string, BarState> _shelf;   ///< stored state of unplugged bars, by serial
    std::map<hid_device*, std::shared_ptr<hid_device_>> _handles;
    Trace _trace;
    std::string _stateDir;
    bool _saveFailed = false;
    unsigned _latencyUs = 0;
    unsigned _replyDelayUs = 0;
    std::set<std::string> _silent;  ///< serials of the bars that never answer
    std::string _barsFile;          ///< the bar list followed at every enumeration; empty: none
    std::string _barsFileText;      ///< its text when last read, so that a bad entry is reported once
};

/// The process's registry, set up on the first call from any thread; it lives until the process ends.
Registry& registry();

}  // namespace glint::sim

/// An open handle: the bar it talks to and the replies it has not read yet (guarded by the registry lock).
struct hid_device_ {
    std::shared_ptr<glint::sim::Bar> bar;
    std::deque<glint::sim::PendingReply> replies;
    std::unique_ptr<glint::sim::HandleInfo> info;  ///< made by the first hid_get_device_info
    std::condition_variable ready;
    bool open = true;
    bool nonblocking = false;
    const wchar_t* error = L"Success";
};
