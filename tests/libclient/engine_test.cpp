/*
 * Exercises the animation engine of Combiner widgets on a recording client. A lambda run at static
 * initialisation adds four test animations to the global factory. Their callbacks report to one
 * shared Probe, which tests reset before use. The tests select animations by name, frequency and
 * parameter text. Periodic ticks run on a thread of their own, so results are polled with
 * eventually(), and idle() checks for silence after a stop.
 */
#include "libclient/animation.h"
#include "libclient/widgets.h"
#include "recording_client.h"

#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using glint::Combiner;
using glint::Group;
using glint::Unary;
using glint::test::RecordingClient;
using glint::test::serials;
using Clock = std::chrono::steady_clock;

namespace {

// What the test animations saw; one instance, read by the tests.
struct Probe {
    std::atomic<int> made{0};           // callbacks built by the factory
    std::atomic<int> ticks{0};          // calls of any probe callback
    std::atomic<int> lastOwnCount{0};   // calls made so far of the callback that ran last
    std::atomic<int> firstCalls{0};     // callbacks that have been called at least once
    std::atomic<uint32_t> lastFrequency{0};
    // m guards lastParams and lastThread, which are not atomic, so read them only through params()
    // and thread().
    std::mutex m;
    std::string lastParams;
    std::thread::id lastThread;

    // Clears the counters only. lastParams and lastThread keep the values of the last run, so
    // tests compare them only after a new tick.
    void reset() {
        made = ticks = lastOwnCount = firstCalls = 0;
        lastFrequency = 0;
    }
    std::thread::id thread() {
        std::lock_guard<std::mutex> lock(m);
        return lastThread;
    }
    std::string params() {
        std::lock_guard<std::mutex> lock(m);
        return lastParams;
    }
} probe;

// Counts its own calls (state kept between ticks) and reports them to the probe.
glint::AnimationCallback makeCounter(const std::string&) {
    ++probe.made;
    // Copies of the returned callback share own. A retune that keeps the callback goes on counting
    // from where it was, while a rebuilt one starts again at 1. So firstCalls counts distinct
    // callbacks that ran.
    auto own = std::make_shared<int>(0);
    return [own](Combiner& w, uint32_t frame, uint32_t frequency, const std::string& params) {
        EXPECT_EQ(frame, 0u);
        if (++*own == 1)
            ++probe.firstCalls;
        {
            std::lock_guard<std::mutex> lock(probe.m);
            probe.lastParams = params;
            probe.lastThread = std::this_thread::get_id();
        }
        probe.lastOwnCount = *own;
        probe.lastFrequency = frequency;
        ++probe.ticks;
        w.setColor();
    };
}

// Paints layer 1 of every cell with the colour byte given in its text.
void paint(Combiner& w, uint32_t, uint32_t, const std::string& params) {
    // The text is read as hex, so "7f" gives 127. Layer 1 holds three bytes per cell, hence 3 *
    // size() bytes filled.
    unsigned char byte = static_cast<unsigned char>(std::stoi(params, nullptr, 16));
    std::fill(w.animationData().matrix[1], w.animationData().matrix[1] + 3 * w.size(), byte);
    w.setColor();
}

void fail(Combiner&, uint32_t, uint32_t, const std::string&) {
    ++probe.ticks;
    throw std::runtime_error("tick failed");
}

// The bool forces registration before any test runs. acSelf turns the plain callbacks into
// factories. TestBadFactory throws from the factory itself, so selecting it fails before any
// callback exists.
const bool registered = [] {
    auto& f = glint::animationFactory();
    f["TestCount"] = {"counts its calls", makeCounter};
    f["TestPaint"] = {"paints layer 1", std::bind(glint::acSelf, glint::AnimationCallback(paint))};
    f["TestFail"] = {"fails on every tick", std::bind(glint::acSelf, glint::AnimationCallback(fail))};
    f["TestBadFactory"] = {"cannot be built", [](const std::string&) -> glint::AnimationCallback {
                               throw std::invalid_argument("bad parameters");
                           }};
    return true;
}();

// Polls `done` for up to 20 s: long enough for a loaded machine, never a timing assertion.
template <class Pred>
bool eventually(Pred done) {
    auto end = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True when no tick comes within a short look; used only after a stop, where no tick may ever come.
bool idle() {
    int before = probe.ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return probe.ticks == before;
}

struct EngineTest : testing::Test {
    RecordingClient client{serials(2)};
    Group g{client, client.devices()};
    Unary w{g, 0, 1, 0, 1};
    // probe is global across tests, so its counts must be cleared or they would carry over from
    // earlier tests.
    void SetUp() override {
        probe.reset();
        w.set(4);
    }
};

TEST_F(EngineTest, ListsRegisteredAnimationsInNameOrder) {
    auto list = Combiner::listAnimations();
    std::vector<std::string> names;
    for (const auto& entry : list) names.push_back(entry.first);
    // The library's three and this test's four, in byte order of the names.
    EXPECT_EQ(names, (std::vector<std::string>{"Color", "Propagate", "TestBadFactory", "TestCount", "TestFail",
                                               "TestPaint", "Wave"}));
    // Checks the description as well as the name.
    EXPECT_NE(std::find(list.begin(), list.end(), std::make_pair(std::string("TestCount"),
                                                                 std::string("counts its calls"))),
              list.end());
    // acSelf on a plain function yields a callback whose target type matches wrapping it directly.
    EXPECT_EQ(glint::acSelf(paint).target_type(), glint::AnimationCallback(paint).target_type());
}

TEST_F(EngineTest, SingleShotRunsOnceOnTheCallingThread) {
    // At frequency 0 a fresh selection runs synchronously: one tick has happened when the call
    // returns, on this thread, with the leading space kept in params.
    w.selectAnimation("TestCount", 0, " text");
    EXPECT_EQ(probe.ticks, 1);
    EXPECT_EQ(probe.lastFrequency, 0u);
    EXPECT_EQ(probe.params(), " text");
    EXPECT_EQ(probe.thread(), std::this_thread::get_id());
    EXPECT_TRUE(idle());
}

TEST_F(EngineTest, PeriodicRunsOnItsOwnThreadUntilStopped) {
    w.selectAnimation("TestCount", 1000, "a");
    ASSERT_TRUE(eventually([] { return probe.ticks >= 3; }));
    EXPECT_NE(probe.thread(), std::this_thread::get_id());
    EXPECT_EQ(probe.lastFrequency, 1000u);
    EXPECT_EQ(probe.params(), "a");
    w.stopAnimation();
    EXPECT_TRUE(idle());
    w.stopAnimation();  // a second stop does nothing
}

TEST_F(EngineTest, RetuneKeepsTheCallbackAndNewTextRestarts) {
    w.selectAnimation("TestCount", 1000, "a");
    ASSERT_TRUE(eventually([] { return probe.lastOwnCount >= 3; }));
    std::thread::id first = probe.thread();

    w.selectAnimation("TestCount", 500, "a");
    ASSERT_TRUE(eventually([] { return probe.lastFrequency == 500u; }));
    int own = probe.lastOwnCount;
    ASSERT_TRUE(eventually([&] { return probe.lastOwnCount > own; }));
    EXPECT_EQ(probe.made, 1) << "a retune builds nothing";
    EXPECT_EQ(probe.firstCalls, 1);
    EXPECT_EQ(probe.thread(), first);

    // Same name and text at frequency 0 is a retune too: no single shot, no pause.
    w.selectAnimation("TestCount", 0, "a");
    int ticks = probe.ticks;
    // With frequency 0 the running loop ticks without a pause, so 200 more ticks arrive quickly.
    ASSERT_TRUE(eventually([&] { return probe.ticks > ticks + 200; }));
    EXPECT_EQ(probe.made, 1);

    // New text rebuilds the callback: made reaches 2 before the call returns.
    w.selectAnimation("TestCount", 1000, "b");
    EXPECT_EQ(probe.made, 2);
    ASSERT_TRUE(eventually([] { return probe.params() == "b"; }));
    EXPECT_EQ(probe.firstCalls, 2) << "the new callback starts from scratch";
    w.stopAnimation();
}

TEST_F(EngineTest, SingleShotBesidePeriodicLeavesItRunning) {
    w.selectAnimation("TestCount", 1000, "a");
    ASSERT_TRUE(eventually([] { return probe.ticks >= 1; }));
    // The single shot paints on this thread, so the first six bytes show 7f at once, while the
    // periodic run keeps ticking with its own text "a".
    w.selectAnimation("TestPaint", 0, "7f");
    EXPECT_EQ(g.colorList()[0].toString().substr(0, 12), "7f7f7f7f7f7f");
    int ticks = probe.ticks;
    ASSERT_TRUE(eventually([&] { return probe.ticks > ticks; }));
    EXPECT_EQ(probe.params(), "a");
    EXPECT_TRUE(w.animating());
    w.stopAnimation();
    EXPECT_TRUE(idle());
    EXPECT_FALSE(w.animating());
}

TEST_F(EngineTest, UnknownNameOrFailingFactory) {
    auto lookupError = [&](const std::string& name, unsigned f) -> std::string {
        try {
            w.selectAnimation(name, f, "");
        } catch (const std::out_of_range& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return "";
    };
    w.selectAnimation("TestCount", 1000, "a");
    // An unknown name throws out_of_range from map::at. At frequency 0 that leaves the periodic
    // run going; at a nonzero frequency the old run has already been stopped.
    EXPECT_EQ(lookupError("Blink", 0), "map::at");
    int ticks = probe.ticks;
    ASSERT_TRUE(eventually([&] { return probe.ticks > ticks; })) << "a failed single shot leaves it running";

    EXPECT_EQ(lookupError("Blink", 5), "map::at");
    EXPECT_TRUE(idle()) << "a failed start has stopped the old animation";
    EXPECT_FALSE(w.animating());

    w.selectAnimation("TestCount", 1000, "a");
    // The factory's own exception propagates unchanged, so it lands in the generic branch.
    EXPECT_EQ(lookupError("TestBadFactory", 5), "other: bad parameters");
    EXPECT_TRUE(idle());
    w.stopAnimation();

    // Selecting the old animation again starts it anew: the failed starts left nothing running.
    w.selectAnimation("TestCount", 1000, "a");
    // makeCounter ran at 583, at 592 and here; the failing factory never calls it, hence 3.
    EXPECT_EQ(probe.made, 3);
    w.stopAnimation();
}

TEST_F(EngineTest, StopDuringALongPauseReturnsPromptly) {
    // Frequency 1 means a one-second pause after each tick. Returning within 500 ms shows stop
    // interrupts the pause, and ticks stays 1.
    w.selectAnimation("TestCount", 1, "a");
    ASSERT_TRUE(eventually([] { return probe.ticks >= 1; }));
    auto start = Clock::now();
    w.stopAnimation();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(probe.ticks, 1);
}

TEST_F(EngineTest, SetFrequencyTakesEffectFromTheNextPause) {
    w.selectAnimation("TestCount", 1000, "a");
    ASSERT_TRUE(eventually([] { return probe.ticks >= 1; }));
    // The change applies after the current pause; then ticks come back to back with frequency 0.
    w.setFrequency(0);
    int ticks = probe.ticks;
    ASSERT_TRUE(eventually([&] { return probe.ticks > ticks + 200; }));
    EXPECT_EQ(probe.lastFrequency, 0u);
    w.setFrequency(1);
    ASSERT_TRUE(eventually([] { return probe.lastFrequency == 1u; }));
    auto start = Clock::now();
    w.stopAnimation();  // now inside a one-second pause
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    w.setFrequency(7);  // starts nothing
    EXPECT_TRUE(idle());
}

TEST_F(EngineTest, CallbackErrorIsReportedOnceAndTheWidgetStaysStoppable) {
    testing::internal::CaptureStderr();
    // At 100000 the failing ticks repeat quickly, and ticks >= 5 shows a failure does not end the
    // loop. Stderr still holds just one line per run.
    w.selectAnimation("TestFail", 100000, "");
    ASSERT_TRUE(eventually([] { return probe.ticks >= 5; }));
    w.stopAnimation();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Animation error: tick failed\n");

    int ticks = probe.ticks;
    testing::internal::CaptureStderr();
    w.selectAnimation("TestFail", 100000, "x");
    ASSERT_TRUE(eventually([&] { return probe.ticks >= ticks + 5; }));
    w.stopAnimation();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Animation error: tick failed\n") << "once per run";
}

TEST(EngineLifetimeTest, DestroyingARunningWidgetStopsIt) {
    RecordingClient client(serials(5));
    Group g(client, client.devices());
    probe.reset();
    // Each kind is destroyed inside a one-second pause and must return within 500 ms. The probe is
    // reset so the next kind waits for a tick of its own.
    for (const char* kind : {"Digit", "Unary"}) {
        std::unique_ptr<Combiner> w(Combiner::create(g, kind, "0 0 0 0 0"));
        w->selectAnimation("TestCount", 1, "a");
        ASSERT_TRUE(eventually([] { return probe.ticks >= 1; }));
        auto start = Clock::now();
        w.reset();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        probe.reset();
    }
    EXPECT_TRUE(idle());
}

}  // namespace
