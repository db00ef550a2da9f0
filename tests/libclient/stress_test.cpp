#include "libclient/animation.h"
#include "libclient/widgets.h"
#include "recording_client.h"

#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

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

TEST(StressTest, LastStoredColourIsLastSentUnderConcurrentWriters) {
    RecordingClient client(serials(6));
    client.latency = std::chrono::microseconds(100);
    Group g(client, client.devices());
    Digit digit(g, 0, 0, false, false, false);   // devices 0-4, LEDs 0-4
    Unary right(g, 0, 5, 5, 7);                  // every device, LEDs 5-7
    Unary corner(g, 5, 5, 0, 4);                 // device 5, LEDs 0-4
    Combiner* widgets[] = {&digit, &right, &corner};
    std::vector<std::string> order = serials(6);

    // Every round ends with all writers stopped and checks the result, so a stale send has many chances to show.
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

        // Let every position be written again under the final order before the writers stop.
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

        auto last = client.last();
        auto colors = g.colorList();
        ASSERT_EQ(g.deviceList(), order);
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(last[order[i]].toString(), colors[i].toString()) << "position " << i;
        client.clear();
    }
}

}  // namespace
