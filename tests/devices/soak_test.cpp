// The bar table changing under animations and commands: bars unplugged and plugged in through the
// simulator while a widget animates, a rescanner runs and commands are handled, for TSan to watch.
#include "glint-hidsim.h"
#include "server/registry.h"
#include "server/request_handler.h"
#include "server/rescanner.h"

#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>
#include <thread>

namespace {

namespace sim = glint::sim;
namespace server = glint::server;

// Runs animation ticks, the rescanner and commands concurrently for three seconds while bars leave
// and return, so that a thread sanitizer can watch the shared bar table.
TEST(Soak, BarsComeAndGoUnderAnimationsAndCommands)
{
    sim::reset("s0=000000A0,s1=000000A1,s2=000000A2,s3=000000A3,s4=000000A4,s5=000000A5");
    ASSERT_EQ(hid_init(), 0);
    // The join and leave messages are captured so they stay out of the test output; they are
    // thrown away at the end.
    testing::internal::CaptureStderr();
    {
        server::Registry registry;
        registry.refreshDevices();
        server::ServerClient client(registry);
        glint::Group group(client, client.devices());
        server::Widgets widgets;
        boost::asio::io_context io;
        // Rescans every 5 ms on its own schedule, racing the rounds below.
        server::Rescanner rescanner(registry, group, std::chrono::milliseconds(5));
        server::RequestHandler handler(io, registry, client, &rescanner, group, widgets);
        handler.run("wcreate d Digit 0 0 0 0 0");
        handler.run("wanim d Wave 500 ");

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Round-robin over the six bars, so each of them leaves and returns many times.
        for (unsigned round = 0; std::chrono::steady_clock::now() < end; ++round) {
            const std::string path = "s" + std::to_string(round % 6);
            const std::string serial = "000000A" + std::to_string(round % 6);
            sim::unplug(path);
            // Commands aimed at a bar that is unplugged but may not yet be marked gone.
            handler.run("color f00 255 " + serial);
            handler.run("wset d " + std::to_string(round % 10));
            EXPECT_EQ(handler.run("shown").reply.empty(), false);
            sim::plug(path, serial);
            if (round % 5 == 0)
                sim::plug("n" + std::to_string(round), "0000B" + std::to_string(100 + round % 900));
            handler.run(round % 2 ? "rescan" : "devices");
            handler.run("dump");
        }
        handler.run("wstop d");
        // Any new bar appended raises the size above the six original ones.
        EXPECT_GT(group.size(), 6u) << "new bars were appended";
        // The widgets are cleared while the handler, group and registry are all still alive.
        widgets.clear();
    }
    testing::internal::GetCapturedStderr();
    // Left empty so that later tests start with no simulated bars.
    sim::reset("");
}

}  // namespace
