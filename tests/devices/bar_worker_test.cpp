// The per-bar worker in process on a simulated bar: order, what the bar shows, and when it is gone.
#include "glint-hidsim.h"
#include "server/bar_worker.h"

#include <glint/glint-lib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

namespace sim = glint::sim;
using glint::DeviceColor;
using glint::server::BarWorker;
using State = BarWorker::State;
using Outcome = BarWorker::Outcome;

const std::string path = "bar-0";

class BarWorkerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The simulator's bar and the worker below are given the same serial, and the left reports
        // the tests compare against carry that serial.
        sim::reset(path + "=DEADBEEF");
        // A fatal failure here skips the test body, so no test runs with a null handle or without
        // a worker.
        ASSERT_EQ(hid_init(), 0);
        hid_device* handle = hid_open_path(path.c_str());
        ASSERT_NE(handle, nullptr);
        // The worker takes the open handle, and the tests expect sim::openHandles to reach 0 once
        // the worker leaves or ends. The leaving callback appends under leftLock because it may
        // run on a thread other than the test's.
        worker = std::make_unique<BarWorker>(handle, "DEADBEEF", [this](const std::string& serial, State why) {
            std::lock_guard<std::mutex> lock(leftLock);
            left.emplace_back(serial, why);
        });
    }

    // Posts with `post`, waits for the job's completion and returns how the job went.
    template <class Post>
    Outcome run(Post post)
    {
        // The callback holds a copy of the shared_ptr, so the promise stays alive for as long as
        // the worker keeps the callback, even past this frame.
        auto done = std::make_shared<std::promise<Outcome>>();
        post([done](Outcome outcome) { done->set_value(outcome); });
        auto outcome = done->get_future();
        // The ten-second bound turns a job that never completes into a test failure instead of a
        // silent wait.
        EXPECT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return outcome.get();
    }
    Outcome color(const DeviceColor& c)
    {
        // Capturing `c` by reference holds because run waits for the job before returning.
        return run([&](BarWorker::Done d) { worker->setColor(c, std::move(d)); });
    }
    std::vector<std::pair<std::string, State>> leftReports()
    {
        std::lock_guard<std::mutex> lock(leftLock);
        // A copy is taken under the lock so callers can compare it without racing a late callback.
        return left;
    }

    std::unique_ptr<BarWorker> worker;
    std::mutex leftLock;
    std::vector<std::pair<std::string, State>> left;  // guarded by leftLock
};

TEST_F(BarWorkerTest, RunsJobsInOrderAndKeepsWhatTheBarShows)
{
    // Before any job has run, shown() gives the all-zero colour string and brightness 0.
    EXPECT_EQ(worker->shown().toString(), std::string(48, '0'));
    EXPECT_EQ(worker->shown().brightness, 0) << "nothing known yet";

    std::vector<int> finished;
    std::mutex finishedLock;
    // note(k) makes a completion callback that records k. The lock guards `finished` between the
    // worker's callbacks and the test thread's read.
    auto note = [&](int k) {
        return [&, k](Outcome) {
            std::lock_guard<std::mutex> lock(finishedLock);
            finished.push_back(k);
        };
    };
    worker->setColor(DeviceColor("f00", 40), note(0));
    worker->stop(note(1));
    worker->setColor(DeviceColor("0f0", 50), note(2));
    // Only the last job is awaited. The check below that 0, 1 and 2 finished in posting order then
    // shows every earlier job completed before it.
    EXPECT_EQ(run([&](BarWorker::Done d) { worker->start(std::move(d)); }), Outcome::Answered);

    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2}));
    std::vector<int> codes;
    for (const auto& report : sim::received(path))
        codes.push_back(report[0]);
    // The first byte of each report the bar received follows the post order: colour 0, stop 3,
    // colour 0, start 2.
    EXPECT_EQ(codes, (std::vector<int>{0, 3, 0, 2}));
    EXPECT_EQ(sim::state(path).colorBrightness, 50);
    // The colour string is compared against a brightness-0 colour and the brightness field is
    // checked on its own, so only the last colour's 50 is expected.
    EXPECT_EQ(worker->shown().toString(), DeviceColor("0f0", 0).toString());
    EXPECT_EQ(worker->shown().brightness, 50);
    EXPECT_EQ(worker->state(), State::Present);
}

TEST_F(BarWorkerTest, FailedExchangesInARowMarkTheBarSilentOnce)
{
    EXPECT_EQ(color(DeviceColor("f00", 255)), Outcome::Answered);
    // ReadFails leaves exchanges unanswered. Two failures follow, then the answered "00f" exchange
    // at the next fault change restarts the count.
    sim::setFault(path, sim::Fault::ReadFails);
    EXPECT_EQ(color(DeviceColor("0f0", 255)), Outcome::NoAnswer);
    color(DeviceColor("0f0", 255));
    sim::setFault(path, sim::Fault::None);
    color(DeviceColor("00f", 255));
    sim::setFault(path, sim::Fault::ReadFails);
    // This leaves the count one short of failuresToLeave. For example, if it were 3, the two
    // failures here keep the bar Present.
    for (unsigned i = 0; i + 1 < BarWorker::failuresToLeave; ++i)
        color(DeviceColor("fff", 255));
    EXPECT_EQ(worker->state(), State::Present) << "an answer in between starts the count again";
    EXPECT_EQ(worker->shown().toString(), DeviceColor("00f", 255).toString()) << "unanswered colours are not shown";

    // This failure reaches failuresToLeave, so the bar turns Silent and its handle is closed.
    EXPECT_EQ(color(DeviceColor("fff", 255)), Outcome::NoAnswer);
    EXPECT_EQ(worker->state(), State::Silent);
    EXPECT_EQ(sim::openHandles(path), 0) << "the handle is closed";

    // Once the bar has left, jobs come back Dropped without sending anything. A later unplugged()
    // adds no second left report, so only the one Silent entry is expected.
    const std::size_t reports = sim::received(path).size();
    EXPECT_EQ(color(DeviceColor("ff0", 255)), Outcome::Dropped);
    worker->unplugged();
    EXPECT_EQ(color(DeviceColor("ff0", 255)), Outcome::Dropped);
    EXPECT_EQ(sim::received(path).size(), reports) << "nothing reaches a gone bar";
    EXPECT_EQ(leftReports(), (std::vector<std::pair<std::string, State>>{{"DEADBEEF", State::Silent}}));
}

TEST_F(BarWorkerTest, AFailedWriteOrAnUnplugMarksTheBarUnplugged)
{
    // Unplugging before any job makes the first write fail, which reports WriteFailed and leaves
    // the state Unplugged rather than Silent.
    sim::unplug(path);
    EXPECT_EQ(color(DeviceColor("f00", 255)), Outcome::WriteFailed);
    EXPECT_EQ(worker->state(), State::Unplugged);
    EXPECT_EQ(color(DeviceColor("f00", 255)), Outcome::Dropped);
    EXPECT_EQ(leftReports(), (std::vector<std::pair<std::string, State>>{{"DEADBEEF", State::Unplugged}}));

    sim::plug(path, "DEADBEEF");
    // A second worker on the re-plugged bar tags its serial with " again", so its report can be
    // told from the fixture worker's.
    BarWorker other(hid_open_path(path.c_str()), "DEADBEEF", [this](const std::string& serial, State why) {
        std::lock_guard<std::mutex> lock(leftLock);
        left.emplace_back(serial + " again", why);
    });
    // unplugged() is called with no job to await, so the state is polled until it leaves Present
    // or ten seconds pass.
    other.unplugged();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (other.state() == State::Present && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(other.state(), State::Unplugged);
    EXPECT_EQ(sim::openHandles(path), 0);
    // back() is used because the fixture worker's Unplugged report comes first in `left`.
    EXPECT_EQ(leftReports().back(), std::make_pair(std::string("DEADBEEF again"), State::Unplugged));
}

TEST_F(BarWorkerTest, UnderDisableReadAWrittenColourIsShown)
{
    sim::setFault(path, sim::Fault::NeverAnswers);
    // With the bar never answering and DISABLE_READ set, each written colour counts as answered.
    // As many as failuresToLeave writes neither make the bar leave nor keep the colour from being
    // shown. Non-fatal checks in the loop let the flag be reset even if one fails.
    DISABLE_READ = true;
    for (unsigned i = 0; i < BarWorker::failuresToLeave; ++i)
        EXPECT_EQ(color(DeviceColor("123", 7)), Outcome::Answered);
    DISABLE_READ = false;
    EXPECT_EQ(worker->state(), State::Present);
    EXPECT_EQ(worker->shown().toString(), DeviceColor("123", 7).toString());
    EXPECT_EQ(worker->shown().brightness, 7);
}

TEST_F(BarWorkerTest, EndingDropsQueuedJobsAndClosesTheHandle)
{
    // NeverAnswers keeps the first exchange waiting, so the other four jobs stay queued.
    sim::setFault(path, sim::Fault::NeverAnswers);
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i)
        worker->setColor(DeviceColor("f00", 255), [&](Outcome) { ++done; });
    // Destroying the worker must still complete all five callbacks, queued or not, before reset
    // returns.
    worker.reset();
    EXPECT_EQ(done, 5);
    EXPECT_LE(sim::received(path).size(), 1u) << "at most the exchange under way when the end came";
    EXPECT_EQ(sim::openHandles(path), 0);
}

}  // namespace
