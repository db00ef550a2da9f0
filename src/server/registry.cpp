/*
 * Keeps the attached bars in a table from HID path to Bar that is never edited in place: each
 * rescan copies the current table under `_tableLock`, changes the copy and publishes it whole, so
 * readers such as ServerClient keep a snapshot without locking. refreshDevices and rescan run one
 * at a time under `_rescanLock` and open new paths through openPath and openBar. rescan also marks
 * vanished paths unplugged and retries silent bars with a doubling pause. After publishing, it
 * gives unknown serials new positions in the group and resends stored colours to returning and new
 * bars, waiting for them on a Pending counter. ServerClient resolves serials with findBar and
 * hands colours to the workers, counted either in the thread's ExchangeBatch or locally so that
 * `done` runs once.
 */
#include "registry.h"

#include "debug.h"
#include "exchange_batch.h"

#include <glint/glint-lib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace glint::server {

namespace {

void debugLine(const std::string& text)
{
    if (debugOn)
        std::cerr << text << std::endl;
}

// One write, so that a line from a worker or the rescanner stays whole beside the loop's.
void announce(const std::string& line)
{
    std::cerr << line + "\n" << std::flush;
}

std::string readSerial(hid_device* handle)
{
    // The buffer from getSerial is released with std::free; a null result yields an empty serial.
    std::unique_ptr<char, decltype(&std::free)> serial(getSerial(handle), &std::free);
    return serial ? serial.get() : "";
}

bool contains(const std::vector<std::string>& list, const std::string& word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Counts frames handed over and waits until each has been shown.
class Pending {
public:
    // Each call raises the count and returns a callback that lowers it once. The callback captures
    // `this`, so the Pending must outlive every callback it handed out; rescan ensures this by
    // calling wait before it goes out of scope.
    glint::FrameDone add()
    {
        std::lock_guard<std::mutex> lock(_m);
        ++_count;
        return [this] {
            std::lock_guard<std::mutex> lock(_m);
            if (--_count == 0)
                _cv.notify_all();
        };
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(_m);
        // Returns at once when add was never called.
        _cv.wait(lock, [this] { return _count == 0; });
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    unsigned _count = 0;
};

// The colour a position holds for `serial`, as the bar is given it; black when no position has it.
glint::DeviceColor storedColor(const glint::Group& group, const std::string& serial)
{
    const auto devices = group.deviceList();
    const auto colors = group.colorList();
    glint::DeviceColor color;
    // The loop stops at the shorter list. For example, with devices {A, B}, colours {c0, c1} and
    // serial B, the result is c1. The brightness is forced to 255 even for the default colour.
    for (std::size_t i = 0; i < devices.size() && i < colors.size(); ++i)
        if (devices[i] == serial) {
            color = colors[i];
            break;
        }
    color.brightness = 255;
    return color;
}

}  // namespace

const Bar* findBar(const BarTable& table, const std::string& serial)
{
    // Remembers the first matching entry that is not present, in map order, but keeps looking for
    // a present one. For example, with p1 (gone, S) and p2 (present, S), the result is p2.
    const Bar* gone = nullptr;
    for (const auto& entry : table) {
        if (entry.second.serial != serial)
            continue;
        if (entry.second.worker->state() == BarWorker::State::Present)
            return &entry.second;
        if (!gone)
            gone = &entry.second;
    }
    return gone;
}

std::vector<std::string> listDevices()
{
    std::vector<std::string> paths;
    hid_device_info* list = hid_enumerate(GLINT_BAR_VENDOR_ID, GLINT_BAR_PRODUCT_ID);
    // Entries without a path are skipped, and the list is freed only after every path has been
    // copied.
    for (const hid_device_info* info = list; info; info = info->next)
        if (info->path)
            paths.emplace_back(info->path);
    hid_free_enumeration(list);
    return paths;
}

Registry::~Registry()
{
    closeAll();
}

std::shared_ptr<const BarTable> Registry::table() const
{
    std::lock_guard<std::mutex> lock(_tableLock);
    return _table;
}

void Registry::publish(std::shared_ptr<const BarTable> table)
{
    std::lock_guard<std::mutex> lock(_tableLock);
    _table = std::move(table);
}

void Registry::closeAll()
{
    std::shared_ptr<const BarTable> old;
    {
        std::lock_guard<std::mutex> lock(_tableLock);
        // The old table is released outside the lock, so ending its workers does not hold up
        // callers of table().
        old = std::exchange(_table, std::make_shared<BarTable>());
    }
    // The workers end here (their threads joined, their handles closed) unless a reader still holds the
    // table, in which case they end with it.
    old.reset();
}

BarWorker::Done reportTo(ExchangeBatch& batch, const Bar& bar)
{
    // The reporter from addReporting is called with an empty text for an answered job and with a
    // line naming the serial otherwise.
    return [report = batch.addReporting(), serial = bar.serial](BarWorker::Outcome outcome) {
        switch (outcome) {
        case BarWorker::Outcome::Answered:
            report({});
            return;
        case BarWorker::Outcome::NoAnswer:
            report("bar " + serial + " did not answer");
            return;
        case BarWorker::Outcome::WriteFailed:
            report("bar " + serial + " is gone: the write failed");
            return;
        case BarWorker::Outcome::Dropped:
            report("bar " + serial + " is gone");
            return;
        }
    };
}

std::shared_ptr<BarWorker> Registry::makeWorker(hid_device* handle, const std::string& serial,
                                                glint::DeviceColor shown)
{
    return std::make_shared<BarWorker>(
        handle, serial, [](const std::string& s, BarWorker::State) { announce("bar " + s + " left"); }, shown);
}

hid_device* Registry::openPath(const std::string& path)
{
    debugLine("Opening device " + path);
    hid_device* handle = hid_open_path(path.c_str());
    if (debugOn)
        std::cerr << "Done " << static_cast<const void*>(handle) << std::endl;
    if (!handle) {
        // Tried again at every rescan; one line until it opens or leaves.
        if (_unopenable.insert(path).second)
            announce("Could not open " + path);
        return nullptr;
    }
    _unopenable.erase(path);
    // The bar needs a moment after opening before it answers.
    delay(100);
    return handle;
}

bool Registry::openBar(const std::string& path, Bar& bar)
{
    hid_device* handle = openPath(path);
    if (!handle)
        return false;
    debugLine("Fetching serial");
    bar.serial = readSerial(handle);
    debugLine("Got " + bar.serial);
    bar.worker = makeWorker(handle, bar.serial);
    // And again before the next one is opened.
    delay(100);
    return true;
}

void Registry::refreshDevices()
{
    std::lock_guard<std::mutex> lock(_rescanLock);
    debugLine("Getting device list...");
    const std::vector<std::string> available = listDevices();
    debugLine("Done " + std::to_string(available.size()));
    // Starts from a copy of the current table: paths already present keep their entries, and only
    // unknown paths are opened.
    auto next = std::make_shared<BarTable>(*table());
    for (const auto& path : available) {
        // A fresh Bar for each path, so a failed openBar leaves nothing to insert.
        Bar bar;
        if (next->count(path) == 0 && openBar(path, bar))
            next->emplace(path, std::move(bar));
    }
    publish(std::move(next));
}

bool Registry::retrySilent(const std::string& path, Bar& bar, glint::Group& group)
{
    const auto now = Clock::now();
    auto retry = _retry.find(path);
    if (retry == _retry.end()) {
        // The first time a path is seen silent, the retry is only scheduled, after firstRetry;
        // nothing is opened.
        _retry[path] = {now + firstRetry, firstRetry};
        return false;
    }
    if (now < retry->second.next)
        return false;
    if (hid_device* handle = openPath(path)) {
        // The first exchange on the new handle is the position's own colour: if it is answered, the bar
        // already shows it.
        const glint::DeviceColor color = storedColor(group, bar.serial);
        // Only GLINT_ANSWERED counts as back. Any other result closes the new handle and lengthens
        // the pause.
        if (setColorChecked(handle, reinterpret_cast<const unsigned char*>(color.colors), 255) == GLINT_ANSWERED) {
            bar.worker = makeWorker(handle, bar.serial, color);
            _retry.erase(retry);
            return true;
        }
        hid_close(handle);
    }
    // The pause doubles until it is capped: 1000, 2000, 4000, 8000, 16000, then 30000 instead of
    // 32000 ms. The next time is measured from after the attempt, so the open and its settling
    // delays are not counted in the pause.
    retry->second.pause = std::min(2 * retry->second.pause, lastRetry);
    retry->second.next = Clock::now() + retry->second.pause;
    return false;
}

void Registry::rescan(glint::Group& group)
{
    std::lock_guard<std::mutex> lock(_rescanLock);
    const std::vector<std::string> available = listDevices();
    auto next = std::make_shared<BarTable>(*table());

    // A vanished path keeps its entry with its worker told it is unplugged. Its retry state is
    // dropped, so a later silence starts again from firstRetry.
    for (auto& [path, bar] : *next)
        if (!contains(available, path)) {
            bar.worker->unplugged();
            _retry.erase(path);
        }
    // Only paths still enumerated stay on the list, so a path that leaves and returns unopenable
    // is reported again.
    for (auto it = _unopenable.begin(); it != _unopenable.end();)
        it = contains(available, *it) ? std::next(it) : _unopenable.erase(it);

    std::vector<std::string> back, arrived;
    const std::vector<std::string> known = group.deviceList();
    for (const auto& path : available) {
        auto entry = next->find(path);
        if (entry != next->end()) {
            const BarWorker::State state = entry->second.worker->state();
            // Present bars are left alone, and silent ones are only retried, never reopened here.
            // Any other state falls through to a fresh open.
            if (state == BarWorker::State::Present)
                continue;
            if (state == BarWorker::State::Silent) {
                if (retrySilent(path, entry->second, group))
                    back.push_back(entry->second.serial);
                continue;
            }
        }
        Bar bar;
        if (!openBar(path, bar))
            continue;
        // The same bar, gone from another path, is now here.
        for (auto old = next->begin(); old != next->end();)
            old = old->first != path && old->second.serial == bar.serial &&
                          old->second.worker->state() != BarWorker::State::Present
                      ? next->erase(old)
                      : std::next(old);
        (contains(known, bar.serial) ? back : arrived).push_back(bar.serial);
        (*next)[path] = std::move(bar);
    }
    // Published before a new position exists, so that a frame for it always finds its bar.
    publish(std::move(next));

    for (const auto& serial : arrived)
        announce("bar " + serial + " arrived at position " + std::to_string(group.appendDevice(serial)));
    for (const auto& serial : back)
        announce("bar " + serial + " back");
    Pending shown;
    const std::vector<std::string> order = group.deviceList();
    // A serial held by several positions is resent at each of them.
    for (unsigned p = 0; p < order.size(); ++p)
        if (contains(back, order[p]) || contains(arrived, order[p]))
            group.resend(p, shown.add());
    // Blocks until every resend's callback has run; `_rescanLock` is still held meanwhile, so the
    // next rescan waits as well.
    shown.wait();
}

ServerClient::ServerClient(const Registry& registry) : _registry(registry) {}

ServerClient::~ServerClient() = default;

const std::vector<std::string>& ServerClient::devices()
{
    _reply.clear();
    // Gone bars keep their entries, so they are listed too.
    for (const auto& entry : *_registry.table())
        _reply.push_back(entry.second.serial);
    return _reply;
}

void ServerClient::setColor(const std::string& device, const glint::DeviceColor& color)
{
    auto shown = std::make_shared<std::promise<void>>();
    setFrame({{device, color}}, [shown] { shown->set_value(); });
    // When the serial is unknown, setFrame has already run the callback before it throws, so the
    // promise is set even though the wait is skipped.
    shown->get_future().wait();
}

void ServerClient::setFrame(const glint::Frame& frame, glint::FrameDone done)
{
    const auto table = _registry.table();
    ExchangeBatch* batch = ExchangeBatch::current();
    // One count for the handing over itself, so that `done` cannot run before every bar has its job.
    auto left = std::make_shared<std::atomic<std::size_t>>(1);
    // Without a batch and with two bars, `left` goes 1 → 3. Each job's completion lowers it, and
    // so does the final finish(). `done` runs on whichever decrement reaches zero, on a worker's
    // thread or here. With a batch, `left` stays at 1, so `done` runs right after the hand-over
    // and the batch tracks the jobs.
    auto finish = [left, done] {
        if (--*left == 0)
            done();
    };
    bool missing = false;
    for (const auto& [serial, color] : frame) {
        if (debugOn)
            std::cerr << "client::setColor " << serial << " " << color.toString() << std::endl;
        // Every colour is looked up in the one snapshot taken above, so a rescan publishing
        // meanwhile does not change which bars receive it.
        const Bar* bar = findBar(*table, serial);
        if (!bar) {
            missing = true;
            continue;
        }
        // The colour block is the layout of DeviceColor's colours; the bar always shows them at full brightness.
        glint::DeviceColor full = color;
        full.brightness = 255;
        if (batch) {
            bar->worker->setColor(full, reportTo(*batch, *bar));
        } else {
            ++*left;
            bar->worker->setColor(full, [finish](BarWorker::Outcome) { finish(); });
        }
    }
    finish();
    // Thrown only after every known bar has its job and `done` has been counted down.
    if (missing)
        throw std::runtime_error("No such device");
}

Shown ServerClient::shown(const std::string& serial) const
{
    Shown s;
    const auto table = _registry.table();
    const Bar* bar = findBar(*table, serial);
    if (!bar) {
        s.color = BarWorker::unknownColor();
        return s;
    }
    // A gone bar reports not present but still returns the colour its worker last saw.
    s.present = bar->worker->state() == BarWorker::State::Present;
    s.color = bar->worker->shown();
    return s;
}

}  // namespace glint::server
