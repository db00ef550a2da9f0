// One simulated bar opened through the device library's HID layer, fresh for every test.
#pragma once

#include <glint/glint-lib.h>

#include "glint-hidsim.h"

#include <gtest/gtest.h>

#include <string>

namespace glint::test {

/// Path of the one simulated bar the fixture opens.
inline const std::string barPath = "bar-0";

/// Resets the simulator to one bar at `barPath`, opens it in SetUp and closes it in TearDown.
class OpenBar : public testing::Test {
protected:
    void SetUp() override
    {
        glint::sim::reset(barPath + "=DEADBEEF");
        ASSERT_EQ(hid_init(), 0);
        handle = hid_open_path(barPath.c_str());
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override
    {
        if (handle != nullptr)
            hid_close(handle);
    }

    hid_device* handle = nullptr;
};

}  // namespace glint::test
