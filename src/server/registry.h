// The bars, keyed by HID path, each served by its worker, and the client that sends colour states to them.
#pragma once

#include "bar_client.h"
#include "bar_worker.h"

#include <glint/libclient.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace glint::server {

/// One bar: where it is attached, its serial and the worker that serves it. A bar that left keeps its
/// entry, with its worker in a gone state, so what it showed last stays known.
struct Bar {
    std::string serial;                  ///< 8 upper-case hex digits
    std::shared_ptr<BarWorker> worker;   ///< never null
};

/// HID path to bar, in byte order of the paths.
using BarTable = std::map<std::string, Bar>;

class ExchangeBatch;

/// Counts a job for `bar` in `batch`; its completion reports a failure as one line naming the bar's serial
/// ("bar SERIAL did not answer", "bar SERIAL is gone", ...).
BarWorker::Done reportTo(ExchangeBatch& batch, const Bar& bar);

/// The first present bar of `table` (in path order) whose serial is `serial`, else the first gone one, or null.
const Bar* findBar(const BarTable& table, const std::string& serial);

/// HID paths of every attached bar (the build's vendor and product ids), in enumeration order.
std::vector<std::string> listDevices();

/// The bars. The table is replaced whole, never changed in place: readers take the current one with table()
/// and keep it as long as they like, on any thread.
class Registry {
public:
    Registry() = default;
    /// Ends every worker and closes every bar.
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    /// Opens every attached bar and asks its serial (start-up).
    void refreshDevices();
    /// Enumerates again (on any thread but the loop's; one rescan runs at a time): a bar that left the
    /// enumeration is marked gone; a bar plugged in is opened and asked its serial, and either comes back
    /// ("bar SERIAL back") or, with a serial `group` does not know, gets a new last position ("bar SERIAL
    /// arrived at position N"); either way it is shown its positions' stored colours before this returns. A
    /// bar gone silent while still attached is tried again, quietly, at growing intervals (`firstRetry`
    /// doubling to `lastRetry`) with its position's colour, and is back once it answers.
    void rescan(glint::Group& group);
    /// The current table.
    std::shared_ptr<const BarTable> table() const;
    /// Ends every worker and closes every bar; the table is empty afterwards.
    void closeAll();

    /// Pause before a silent bar is tried again the first time.
    static constexpr std::chrono::milliseconds firstRetry{1000};
    /// Longest pause between two tries of a silent bar.
    static constexpr std::chrono::milliseconds lastRetry{30000};

private:
    using Clock = std::chrono::steady_clock;
    /// When a silent bar is tried next, and the pause after that.
    struct Retry {
        Clock::time_point next;
        std::chrono::milliseconds pause;
    };

    void publish(std::shared_ptr<const BarTable> table);
    /// Opens `path` and waits the bar's settling pause; null (reported once per path) when it cannot be opened.
    hid_device* openPath(const std::string& path);
    /// Opens `path` and asks its serial; false when it cannot be opened.
    bool openBar(const std::string& path, Bar& bar);
    /// A worker for `handle` that reports its leaving on the error stream.
    static std::shared_ptr<BarWorker> makeWorker(hid_device* handle, const std::string& serial,
                                                 glint::DeviceColor shown = BarWorker::unknownColor());
    /// Tries a silent bar again when its time has come; true when it answered (`bar` then has a new worker).
    bool retrySilent(const std::string& path, Bar& bar, glint::Group& group);

    mutable std::mutex _tableLock;           ///< guards `_table` (the pointer; tables never change)
    std::shared_ptr<const BarTable> _table = std::make_shared<BarTable>();

    std::mutex _rescanLock;                  ///< one rescan at a time; guards `_retry` and `_unopenable`
    std::map<std::string, Retry> _retry;     ///< silent bars by path
    std::set<std::string> _unopenable;       ///< paths reported as "Could not open" and not opened since
};

/// Sends colour states to the bars' workers, found by serial number. From a thread with an ExchangeBatch
/// installed a frame is handed over without waiting (the batch counts its jobs and learns which failed); from
/// any other thread the caller waits until every bar of the frame is done.
class ServerClient : public BarClient {
public:
    /// A client of the bars of `registry` (not owned, must outlive the client).
    explicit ServerClient(const Registry& registry);
    ~ServerClient() override;
    /// Serials of the bars in path order; the list is owned by the client and rebuilt on each call.
    const std::vector<std::string>& devices() override;
    /// Shows `color` on the first bar (in path order) whose serial is `device`, at brightness 255;
    /// throws std::runtime_error "No such device" when there is none.
    void setColor(const std::string& device, const glint::DeviceColor& color) override;
    /// Hands each colour to its bar's worker at brightness 255, all at once; a serial that no bar has is
    /// skipped and reported as "No such device" after the others are handed over.
    void setFrame(const glint::Frame& frame, glint::FrameDone done) override;
    /// Present when the bar is, with what its worker last saw it take.
    Shown shown(const std::string& serial) const override;

private:
    const Registry& _registry;
    std::vector<std::string> _reply;
};

}  // namespace glint::server
