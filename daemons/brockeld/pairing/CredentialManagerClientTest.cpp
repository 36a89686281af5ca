#include "daemons/brockeld/pairing/CredentialManagerClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/device/DeviceTestSupport.h"
#include "platform/device/SimulatedDrivers.h"
#include "platform/dispatch/Semaphore.h"

namespace brockeld {
namespace {

namespace cm = platform::device::credential_manager;

// Records what reaches the driver and answers as told.
struct RecordingTransport {
    int calls = 0;
    std::uint8_t command = 0, parameter = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> answer;
    int result = 0;

    static int carry(void* context, std::uint8_t command, std::uint8_t parameter, const std::uint8_t* input,
                     std::size_t input_length, std::uint8_t* output, std::size_t* output_length) {
        auto& self = *static_cast<RecordingTransport*>(context);
        ++self.calls;
        self.command = command;
        self.parameter = parameter;
        self.input.assign(input, input + input_length);
        std::copy(self.answer.begin(), self.answer.end(), output);
        *output_length = self.answer.size();
        return self.result;
    }
};

TEST(CredentialManagerClientTest, DataAndLengthMustAgreeBeforeTheDriverIsCalled) {
    const std::vector<std::uint8_t> data(300, 7);
    struct Case {
        const char* what;
        const std::uint8_t* data;
        std::size_t length;
        int result;
    };
    const Case cases[] = {
        {"no data", nullptr, 0, kGRNSuccess},
        {"one byte", data.data(), 1, kGRNSuccess},
        {"256 bytes", data.data(), 256, kGRNSuccess},
        {"257 bytes", data.data(), 257, kGRNBadArgument},
        {"data with a length of 0", data.data(), 0, kGRNBadArgument},
        {"a length without data", nullptr, 4, kGRNBadArgument},
    };
    for (const Case& c : cases) {
        RecordingTransport transport;
        EXPECT_EQ(LibCall_GRNKernelControl_Block(RecordingTransport::carry, &transport, 9, c.data, c.length, {}), c.result)
            << c.what;
        EXPECT_EQ(transport.calls, c.result == kGRNSuccess ? 1 : 0) << c.what;
    }
    EXPECT_EQ(LibCall_GRNKernelControl_Block(nullptr, nullptr, 1, nullptr, 0, {}), kGRNBadArgument);
}

TEST(CredentialManagerClientTest, KernelControlCarriesTheCodeThenTheDataAndHandsBackTheOutput) {
    RecordingTransport transport;
    transport.answer = {1, 2, 3};
    const std::uint8_t data[] = {0xaa, 0xbb};
    std::vector<std::uint8_t> replied;
    int replies = 0;
    ASSERT_EQ(LibCall_GRNKernelControl_Block(RecordingTransport::carry, &transport, 0x01020304, data, 2,
                                             [&](const std::uint8_t* output, std::size_t length) {
                                                 ++replies;
                                                 if (output) replied.assign(output, output + length);
                                             }),
              kGRNSuccess);
    EXPECT_EQ(transport.command, 26);
    EXPECT_EQ(transport.parameter, 0);
    EXPECT_EQ(transport.input, (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01, 0xaa, 0xbb}));
    EXPECT_EQ(replied, (std::vector<std::uint8_t>{1, 2, 3}));

    // Nothing written, or a failed call: the reply routine gets no output.
    for (int result : {0, -7}) {
        transport.answer.clear();
        transport.result = result;
        const std::uint8_t* seen = data;
        std::size_t seenLength = 99;
        EXPECT_EQ(LibCall_GRNKernelControl_Block(RecordingTransport::carry, &transport, 1, nullptr, 0,
                                                 [&](const std::uint8_t* output, std::size_t length) {
                                                     seen = output;
                                                     seenLength = length;
                                                 }),
                  result);
        EXPECT_EQ(seen, nullptr);
        EXPECT_EQ(seenLength, 0u);
    }
    EXPECT_EQ(buildCommand(nullptr, 26, 0), kGRNNoHeader);
}

class CredentialManagerDriverTest : public platform::device::testing::InProcessDeviceTest {
protected:
    std::optional<std::string> driverPath() {
        auto services = device_->matchServices(platform::device::ServiceMatch::byClass(std::string(cm::kServiceClass)));
        if (!services || services->empty()) return std::nullopt;
        return *services->front().stringAt("Path");
    }
    std::int64_t notices() {
        auto services = device_->matchServices(platform::device::ServiceMatch::byClass(std::string(cm::kServiceClass)));
        const auto* properties = services->front().dictionaryAt("Properties");
        auto it = properties->find(cm::kTrustedDeviceNoticesProperty);
        return it == properties->end() ? 0 : *it->second.asInt64();
    }
};

TEST_F(CredentialManagerDriverTest, TheNoticeReachesTheDriverOverOneKeptConnection) {
    grn_driver_connection connection(*device_, std::chrono::milliseconds(5000));
    for (int expected = 1; expected <= 2; ++expected) {
        EXPECT_EQ(LibCall_GRNKernelControl_Block(ioKitTransport, &connection, kGRNTrustedDeviceAttached, nullptr, 0, {}),
                  kGRNSuccess);
        EXPECT_EQ(notices(), expected);
    }
    EXPECT_EQ(grn_command_bytes_held(), 0u) << "every command buffer is freed";

    // The driver's own refusal comes back as it is.
    EXPECT_EQ(LibCall_GRNKernelControl_Block(ioKitTransport, &connection, 2, nullptr, 0, {}),
              platform::device::kDriverUnsupported);
    // The kept connection outlives the service: the driver's answer, not a reopen.
    ASSERT_TRUE(device_->removeService(*driverPath()));
    EXPECT_EQ(LibCall_GRNKernelControl_Block(ioKitTransport, &connection, kGRNTrustedDeviceAttached, nullptr, 0, {}),
              platform::device::kDriverNotAttached);

    std::uint8_t output[4];
    std::size_t length = 4;
    EXPECT_EQ(connection.performCommand(26, 0, nullptr, 0, nullptr, &length), kGRNBadArgument);
    EXPECT_EQ(connection.performCommand(26, 0, nullptr, 3, output, &length), kGRNBadArgument);
}

TEST_F(CredentialManagerDriverTest, ADeviceWithoutTheDriverAnswersNoDriver) {
    ASSERT_TRUE(device_->removeService(*driverPath()));
    grn_driver_connection connection(*device_, std::chrono::milliseconds(5000));
    EXPECT_EQ(LibCall_GRNKernelControl_Block(ioKitTransport, &connection, kGRNTrustedDeviceAttached, nullptr, 0, {}),
              kGRNNoDriver);
}

TEST_F(CredentialManagerDriverTest, AStuckDeviceServiceIsWaitedForOnlyUntilTheLimit) {
    grn_driver_connection connection(*device_, std::chrono::milliseconds(50));
    auto attached = [&] { return LibCall_GRNKernelControl_Block(ioKitTransport, &connection, kGRNTrustedDeviceAttached, nullptr, 0, {}); };
    // Holds the device service's queue until the returned semaphore is signalled.
    auto stall = [&] {
        auto release = std::make_shared<platform::Semaphore>();
        simulatorQueue_.async([release] { release->wait(); });
        return release;
    };
    auto release = stall();
    EXPECT_EQ(attached(), kGRNNoDriver) << "not opened in time";
    release->signal();
    ASSERT_EQ(attached(), kGRNSuccess);

    release = stall();
    EXPECT_EQ(attached(), kGRNNoDriver) << "no answer in time";
    release->signal();
    EXPECT_EQ(grn_command_bytes_held(), 0u);
}

}  // namespace
}  // namespace brockeld
