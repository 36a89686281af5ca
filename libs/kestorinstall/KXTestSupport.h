#pragma once
// Test support for the installation library: the in-process device fixture.

#include "platform/device/DeviceTestSupport.h"

namespace kestor::testing {

class InstallationLibraryTest : public platform::device::testing::InProcessDeviceTest {};

}  // namespace kestor::testing
