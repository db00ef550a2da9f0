// The device library run with DISABLE_READ in its environment (set by the test's properties).
#include "bar_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const unsigned char red[24] = {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0,
                               0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0};

class Bar : public glint::test::OpenBar {
protected:
    // Whether a report is waiting on the handle; takes it.
    bool pendingReport(int waitMs)
    {
        std::array<unsigned char, 32> buffer{};
        return hid_read_timeout(handle, buffer.data(), buffer.size(), waitMs) > 0;
    }
};

TEST(LibraryState, DisableReadIsSetByItsPresence)
{
    ASSERT_NE(std::getenv("DISABLE_READ"), nullptr);
    EXPECT_TRUE(DISABLE_READ);
}

TEST_F(Bar, ColourStartAndStopLeaveTheirAcknowledgementUnread)
{
    struct Case {
        const char* what;
        std::function<void(hid_device*)> call;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"setColor", [](hid_device* h) { setColor(h, red, 100); }, false},
        {"start", start, false},
        {"stop", stop, false},
        {"setBrightness", [](hid_device* h) { setBrightness(h, 50); }, true},
        {"setActiveSlots", [](hid_device* h) { setActiveSlots(h, 5); }, true},
        {"setName", [](hid_device* h) { setName(h, "Desk"); }, true},
    };
    for (const auto& c : cases) {
        c.call(handle);
        // An unread acknowledgement is found within the whole bound; a consumed one leaves nothing.
        if (c.waits)
            EXPECT_FALSE(pendingReport(100)) << c.what;
        else
            EXPECT_TRUE(pendingReport(static_cast<int>(GLINT_REPLY_TIMEOUT_MS))) << c.what;
    }
}

TEST_F(Bar, AcknowledgedCommandAfterAFrameWaitsForItsOwnAcknowledgement)
{
    setColor(handle, red, 100);
    start(handle);
    setBrightness(handle, 50);
    EXPECT_FALSE(pendingReport(100)) << "the frame's acknowledgements are dropped, the command's own one is read";
    EXPECT_EQ(getBrightness(handle), 50);

    // A bar that stops answering after a frame: its leftover acknowledgement must not pass for the
    // command's, which would report a write the bar never acknowledged.
    setColor(handle, red, 100);
    glint::sim::setFault(glint::test::barPath, glint::sim::Fault::NeverAnswers);
    const auto before = std::chrono::steady_clock::now();
    setActiveSlots(handle, 5);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(GLINT_REPLY_TIMEOUT_MS));
}

TEST_F(Bar, QueryAfterUnreadAcknowledgementsGetsItsOwnReply)
{
    for (int i = 0; i < 3; ++i)
        setColor(handle, red, 100);
    start(handle);
    char* color = getColor(handle);
    EXPECT_STREQ(color, "FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000");
    std::free(color);
}

}  // namespace
