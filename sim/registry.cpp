/*
 * Keeps every simulated bar and open handle of the process in one registry guarded by a single
 * mutex, and carries out both the hidapi calls and the test controls against it. A write runs the
 * report through answerReport on the bar's state, saves that state when it changed, logs and
 * traces the report, then queues the reply on every open handle of that bar. A read takes replies
 * from its own handle's queue, waiting on the handle's condition variable until one is due.
 * Unplugging shelves a bar's state by serial so plugging it again restores it, unless a state
 * directory is set, which is loaded instead. While a bar list file is followed, enumerate and both
 * opens reread it first and rearrange the bars to match.
 */
#include "registry.h"

#include "store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace glint::sim {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void warn(const std::string& message) { std::cerr << "glint-hidsim: " << message << std::endl; }

// Only a whole decimal number up to 10000000 is taken: "250" gives 250, while "250us" or "-1"
// (which stoul wraps to a huge value) warn and give 0, that is no delay.
unsigned microsFromEnvironment(const char* name) {
    const std::string text = environment(name);
    if (text.empty()) return 0;
    try {
        std::size_t used = 0;
        const unsigned long value = std::stoul(text, &used);
        if (used == text.size() && value <= 10'000'000) return static_cast<unsigned>(value);
    } catch (const std::exception&) {
    }
    warn("ignoring " + std::string(name) + "=" + text + " (want microseconds, at most 10000000)");
    return 0;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A null `wanted` matches every serial; otherwise the match is exact after widening, so "0a1b2c3d"
// does not match "0A1B2C3D".
bool matches(const std::string& serial, const wchar_t* wanted) {
    return !wanted || wide(serial) == wanted;
}

}  // namespace

void describeBar(hid_device_info& info) {
    info.vendor_id = GLINT_BAR_VENDOR_ID;
    info.product_id = GLINT_BAR_PRODUCT_ID;
    info.interface_number = 0;
    info.bus_type = HID_API_BUS_USB;
}

Registry& registry() {
    // Never destroyed: detached threads may still talk to bars while the process exits.
    static Registry* instance = new Registry();
    return *instance;
}

// Bad environment entries only warn on stderr; when GLINT_SIM_BARS_FILE is set it alone decides
// the bars and GLINT_SIM_BARS is never parsed.
Registry::Registry() {
    std::vector<std::string> errors;
    _stateDir = environment("GLINT_SIM_STATE");
    _trace.open(environment("GLINT_SIM_TRACE"));
    _latencyUs = microsFromEnvironment("GLINT_SIM_LATENCY_US");
    _replyDelayUs = microsFromEnvironment("GLINT_SIM_REPLY_DELAY_US");
    _silent = parseSerialList(environment("GLINT_SIM_SILENT"), errors);
    for (const std::string& error : errors) warn("GLINT_SIM_SILENT: " + error);
    errors.clear();
    _barsFile = environment("GLINT_SIM_BARS_FILE");
    if (!_barsFile.empty()) {
        if (!environment("GLINT_SIM_BARS").empty()) warn("GLINT_SIM_BARS is ignored: GLINT_SIM_BARS_FILE is set");
        followBarsFile();
        return;
    }
    for (const BarEntry& entry : parseBarList(environment("GLINT_SIM_BARS"), errors)) addBar(entry);
    for (const std::string& error : errors) warn("GLINT_SIM_BARS: " + error);
}

std::shared_ptr<Bar> Registry::find(const std::string& path) const {
    auto it = std::find_if(_bars.begin(), _bars.end(), [&](const auto& bar) { return bar->state.path == path; });
    return it == _bars.end() ? nullptr : *it;
}

std::shared_ptr<Bar> Registry::barAt(const std::string& path) const {
    auto bar = find(path);
    if (!bar) throw std::out_of_range("no simulated bar at " + path);
    return bar;
}

std::shared_ptr<hid_device_> Registry::handle(hid_device* dev) const {
    auto it = _handles.find(dev);
    return it == _handles.end() ? nullptr : it->second;
}

// With a state directory the state is loaded from there and the shelf is ignored; otherwise a
// shelved bar of the same serial comes back with its old state under the new path.
void Registry::addBar(const BarEntry& entry) {
    auto bar = std::make_shared<Bar>();
    bar->state.path = entry.path;
    bar->state.serial = entry.serial;
    auto shelved = _shelf.find(entry.serial);
    if (!_stateDir.empty()) {
        loadState(_stateDir, bar->state);
    } else if (shelved != _shelf.end()) {
        bar->state = shelved->second;
        bar->state.path = entry.path;
    }
    _bars.push_back(bar);
}

// Handles keep the Bar object alive; clearing `plugged` and waking readers makes their blocked
// reads and later writes fail with "Device unplugged".
void Registry::removeBar(const std::shared_ptr<Bar>& bar) {
    bar->plugged = false;
    _shelf[bar->state.serial] = bar->state;
    _bars.erase(std::remove(_bars.begin(), _bars.end(), bar), _bars.end());
    wakeReaders(bar);
}

void Registry::wakeReaders(const std::shared_ptr<Bar>& bar) {
    for (auto& [dev, h] : _handles)
        if (h->bar == bar) h->ready.notify_all();
}

void Registry::queueReply(const std::shared_ptr<Bar>& bar, const Report& reply) {
    // As hidraw does, every reader of the device gets its own copy of each input report.
    const auto readyAt = Clock::now() + std::chrono::microseconds(_replyDelayUs);
    for (auto& [dev, h] : _handles) {
        // A handle already holding replyLimit (64) replies drops this one, as a full kernel input
        // buffer would; the other handles still get theirs.
        if (h->bar != bar || h->replies.size() >= replyLimit) continue;
        h->replies.push_back({reply, readyAt});
        h->ready.notify_all();
    }
}

const wchar_t* Registry::writeRefusal(const Bar& bar) const {
    if (!bar.plugged) return L"Device unplugged";
    if (bar.fault == Fault::WriteFails) return L"Write failed";
    return nullptr;
}

// A missing file lists no bars. Bars keep their place in the order of the file, so that a test
// can move one by rewriting the list. Opening follows the file too: a bar taken out of the list
// cannot be opened, even by a program that does not enumerate again first.
void Registry::followBarsFile() {
    if (_barsFile.empty()) return;
    std::ifstream in(_barsFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> errors;
    const auto entries = parseBarList(text, errors);
    // Warnings come only when the text differs from the last read, so an unchanged bad file warns
    // once instead of at every enumeration or open.
    if (text != _barsFileText)
        for (const std::string& error : errors) warn("GLINT_SIM_BARS_FILE " + _barsFile + ": " + error);
    _barsFileText = text;
    arrange(entries);
}

// A bar stays only if some entry has both its path and its serial, so changing the serial at a
// path unplugs the old bar and plugs a new one.
void Registry::arrange(const std::vector<BarEntry>& entries) {
    auto listed = [&](const Bar& bar) {
        return std::any_of(entries.begin(), entries.end(), [&](const BarEntry& e) {
            return e.path == bar.state.path && e.serial == bar.state.serial;
        });
    };
    // Iterates over a copy because removeBar erases from _bars.
    for (auto bar : std::vector<std::shared_ptr<Bar>>(_bars))
        if (!listed(*bar)) removeBar(bar);
    std::vector<std::shared_ptr<Bar>> ordered;
    for (const BarEntry& entry : entries) {
        if (!find(entry.path)) addBar(entry);
        ordered.push_back(find(entry.path));
    }
    _bars = std::move(ordered);
}

bool Registry::save(const Bar& bar) {
    if (_stateDir.empty()) return true;
    std::string error;
    if (saveState(_stateDir, bar.state, error)) return true;
    // One message, not one per animation frame.
    if (!_saveFailed) warn("cannot save bar state in " + _stateDir + ": " + error);
    // Only setStateDir clears this flag, so later failures stay quiet even after a save succeeds
    // in between.
    _saveFailed = true;
    return false;
}

int Registry::fail(hid_device_* h, const wchar_t* message) {
    if (h) h->error = message;
    return -1;
}

std::vector<BarEntry> Registry::enumerate() {
    Lock lock(_lock);
    followBarsFile();
    std::vector<BarEntry> list;
    for (const auto& bar : _bars) list.push_back({bar->state.path, bar->state.serial});
    return list;
}

hid_device* Registry::openBar(const std::shared_ptr<Bar>& bar) {
    if (!bar || bar->fault == Fault::OpenFails) return nullptr;
    auto h = std::make_shared<hid_device_>();
    h->bar = bar;
    _handles.emplace(h.get(), h);
    return h.get();
}

hid_device* Registry::open(const std::string& path) {
    Lock lock(_lock);
    followBarsFile();
    return openBar(find(path));
}

hid_device* Registry::openSerial(const wchar_t* serial) {
    Lock lock(_lock);
    followBarsFile();
    auto it = std::find_if(_bars.begin(), _bars.end(), [&](const auto& bar) { return matches(bar->state.serial, serial); });
    return openBar(it == _bars.end() ? nullptr : *it);
}

void Registry::close(hid_device* dev) {
    Lock lock(_lock);
    auto h = handle(dev);
    if (!h) return;
    h->open = false;
    h->ready.notify_all();
    _handles.erase(dev);
}

int Registry::write(hid_device* dev, const unsigned char* data, std::size_t length) {
    Lock lock(_lock);
    auto h = handle(dev);
    if (!h) return -1;
    if (!data || length == 0) return fail(h.get(), L"Nothing to write");
    if (_latencyUs > 0) {
        // The bus time passes outside the lock, so that other bars go on meanwhile.
        const auto latency = std::chrono::microseconds(_latencyUs);
        lock.unlock();
        std::this_thread::sleep_for(latency);
        lock.lock();
    }
    // Checked after the latency sleep, since close, unplug or a fault may have come while the lock
    // was released.
    if (!h->open) return fail(h.get(), L"Handle closed");
    Bar& bar = *h->bar;
    if (const wchar_t* refusal = writeRefusal(bar)) return fail(h.get(), refusal);

    // Longer reports are cut to 32 bytes and shorter ones zero-padded, yet the full `length` is
    // returned as written.
    Report report{};
    std::copy_n(data, std::min(length, report.size()), report.begin());
    // A change the state directory cannot keep is refused whole, as a bar whose storage fails
    // would: the write fails and the bar keeps what it had.
    const BarState before = _stateDir.empty() ? BarState{} : bar.state;
    const Answer answer = answerReport(bar.state, report);
    // Without a state directory save always succeeds, which is why `before` is only copied when a
    // directory is set.
    if (answer.changed && !save(bar)) {
        bar.state = before;
        return fail(h.get(), L"Cannot store state");
    }
    bar.received.push_back(report);
    if (bar.received.size() > receivedLimit) bar.received.pop_front();
    _trace.write(bar.state.serial, report);
    // The report is logged and traced even when no reply follows; a bar with any fault or a silent
    // serial queues nothing.
    if (answer.reply && bar.fault == Fault::None && !_silent.count(bar.state.serial)) queueReply(h->bar, *answer.reply);
    return static_cast<int>(length);
}

int Registry::read(hid_device* dev, unsigned char* data, std::size_t length, int timeoutMs) {
    Lock lock(_lock);
    auto h = handle(dev);
    if (!h) return -1;
    if (!data) return fail(h.get(), L"No buffer");
    // A nonblocking handle always polls, whatever timeout the caller passed.
    if (h->nonblocking) timeoutMs = 0;
    const auto forever = Clock::time_point::max();
    // For example, timeoutMs 200 waits until now plus 200 ms; 0 sets the deadline to now, so the
    // loop returns 0 at once unless a due reply is queued.
    const auto deadline = timeoutMs < 0 ? forever : Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // These checks rerun after every wake, so close, unplug and setFault, which all notify,
        // end a blocked read with -1.
        if (!h->open) return fail(h.get(), L"Handle closed");
        if (!h->bar->plugged) return fail(h.get(), L"Device unplugged");
        if (h->bar->fault == Fault::ReadFails) return fail(h.get(), L"Read failed");
        const auto now = Clock::now();
        if (!h->replies.empty() && h->replies.front().readyAt <= now) break;
        if (now >= deadline) return 0;
        // A delayed reply wakes the reader itself: nobody notifies when its time comes.
        const auto wakeAt = h->replies.empty() ? deadline : std::min(deadline, h->replies.front().readyAt);
        if (wakeAt == forever)
            h->ready.wait(lock);
        else
            h->ready.wait_until(lock, wakeAt);
    }
    const Report reply = h->replies.front().report;
    h->replies.pop_front();
    // A buffer shorter than 32 bytes gets only the first `length` bytes; the rest of that reply is
    // lost.
    const std::size_t n = std::min(length, reply.size());
    std::copy_n(reply.begin(), n, data);
    return static_cast<int>(n);
}

int Registry::setNonblocking(hid_device* dev, bool nonblocking) {
    Lock lock(_lock);
    auto h = handle(dev);
    if (!h) return -1;
    h->nonblocking = nonblocking;
    return 0;
}

const wchar_t* Registry::error(hid_device* dev) {
    Lock lock(_lock);
    auto h = handle(dev);
    return h ? h->error : L"Success";
}

std::string Registry::serialOf(hid_device* dev) {
    Lock lock(_lock);
    auto h = handle(dev);
    return h ? h->bar->state.serial : std::string();
}

hid_device_info* Registry::deviceInfo(hid_device* dev) {
    Lock lock(_lock);
    auto h = handle(dev);
    if (!h) return nullptr;
    // Built once and kept in the handle so its pointers stay valid until close; after unplugging,
    // a handle that never asked gets null, one that did keeps its copy.
    if (!h->info) {
        if (!h->bar->plugged) return nullptr;
        auto made = std::make_unique<HandleInfo>();
        made->path = h->bar->state.path;
        made->serial = wide(h->bar->state.serial);
        made->product = wide(productName);
        hid_device_info& info = made->info;
        describeBar(info);
        info.path = made->path.data();
        info.serial_number = made->serial.data();
        info.manufacturer_string = made->manufacturer.data();
        info.product_string = made->product.data();
        h->info = std::move(made);
    }
    return &h->info->info;
}

// Parsing before locking means a bad list throws with the bars untouched; clearing the shelf makes
// the new bars start from defaults or the state directory.
void Registry::reset(const std::string& barList) {
    std::vector<std::string> errors;
    const auto entries = parseBarList(barList, errors);
    if (!errors.empty()) throw std::invalid_argument(errors.front());
    Lock lock(_lock);
    for (auto bar : std::vector<std::shared_ptr<Bar>>(_bars)) removeBar(bar);
    _shelf.clear();
    for (const BarEntry& entry : entries) addBar(entry);
}

void Registry::plug(const std::string& path, const std::string& serial) {
    if (!validSerial(serial)) throw std::invalid_argument("bad serial " + serial + " (want 8 hex digits)");
    if (path.empty()) throw std::invalid_argument("empty path");
    Lock lock(_lock);
    if (find(path)) throw std::invalid_argument("a bar is already plugged at " + path);
    addBar({path, upperSerial(serial)});
}

void Registry::unplug(const std::string& path) {
    Lock lock(_lock);
    removeBar(barAt(path));
}

void Registry::setFault(const std::string& path, Fault fault) {
    Lock lock(_lock);
    auto bar = barAt(path);
    bar->fault = fault;
    wakeReaders(bar);
}

BarState Registry::state(const std::string& path) {
    Lock lock(_lock);
    return barAt(path)->state;
}

// The stored path is always the argument and the serial upper-cased; the state is set even when
// saving it fails.
void Registry::setState(const std::string& path, const BarState& s) {
    if (!validSerial(s.serial)) throw std::invalid_argument("bad serial " + s.serial + " (want 8 hex digits)");
    if (s.name.size() > nameSize) throw std::invalid_argument("name longer than 26 bytes");
    Lock lock(_lock);
    auto bar = barAt(path);
    bar->state = s;
    bar->state.path = path;
    bar->state.serial = upperSerial(s.serial);
    save(*bar);
}

std::vector<std::array<uint8_t, 32>> Registry::received(const std::string& path) {
    Lock lock(_lock);
    const auto& log = barAt(path)->received;
    return {log.begin(), log.end()};
}

void Registry::clearReceived(const std::string& path) {
    Lock lock(_lock);
    barAt(path)->received.clear();
}

int Registry::openHandles(const std::string& path) {
    Lock lock(_lock);
    auto bar = barAt(path);
    return static_cast<int>(std::count_if(_handles.begin(), _handles.end(), [&](const auto& h) { return h.second->bar == bar; }));
}

void Registry::setTraceFile(const std::string& file) {
    Lock lock(_lock);
    _trace.open(file);
}

// Bars already plugged keep their in-memory state; only bars added later load from `dir`, and a
// failure there warns again.
void Registry::setStateDir(const std::string& dir) {
    Lock lock(_lock);
    _stateDir = dir;
    _saveFailed = false;
}

void Registry::setLatencyUs(unsigned us) {
    Lock lock(_lock);
    _latencyUs = us;
}

void Registry::setReplyDelayUs(unsigned us) {
    Lock lock(_lock);
    _replyDelayUs = us;
}

void Registry::setSilent(const std::string& serials) {
    std::vector<std::string> errors;
    auto silent = parseSerialList(serials, errors);
    if (!errors.empty()) throw std::invalid_argument(errors.front());
    Lock lock(_lock);
    _silent = std::move(silent);
}

// Forgetting the old text makes the new file's bad entries warn once; an empty name stops
// following and leaves the bars as they are.
void Registry::setBarsFile(const std::string& file) {
    Lock lock(_lock);
    _barsFile = file;
    _barsFileText.clear();
    followBarsFile();
}

}  // namespace glint::sim
