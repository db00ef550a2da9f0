#include "registry.h"

#include "store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace glint::sim {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void warn(const std::string& message) { std::cerr << "glint-hidsim: " << message << std::endl; }

unsigned latencyFromEnvironment() {
    const std::string text = environment("GLINT_SIM_LATENCY_US");
    if (text.empty()) return 0;
    try {
        std::size_t used = 0;
        const unsigned long value = std::stoul(text, &used);
        if (used == text.size() && value <= 10'000'000) return static_cast<unsigned>(value);
    } catch (const std::exception&) {
    }
    warn("ignoring GLINT_SIM_LATENCY_US=" + text + " (want microseconds, at most 10000000)");
    return 0;
}

bool matches(const std::string& serial, const wchar_t* wanted) {
    return !wanted || std::wstring(serial.begin(), serial.end()) == wanted;
}

}  // namespace

Registry& registry() {
    // Never destroyed: detached threads may still talk to bars while the process exits.
    static Registry* instance = new Registry();
    return *instance;
}

Registry::Registry() {
    std::vector<std::string> errors;
    _stateDir = environment("GLINT_SIM_STATE");
    _trace.open(environment("GLINT_SIM_TRACE"));
    _latencyUs = latencyFromEnvironment();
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

bool Registry::save(const Bar& bar) {
    if (_stateDir.empty()) return true;
    std::string error;
    if (saveState(_stateDir, bar.state, error)) return true;
    // One message, not one per animation frame.
    if (!_saveFailed) warn("cannot save bar state in " + _stateDir + ": " + error);
    _saveFailed = true;
    return false;
}

int Registry::fail(hid_device_* h, const wchar_t* message) {
    if (h) h->error = message;
    return -1;
}

std::vector<BarEntry> Registry::enumerate() {
    Lock lock(_lock);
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
    return openBar(find(path));
}

hid_device* Registry::openSerial(const wchar_t* serial) {
    Lock lock(_lock);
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
    if (!h->open) return fail(h.get(), L"Handle closed");
    Bar& bar = *h->bar;
    if (!bar.plugged) return fail(h.get(), L"Device unplugged");

    Report report{};
    std::copy_n(data, std::min(length, report.size()), report.begin());
    // A change the state directory cannot keep is refused whole, as a bar whose storage fails
    // would: the write fails and the bar keeps what it had.
    const BarState before = _stateDir.empty() ? BarState{} : bar.state;
    const Answer answer = answerReport(bar.state, report);
    if (answer.changed && !save(bar)) {
        bar.state = before;
        return fail(h.get(), L"Cannot store state");
    }
    bar.received.push_back(report);
    if (bar.received.size() > receivedLimit) bar.received.pop_front();
    _trace.write(bar.state.serial, report);
    if (answer.reply && bar.fault == Fault::None && h->replies.size() < replyLimit) {
        h->replies.push_back(*answer.reply);
        h->ready.notify_all();
    }
    return static_cast<int>(length);
}

int Registry::read(hid_device* dev, unsigned char* data, std::size_t length, int timeoutMs) {
    Lock lock(_lock);
    auto h = handle(dev);
    if (!h) return -1;
    if (!data) return fail(h.get(), L"No buffer");
    if (h->nonblocking) timeoutMs = 0;
    auto settled = [&] {
        return !h->replies.empty() || !h->open || !h->bar->plugged || h->bar->fault == Fault::ReadFails;
    };
    if (timeoutMs < 0) {
        h->ready.wait(lock, settled);
    } else if (!h->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), settled)) {
        return 0;
    }
    if (!h->open) return fail(h.get(), L"Handle closed");
    if (!h->bar->plugged) return fail(h.get(), L"Device unplugged");
    if (h->bar->fault == Fault::ReadFails) return fail(h.get(), L"Read failed");
    const Report reply = h->replies.front();
    h->replies.pop_front();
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

void Registry::setStateDir(const std::string& dir) {
    Lock lock(_lock);
    _stateDir = dir;
    _saveFailed = false;
}

void Registry::setLatencyUs(unsigned us) {
    Lock lock(_lock);
    _latencyUs = us;
}

}  // namespace glint::sim
