#include "libclient/animation.h"
#include "libclient/widgets.h"
#include "recording_client.h"

#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>

using glint::Combiner;
using glint::Digit;
using glint::Group;
using glint::Unary;
using glint::test::RecordingClient;
using glint::test::serials;

namespace {

// Repaints two layers with a colour that changes on every call and pushes the widget.
glint::AnimationCallback makeShifter(const std::string&) {
    auto step = std::make_shared<unsigned>(0);
    return [step](Combiner& w, uint32_t, uint32_t, const std::string&) {
        ++*step;
        auto& layers = w.animationData();
        for (size_t i = 0; i < 3 * w.size(); ++i) {
            layers.matrix[0][i] = static_cast<unsigned char>(*step + i);
            layers.matrix[1][i] = static_cast<unsigned char>(~*step - i);
        }
        w.setColor();
    };
}

const bool registered = [] {
    glint::animationFactory()["TestShifter"] = {"repaints every tick", makeShifter};
    return true;
}();

// Takes each frame at once and shows it later, one FIFO queue and one thread per device, as the server's
// bar workers do. Frames from `taker` are not waited for (the server's command thread hands them to its
// command's batch); `gate` holds every device thread while closed.
class QueueClient : public glint::Client {
public:
    explicit QueueClient(std::vector<std::string> serials) : _serials(std::move(serials)) {
        for (const auto& serial : _serials)
            _threads.emplace_back([this, serial] { serve(serial); });
    }
    ~QueueClient() override {
        {
            std::lock_guard<std::mutex> lock(_m);
            _ending = true;
            _open = true;
        }
        _cv.notify_all();
        for (auto& t : _threads)
            t.join();
    }

    const std::vector<std::string>& devices() override { return _serials; }
    void setColor(const std::string& serial, const glint::DeviceColor& color) override {
        setFrame({{serial, color}}, [] {});
    }
    void setFrame(const glint::Frame& frame, glint::FrameDone done) override {
        bool now = std::this_thread::get_id() == taker;
        auto left = std::make_shared<std::atomic<size_t>>(frame.size());
        auto finish = [left, done] {
            if (--*left == 0)
                done();
        };
        {
            std::lock_guard<std::mutex> lock(_m);
            for (const auto& [serial, color] : frame) {
                _queues[serial].push_back({color, now ? std::function<void()>([] {}) : finish});
                _taken.emplace_back(serial, color);
            }
        }
        _cv.notify_all();
        if (now || frame.empty())
            done();
    }

    void setGate(bool open) {
        {
            std::lock_guard<std::mutex> lock(_m);
            _open = open;
        }
        _cv.notify_all();
    }
    /// Device threads held at the closed gate with a colour in hand.
    size_t held() {
        std::lock_guard<std::mutex> lock(_m);
        return _held;
    }
    /// Waits until every queue is empty and no device thread holds a colour.
    bool drained(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(_m);
        return _cv.wait_for(lock, bound, [this] {
            return _busy == 0 && std::all_of(_queues.begin(), _queues.end(), [](auto& q) { return q.second.empty(); });
        });
    }
    /// Every colour taken so far, in the order taken (shown later).
    std::vector<std::pair<std::string, glint::DeviceColor>> sent() {
        std::lock_guard<std::mutex> lock(_m);
        return _taken;
    }
    std::map<std::string, glint::DeviceColor> last() {
        std::lock_guard<std::mutex> lock(_m);
        return _last;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(_m);
        _taken.clear();
    }

    std::thread::id taker;  ///< set before use

private:
    struct Job {
        glint::DeviceColor color;
        std::function<void()> done;
    };

    void serve(const std::string& serial) {
        std::unique_lock<std::mutex> lock(_m);
        for (;;) {
            _cv.wait(lock, [&] { return _ending || !_queues[serial].empty(); });
            if (_queues[serial].empty())
                return;
            Job job = std::move(_queues[serial].front());
            _queues[serial].pop_front();
            ++_busy;
            ++_held;
            _cv.wait(lock, [&] { return _open; });
            --_held;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            lock.lock();
            _last[serial] = job.color;
            --_busy;
            lock.unlock();
            job.done();
            _cv.notify_all();
            lock.lock();
        }
    }

    std::vector<std::string> _serials;
    std::mutex _m;
    std::condition_variable _cv;
    std::map<std::string, std::deque<Job>> _queues;
    std::vector<std::pair<std::string, glint::DeviceColor>> _taken;
    std::map<std::string, glint::DeviceColor> _last;
    size_t _busy = 0, _held = 0;
    bool _open = true, _ending = false;
    std::vector<std::thread> _threads;
};

// Widgets on shared devices, their animations, value sets, single shots and reorders all at once;
// every round ends with all writers stopped and checks that each device shows its position's colour.
template <class C>
void lastStoredIsLastSent(C& client) {
    Group g(client, client.devices());
    Digit digit(g, 0, 0, false, false, false);   // devices 0-4, LEDs 0-4
    Unary right(g, 0, 5, 5, 7);                  // every device, LEDs 5-7
    Unary corner(g, 5, 5, 0, 4);                 // device 5, LEDs 0-4
    Combiner* widgets[] = {&digit, &right, &corner};
    std::vector<std::string> order = serials(6);

    for (unsigned round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (Combiner* w : widgets)
            w->selectAnimation("TestShifter", 5000, std::to_string(round));
        for (unsigned i = 0; i < 40; ++i) {
            digit.setData(std::to_string(i % 10));
            right.set(i % 19);
            corner.selectAnimation("TestShifter", 0, "single shot");
            if (i % 7 == 0)
                right.setFrequency(i % 2 ? 0 : 3000);
            std::rotate(order.begin(), order.begin() + 1 + round % 5, order.end());
            ASSERT_TRUE(g.setDevices(order));
            ASSERT_EQ(g.colorList().size(), 6u);
            ASSERT_EQ(g.deviceList().size(), 6u);
        }

        // Let every position be written again under the final order before the writers stop (a reorder
        // alone sends nothing: until then a device shows what its former position held).
        size_t mark = client.sent().size();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto sent = client.sent();
            std::map<std::string, int> after;
            for (size_t k = mark; k < sent.size(); ++k)
                ++after[sent[k].first];
            if (after.size() == 6 && std::all_of(after.begin(), after.end(), [](auto& e) { return e.second >= 3; }))
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "animations stopped writing";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (Combiner* w : widgets)
            w->stopAnimation();
        if constexpr (std::is_same_v<C, QueueClient>) {
            ASSERT_TRUE(client.drained(std::chrono::seconds(20)));
        }

        auto last = client.last();
        auto colors = g.colorList();
        ASSERT_EQ(g.deviceList(), order);
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(last[order[i]].toString(), colors[i].toString()) << "position " << i;
        client.clear();
    }
}

TEST(StressTest, LastStoredColourIsLastSentUnderConcurrentWriters) {
    RecordingClient client(serials(6));
    client.latency = std::chrono::microseconds(100);
    lastStoredIsLastSent(client);
}

// The pushes of a tick and of a value set leave the widget's lock in one order and may reach the
// client in the other; with a client that shows frames later, the later composition must still win.
TEST(StressTest, LastStoredColourIsLastSentWithAClientThatShowsFramesLater) {
    QueueClient client(serials(6));
    client.taker = std::this_thread::get_id();
    lastStoredIsLastSent(client);
}

// While a tick waits for its devices, setting a value, a single shot and a stop go through at once.
TEST(StressTest, WidgetCommandsNeverWaitForATicksDevices) {
    QueueClient client(serials(5));
    client.taker = std::this_thread::get_id();
    Group g(client, client.devices());
    Digit digit(g, 0, 0, false, false, false);
    ASSERT_TRUE(client.drained(std::chrono::seconds(10)));
    client.setGate(false);
    digit.selectAnimation("TestShifter", 1000, "");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client.held() == 0)
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the tick never reached its devices";

    auto commands = std::async(std::launch::async, [&] {
        client.taker = std::this_thread::get_id();
        digit.setData("7");
        digit.selectAnimation("TestShifter", 0, "single shot");
        digit.setData("3");
        digit.stopAnimation();
    });
    // Without this the future's destructor would wait for the gate that only this thread opens.
    bool done = commands.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    client.setGate(true);
    ASSERT_TRUE(done) << "a widget command waited for the tick's devices";
    commands.get();

    ASSERT_TRUE(client.drained(std::chrono::seconds(10)));
    auto last = client.last();
    auto colors = g.colorList();
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(last[serials(5)[i]].toString(), colors[i].toString()) << "position " << i;
}

}  // namespace
