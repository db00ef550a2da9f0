// The registry, ServerClient and applyAll in process, on simulated bars driven through their fault API.
// hid_write, hid_read_timeout and hid_close are wrapped here to see closes and overlapping exchanges.
#include "glint-hidsim.h"
#include "server/device_commands.h"
#include "server/exchange_batch.h"
#include "server/registry.h"

#include <glint/glint-lib.h>
#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

namespace sim = glint::sim;
namespace server = glint::server;
using Bytes = std::array<uint8_t, 32>;

// Guards the bookkeeping shared by the three wrappers and SetUp; the wrappers can be entered from
// several threads at once, as the overlap test's four threads show.
std::mutex seenLock;
std::vector<hid_device*> closed;          // guarded by seenLock
// A write sets the flag and a read that returns data or an error clears it, so a second write
// while it is still set means two exchanges with one bar interleaved.
std::map<hid_device*, bool> inExchange;   // guarded by seenLock: a report written, its reply not yet read
// Only incremented under seenLock, but atomic so that SetUp can reset it and the test can compare
// it without taking the lock.
std::atomic<int> overlaps{0};

template <class F>
F next(const char* name)
{
    // RTLD_NEXT finds the next definition of the symbol after this object, so each wrapper
    // forwards to the hidapi function it hides instead of calling itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

// Defined with C linkage in the test binary, so calls to hid_write made by the registry land here
// first.
int hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    // Resolved once, on the first call; the static's initialisation is thread-safe, so concurrent
    // first calls resolve it only once.
    static const auto real = next<int (*)(hid_device*, const unsigned char*, size_t)>("hid_write");
    {
        std::lock_guard<std::mutex> lock(seenLock);
        // operator[] adds a false entry for a handle seen for the first time, so a bar's first
        // write never counts as an overlap.
        if (inExchange[dev])
            ++overlaps;
        inExchange[dev] = true;
    }
    // Gives another writer of the same bar its chance to come in between, should it not wait.
    std::this_thread::yield();
    return real(dev, data, length);
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    static const auto real = next<int (*)(hid_device*, unsigned char*, size_t, int)>("hid_read_timeout");
    const int got = real(dev, data, length, milliseconds);
    // A return of 0 is a timeout with nothing read, so the exchange is still open and the flag
    // stays set; data (positive) or an error (negative) ends it.
    if (got != 0) {
        std::lock_guard<std::mutex> lock(seenLock);
        inExchange[dev] = false;
    }
    return got;
}

void hid_close(hid_device* dev)
{
    static const auto real = next<void (*)(hid_device*)>("hid_close");
    {
        std::lock_guard<std::mutex> lock(seenLock);
        closed.push_back(dev);
        // Erased so that a later handle allocated at the same address does not start out looking
        // mid-exchange.
        inExchange.erase(dev);
    }
    // The handle is recorded before the real close frees it, while the pointer is still that
    // bar's.
    real(dev);
}

}  // extern "C"

namespace {

// Builds the 32-byte report a bar receives for a colour: byte 0 stays 0 as the report code, the 24
// colour bytes fill bytes 1 to 24, the brightness goes in byte 25 and the rest stay zero.
Bytes colorReport(const glint::DeviceColor& color, uint8_t brightness)
{
    Bytes r{};
    std::memcpy(r.data() + 1, color.colors, 24);
    r[25] = brightness;
    return r;
}

// Registers the bars `bars` (GLINT_SIM_BARS form) in `registry`, then returns it.
server::Registry& registered(server::Registry& registry, const std::string& bars)
{
    // The simulator is reset first, so that the refresh registers exactly these bars and none left
    // over from an earlier test.
    sim::reset(bars);
    registry.refreshDevices();
    return registry;
}

/// The bars of a registry, a client of them and the group of their serials in path order.
struct Row {
    // client is declared before group, so it is built first, with the bars already registered, and
    // the group is then made from its device list.
    Row(server::Registry& registry, const std::string& bars)
        : client(registered(registry, bars)), group(client, client.devices())
    {
    }
    server::ServerClient client;
    glint::Group group;
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The wrapper globals outlive each test, so they are cleared here, under the same lock the
        // wrappers take.
        std::lock_guard<std::mutex> lock(seenLock);
        closed.clear();
        inExchange.clear();
        overlaps = 0;
    }
    void TearDown() override
    {
        // The registry's handles are closed before the simulator is emptied for the next test.
        registry.closeAll();
        sim::reset("");
    }

    /// The registry as path to serial and whether the bar is present.
    std::map<std::string, std::string> serials() const
    {
        std::map<std::string, std::string> result;
        for (const auto& [path, bar] : *registry.table())
            result[path] = bar.serial + (bar.worker->state() == server::BarWorker::State::Present ? "" : " gone");
        return result;
    }

    /// What refreshDevices wrote to the error stream.
    std::string refresh()
    {
        testing::internal::CaptureStderr();
        registry.refreshDevices();
        return testing::internal::GetCapturedStderr();
    }

    /// What a rescan wrote to the error stream.
    std::string rescan(glint::Group& group)
    {
        testing::internal::CaptureStderr();
        registry.rescan(group);
        return testing::internal::GetCapturedStderr();
    }

    /// Runs applyAll over `words` with the job `job` and returns what it reported: its diagnostics, then the
    /// faults of the exchanges.
    std::string applyAll(const glint::Group& group, const std::string& words,
                         void (server::BarWorker::*job)(server::BarWorker::Done))
    {
        // applyAll writes its diagnostics to the stream and returns the exchange faults;
        // concatenating them in that order makes one string per call to compare.
        std::stringstream in(words);
        std::ostringstream diagnostics;
        const std::string faults = server::applyAll(
            registry, group, in, [job](server::BarWorker& bar, server::BarWorker::Done done) { (bar.*job)(done); },
            diagnostics);
        return diagnostics.str() + faults;
    }

    server::Registry registry;
};

const unsigned char red[] = {255, 0, 0};
const unsigned char green[] = {0, 255, 0};

TEST_F(Registry, ARescanMarksTheGoneAndOpensTheNewAndTheReturning)
{
    sim::reset("p-c=0000000C,p-a=0000000A,p-b=0000000B");
    EXPECT_EQ(refresh(), "");
    EXPECT_EQ(server::listDevices(), (std::vector<std::string>{"p-c", "p-a", "p-b"}));
    server::ServerClient client(registry);
    EXPECT_EQ(client.devices(), (std::vector<std::string>{"0000000A", "0000000B", "0000000C"}));
    glint::Group group(client, client.devices());
    group.writeLeds(1, 0, 1, red);
    for (const char* path : {"p-a", "p-b", "p-c"})
        sim::clearReceived(path);

    sim::unplug("p-b");
    sim::plug("p-0", "0000000D");
    // The gone bar keeps its position 1 and the new one is appended after the three known ones, at
    // position 3.
    EXPECT_EQ(rescan(group), "bar 0000000B left\nbar 0000000D arrived at position 3\n");
    EXPECT_EQ(serials(), (std::map<std::string, std::string>{
                             {"p-0", "0000000D"}, {"p-a", "0000000A"}, {"p-b", "0000000B gone"}, {"p-c", "0000000C"}}));
    EXPECT_EQ(group.deviceList(), (std::vector<std::string>{"0000000A", "0000000B", "0000000C", "0000000D"}));
    EXPECT_EQ(closed.size(), 1u) << "the gone bar's handle is closed";
    for (const char* kept : {"p-a", "p-c"}) {
        EXPECT_TRUE(sim::received(kept).empty()) << kept << " was asked again";
        EXPECT_EQ(sim::openHandles(kept), 1) << kept;
    }
    const auto asked = sim::received("p-0");
    ASSERT_EQ(asked.size(), 2u);
    // Report code 10 is the serial request.
    EXPECT_EQ(asked[0][0], 10) << "the new bar is asked for its serial";
    // A fresh position has a default DeviceColor, sent at brightness 255.
    EXPECT_EQ(asked[1], colorReport(glint::DeviceColor(), 255)) << "then shown its position's colour";

    group.writeLeds(1, 0, 1, green);  // stored; the bar is gone, so nothing is sent
    EXPECT_EQ(rescan(group), "") << "nothing changed";
    sim::plug("p-b", "0000000B");
    EXPECT_EQ(rescan(group), "bar 0000000B back\n");
    EXPECT_EQ(serials().at("p-b"), "0000000B");
    // The second colour byte is 255, the green written while the bar was gone.
    EXPECT_EQ(sim::state("p-b").colors[1], 255) << "shown its position's stored colour at once";
    EXPECT_EQ(client.shown("0000000B").color.toString(), group.colorList()[1].toString());
    EXPECT_EQ(group.size(), 4u) << "a bar that comes back keeps its position";
}

TEST_F(Registry, FaultyBarsAreReportedOnceOrRegisteredWithoutASerial)
{
    sim::reset("p-a=0000000A,p-b=0000000B,p-c=0000000C,p-d=0000000D");
    sim::setFault("p-a", sim::Fault::OpenFails);
    sim::setFault("p-b", sim::Fault::ReadFails);
    sim::setFault("p-c", sim::Fault::NeverAnswers);
    // Only the bar that cannot be opened is reported; one whose serial read fails or goes
    // unanswered is registered as 00000000.
    EXPECT_EQ(refresh(), "Could not open p-a\n");
    EXPECT_EQ(serials(), (std::map<std::string, std::string>{{"p-b", "00000000"}, {"p-c", "00000000"},
                                                             {"p-d", "0000000D"}}));
    server::ServerClient client(registry);
    glint::Group group(client, client.devices());
    // Tried again at every rescan, reported once until it opens.
    EXPECT_EQ(rescan(group), "");
    sim::setFault("p-a", sim::Fault::None);
    // The three opened bars hold positions 0 to 2, so the late bar gets position 3.
    EXPECT_EQ(rescan(group), "bar 0000000A arrived at position 3\n");
    EXPECT_EQ(serials().at("p-a"), "0000000A");
    // The failed open gave no handle to close, and the faulty bars keep theirs.
    EXPECT_TRUE(closed.empty());
}

TEST_F(Registry, ASilentBarIsTriedAgainQuietlyUntilItAnswers)
{
    Row row(registry, "p-a=0000000A");
    server::ServerClient& client = row.client;
    glint::Group& group = row.group;
    sim::setFault("p-a", sim::Fault::ReadFails);
    testing::internal::CaptureStderr();
    // Exactly failuresToLeave failed exchanges make the bar leave, reported once.
    for (unsigned i = 0; i < server::BarWorker::failuresToLeave; ++i)
        group.writeLeds(0, 0, 1, red);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bar 0000000A left\n");
    EXPECT_EQ(serials().at("p-a"), "0000000A gone");
    const std::size_t sent = sim::received("p-a").size();
    group.writeLeds(0, 0, 1, green);
    EXPECT_EQ(sim::received("p-a").size(), sent) << "frames for a gone bar cost nothing";

    // The first retry is not due until firstRetry has passed, so this rescan does not try the bar.
    EXPECT_EQ(rescan(group), "");
    std::this_thread::sleep_for(server::Registry::firstRetry);
    EXPECT_EQ(rescan(group), "") << "a failed try is quiet";
    EXPECT_EQ(sim::received("p-a").size(), sent + 1) << "one colour report per try";
    sim::setFault("p-a", sim::Fault::None);
    // After a failed try the wait doubles to 2 × firstRetry, so even a now-healthy bar is not
    // tried yet.
    EXPECT_EQ(rescan(group), "") << "the next try waits twice as long";
    std::this_thread::sleep_for(2 * server::Registry::firstRetry);
    EXPECT_EQ(rescan(group), "bar 0000000A back\n");
    EXPECT_EQ(sim::state("p-a").colors[1], 255) << "shown its position's colour";
    EXPECT_TRUE(client.shown("0000000A").present);
}

TEST_F(Registry, ServerClientSendsFullBrightnessToTheFirstBarWithTheSerial)
{
    sim::reset("p-b=00000001,p-c=00000001,p-a=00000002");
    registry.refreshDevices();
    server::ServerClient client(registry);
    const std::vector<std::string>& list = client.devices();
    // Serials are listed in sorted order, and the two 00000001 bars follow it in path order, p-b
    // before p-c.
    EXPECT_EQ(list, (std::vector<std::string>{"00000002", "00000001", "00000001"}));
    // devices() returns a reference to the same list each time, not a new copy.
    EXPECT_EQ(&client.devices(), &list);
    for (const char* path : {"p-a", "p-b", "p-c"})
        sim::clearReceived(path);

    const glint::DeviceColor color("0123456789abcdeffedcba9876543210a1b2c3d4e5f60718", 10);
    // The colour was built with brightness 10, but the report carries 255.
    client.setColor("00000001", color);
    EXPECT_EQ(sim::received("p-b"), std::vector<Bytes>{colorReport(color, 255)});
    EXPECT_EQ(sim::state("p-b").colorBrightness, 255);
    EXPECT_TRUE(sim::received("p-c").empty());

    for (const char* unknown : {"DEADBEEF", "", "1"}) {
        try {
            client.setColor(unknown, color);
            ADD_FAILURE() << "no error for " << unknown;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No such device");
        }
    }
    for (const char* path : {"p-a", "p-c"})
        EXPECT_TRUE(sim::received(path).empty()) << path;
    EXPECT_EQ(sim::received("p-b").size(), 1u);

    // Device words reach the first bar of a repeated serial too, by serial or by position.
    glint::Group group(client, client.devices());
    // Words 00000001 and 2 both resolve to serial 00000001 and so to p-b, 0 resolves to p-a, and 3
    // and -1 are unknown positions, reported without line feeds.
    EXPECT_EQ(applyAll(group, "00000001 2 0 3 -1", &server::BarWorker::stop), "Device not found: 3Device not found: -1");
    EXPECT_EQ(sim::received("p-b").size(), 3u);
    EXPECT_EQ(sim::received("p-a").size(), 1u);
    EXPECT_TRUE(sim::received("p-c").empty());
}

TEST_F(Registry, TheFaultsOfACommandsExchangesNameTheirBarsInTheOrderGiven)
{
    Row row(registry, "p-0=0000F000,p-1=0000F001,p-2=0000F002");
    server::ServerClient& client = row.client;
    glint::Group& group = row.group;
    sim::setFault("p-1", sim::Fault::WriteFails);
    sim::setFault("p-2", sim::Fault::ReadFails);

    // Without a batch applyAll waits and returns them, in the order of the words, however the bars finish.
    EXPECT_EQ(applyAll(group, "0000F002 0000F000 1 9", &server::BarWorker::stop),
              "Device not found: 9bar 0000F002 did not answer\nbar 0000F001 is gone: the write failed\n");
    EXPECT_EQ(applyAll(group, "0000F000 0", &server::BarWorker::start), "");
    EXPECT_EQ(applyAll(group, "0000F001", &server::BarWorker::start), "bar 0000F001 is gone\n")
        << "a job for a gone bar is dropped, and that is a fault too";

    // With a batch installed the batch learns them, from device jobs and frames alike.
    std::promise<std::string> faults;
    {
        server::ExchangeBatch batch;
        // Position 2 is p-2, whose read still fails.
        EXPECT_EQ(applyAll(group, "2", &server::BarWorker::start), "");
        const glint::DeviceColor color("f00", 255);
        client.setFrame({{"0000F000", color}, {"0000F001", color}}, [] {});
        // The promise is fulfilled once the batch has the faults of its exchanges, here not before
        // the batch goes out of scope.
        batch.whenDone([&](std::string text) { faults.set_value(std::move(text)); });
    }
    auto told = faults.get_future();
    ASSERT_EQ(told.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Faults of a device job and of a frame arrive through one batch: F002's failed read and the
    // frame dropped for the gone F001.
    EXPECT_EQ(told.get(), "bar 0000F002 did not answer\nbar 0000F001 is gone\n");
}

TEST_F(Registry, ExchangesWithOneBarNeverOverlap)
{
    // Without reads no reply clears the flag, so every second write to a bar would count as an
    // overlap.
    if (DISABLE_READ)
        GTEST_SKIP() << "frames are not acknowledged under DISABLE_READ";
    Row row(registry, "p-0=0000D000,p-1=0000D001");
    server::ServerClient& client = row.client;
    glint::Group& group = row.group;
    for (const char* path : {"p-0", "p-1"})
        sim::clearReceived(path);

    constexpr int frames = 300;
    const glint::DeviceColor color("123", 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < frames; ++i)
                client.setColor("0000D000", color);
        });
    threads.emplace_back([&] {
        for (int i = 0; i < frames / 2; ++i)
            applyAll(group, "0 0000D001", &server::BarWorker::stop);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < frames / 2; ++i)
            applyAll(group, "0000D000 1", &server::BarWorker::start);
    });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(overlaps, 0);
    // p-0 gets 300 colours from each of the two setColor threads and 150 stops plus 150 starts:
    // 600 + 300 = 900 reports.
    EXPECT_EQ(sim::received("p-0").size(), 2u * frames + frames);
    // p-1 only gets the stops and starts: 150 + 150 = 300.
    EXPECT_EQ(sim::received("p-1").size(), 1u * frames);
}

}  // namespace
