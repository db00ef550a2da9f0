/*
 * Exercises Group, which keeps one stored DeviceColor per device position and pushes colours to a
 * Client. RecordingClient records each serial and colour it is sent, and it can be made to fail
 * for one serial. The tests cover the initial all-black state and the masked setColor, which has
 * one mask byte per device and one bit per LED. They also cover its debug line, writeLeds, and
 * setDevices, which reorders serials while the colours stay with their positions.
 */
#include "recording_client.h"

#include "libclient/debug.h"

#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <cstring>

using glint::DeviceColor;
using glint::Group;
using glint::Mask;
using glint::test::RecordingClient;
using glint::test::serials;

namespace {

// Zeroes the whole mask, then copies the given bytes starting at the first device. Devices past
// the end of the list keep 0 and so are not selected. The list must fit in the mask array.
Mask maskOf(std::initializer_list<uint8_t> bytes) {
    Mask m;
    std::memset(m.mask, 0, sizeof m.mask);
    std::copy(bytes.begin(), bytes.end(), m.mask);
    return m;
}

TEST(GroupTest, StartsBlackAndSendsNothing) {
    RecordingClient client(serials(3));
    Group g(client, client.devices());
    EXPECT_EQ(g.size(), 3u);
    EXPECT_EQ(g.deviceList(), serials(3));
    for (const auto& c : g.colorList()) {
        // Eight LEDs of six hex digits each make 48 characters per device.
        EXPECT_EQ(c.toString(), std::string(48, '0'));
        EXPECT_EQ(c.brightness, 255);
    }
    EXPECT_TRUE(client.sent().empty());
}

TEST(GroupTest, MaskedUpdateSendsSelectedDevicesWithStoredState) {
    RecordingClient client(serials(3));
    Group g(client, client.devices());
    // Every LED of every device set to 11 first, so kept LEDs are visible.
    g.setColor({DeviceColor("11", 255), DeviceColor("11", 255), DeviceColor("11", 255)},
               maskOf({0xff, 0xff, 0xff}));
    client.clear();

    std::vector<DeviceColor> data = {DeviceColor("ff8000", 3), DeviceColor("ff", 3), DeviceColor("ee", 3)};
    // Bit i of device d's byte selects LED i. Here 0x01 picks LED 0 of d0, 0x00 skips d1, and 0x82
    // picks LEDs 1 and 7 of d2, so only d0 and d2 are sent.
    g.setColor(data, maskOf({0x01, 0x00, 0x82}));

    auto sent = client.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "d0");
    EXPECT_EQ(sent[0].second.toString(), "ff8000" + std::string("111111") + std::string(36, '1'));
    EXPECT_EQ(sent[0].second.brightness, 255) << "the group's brightness is sent, not the data's";
    EXPECT_EQ(sent[1].first, "d2");
    // LED 0 keeps 11, LED 1 takes ee, LEDs 2-6 (30 characters) keep 11, and LED 7 takes ee.
    EXPECT_EQ(sent[1].second.toString(), "111111eeeeee" + std::string(30, '1') + "eeeeee");

    auto stored = g.colorList();
    EXPECT_EQ(stored[0].toString(), sent[0].second.toString());
    // d1 was not selected, so it keeps its earlier colour and was not sent.
    EXPECT_EQ(stored[1].toString(), std::string(48, '1'));
    EXPECT_EQ(stored[2].toString(), sent[1].second.toString());

    client.clear();
    // An all-zero mask stores and sends nothing.
    g.setColor(data, maskOf({}));
    EXPECT_TRUE(client.sent().empty());
    EXPECT_EQ(g.colorList()[0].toString(), stored[0].toString());
}

TEST(GroupTest, MaskedUpdateWritesDebugLine) {
    RecordingClient client(serials(2));
    Group g(client, client.devices());
    bool saved = glint::debugOn;
    glint::debugOn = true;
    testing::internal::CaptureStderr();
    g.setColor({DeviceColor(), DeviceColor()}, maskOf({}));
    std::string err = testing::internal::GetCapturedStderr();
    // Restored before checking, so later tests run with the setting they had.
    glint::debugOn = saved;
    EXPECT_EQ(err, "Group::set 2\n");
}

TEST(GroupTest, MaskedUpdateIgnoresEntriesBeyondTheGroup) {
    RecordingClient client(serials(1));
    Group g(client, client.devices());
    g.setColor({DeviceColor("1", 255), DeviceColor("2", 255)}, maskOf({0xff, 0xff}));
    EXPECT_EQ(client.sentSerials(), std::vector<std::string>{"d0"});
}

// Every colour of the update is stored, so every device that can take it gets it; the error comes after.
TEST(GroupTest, ClientErrorIsRaisedAfterTheOtherDevicesAreSent) {
    RecordingClient client(serials(3));
    Group g(client, client.devices());
    // A send to d1 throws. The failed send is not recorded, which is why d1 is missing from the
    // expected serials.
    client.failOn = "d1";
    std::vector<DeviceColor> data(3, DeviceColor("ff", 255));
    EXPECT_THROW(g.setColor(data, maskOf({1, 1, 1})), std::runtime_error);
    EXPECT_EQ(client.sentSerials(), (std::vector<std::string>{"d0", "d2"}));
    EXPECT_EQ(client.last()["d2"].toString(), g.colorList()[2].toString());
}

TEST(GroupTest, WriteLedsStoresAndSendsWholeDevice) {
    RecordingClient client(serials(2));
    Group g(client, client.devices());
    const unsigned char rgb[] = {1, 2, 3, 4, 5, 6};
    // Device 1, first LED 6, two LEDs: bytes 01 02 03 go to LED 6 and 04 05 06 to LED 7. The whole
    // device is sent, with LEDs 0-5 still black.
    g.writeLeds(1, 6, 2, rgb);
    auto sent = client.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "d1");
    EXPECT_EQ(sent[0].second.toString(), std::string(36, '0') + "010203040506");
    EXPECT_EQ(g.colorList()[1].toString(), sent[0].second.toString());

    // Device 2 is outside a two-device group, and LEDs 7 and 8 run past the eighth LED. Both calls
    // throw before anything is sent.
    EXPECT_THROW(g.writeLeds(2, 0, 1, rgb), std::out_of_range);
    EXPECT_THROW(g.writeLeds(0, 7, 2, rgb), std::out_of_range);
    EXPECT_EQ(client.sent().size(), 1u);
}

TEST(GroupTest, SetDevicesKeepsColoursByPositionAndRefusesOtherLengths) {
    RecordingClient client(serials(2));
    Group g(client, client.devices());
    const unsigned char rgb[] = {9, 9, 9};
    g.writeLeds(0, 0, 1, rgb);

    // A list of another length is refused and leaves the serials as they were.
    EXPECT_FALSE(g.setDevices({"d0"}));
    EXPECT_FALSE(g.setDevices({}));
    EXPECT_EQ(g.deviceList(), serials(2));

    EXPECT_TRUE(g.setDevices({"d1", "d0"}));
    EXPECT_EQ(g.deviceList(), (std::vector<std::string>{"d1", "d0"}));
    EXPECT_EQ(g.colorList()[0].toString(), "090909" + std::string(42, '0'));

    client.clear();
    // Writes LED 1 of position 0. The device sent keeps position 0's stored LED 0 of 09.
    g.writeLeds(0, 1, 1, rgb);
    auto sent = client.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "d1") << "position 0 now belongs to d1";
    EXPECT_EQ(sent[0].second.toString(), "090909090909" + std::string(36, '0'));
}

}  // namespace
