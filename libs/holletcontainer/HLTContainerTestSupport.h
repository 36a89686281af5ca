#pragma once
// Test support for the container library: the in-process device fixture, with the library's
// log captured.

#include "common/log/Capture.h"
#include "platform/device/DeviceTestSupport.h"

namespace hollet::testing {

class ContainerLibraryTest : public platform::device::testing::InProcessDeviceTest {
protected:
    common::log::Capture capture_;
};

}  // namespace hollet::testing
