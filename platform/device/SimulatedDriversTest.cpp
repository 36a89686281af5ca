// The credential manager's user client through the in-process Device.

#include "platform/device/SimulatedDrivers.h"

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"

namespace platform::device {
namespace {

namespace cm = credential_manager;

// Builds a whole command: eight header bytes, the code lowest byte first, then filler. command(26,
// 0, 1, 4) is 8 + 4 + 4 = 16 bytes long.
common::Bytes command(std::uint8_t commandNumber, std::uint8_t parameter, std::uint32_t code, std::size_t dataLength = 0) {
    common::Bytes bytes{'D', 'R', 'C', 'S', commandNumber, 0, parameter, 0};
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(code >> shift));
    bytes.resize(bytes.size() + dataLength, 0x5a);
    return bytes;
}

class CredentialManagerTest : public testing::InProcessDeviceTest {
protected:
    // Empty unless exactly one service of the class exists, so a missing or doubled service fails
    // the first assertion that uses the path.
    std::string path() {
        auto services = device_->matchServices(ServiceMatch::byClass(std::string(cm::kServiceClass)));
        return services && services->size() == 1 ? *services->front().stringAt("Path") : "";
    }
    // A count that is not an integer gives -1, which keeps it apart from a property that is
    // absent, 0.
    std::int64_t notices() {
        auto services = device_->matchServices(ServiceMatch::byClass(std::string(cm::kServiceClass)));
        const common::Dictionary* properties = services->front().dictionaryAt("Properties");
        auto it = properties->find(cm::kTrustedDeviceNoticesProperty);
        return it == properties->end() ? 0 : it->second.asInt64().value_or(-1);
    }
};

TEST_F(CredentialManagerTest, TrustedDeviceNoticeIsCountedAndMalformedCommandsAreRefused) {
    ASSERT_FALSE(path().empty()) << "a new device has the credential manager";
    auto connection = device_->openUserClient(path(), cm::kUserClientType);
    ASSERT_TRUE(connection) << connection.error().description();

    struct Case {
        const char* what;
        std::uint32_t selector;
        common::Bytes input;
        std::int64_t result;
    };
    // Right in everything but its first byte, so the magic check alone can refuse it.
    common::Bytes badMagic = command(26, 0, 1);
    badMagic[0] = 'X';
    // Each refused row departs from the valid notice in one respect, so its result points to one
    // check. One row succeeds, and the count at the end depends on that.
    const Case cases[] = {
        {"the notice", 0, command(26, 0, 1), kDriverSuccess},
        {"another selector", 1, command(26, 0, 1), kDriverUnsupported},
        {"a wrong magic", 0, badMagic, kDriverBadArgument},
        {"a short header", 0, common::Bytes{'D', 'R', 'C'}, kDriverBadArgument},
        {"another command", 0, command(27, 0, 1), kDriverUnsupported},
        {"a non-zero parameter", 0, command(26, 1, 1), kDriverBadArgument},
        {"an unknown code", 0, command(26, 0, 2), kDriverUnsupported},
        {"the notice with data", 0, command(26, 0, 1, 4), kDriverBadArgument},
        {"more than 256 data bytes", 0, command(26, 0, 1, 257), kDriverBadArgument},
    };
    // All rows use the same connection: a refused call does not close it.
    for (const Case& c : cases) {
        auto reply = device_->callStructMethod(*connection, c.selector, c.input, 256);
        // The request itself succeeds even when the driver refuses; the driver's code travels
        // inside the reply.
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->result, c.result) << c.what;
        EXPECT_TRUE(reply->output.empty()) << c.what;
    }
    EXPECT_EQ(notices(), 1) << "only the well-formed notice counts";
}

TEST_F(CredentialManagerTest, UserClientsNeedTheDriverAndEndWithTheService) {
    EXPECT_FALSE(device_->openUserClient(std::string(kPowerSourcePath), 0)) << "a service without a driver";
    EXPECT_FALSE(device_->openUserClient(path(), 1)) << "a type the driver does not offer";
    EXPECT_FALSE(device_->callStructMethod(999, 0, command(26, 0, 1), 256)) << "a connection never opened";

    auto connection = device_->openUserClient(path(), cm::kUserClientType);
    ASSERT_TRUE(connection);
    // Removing the service leaves the connection open. The next call is therefore answered with
    // the driver code for a missing service, and only after closeUserClient does the request
    // itself fail.
    ASSERT_TRUE(device_->removeService(path()));
    auto reply = device_->callStructMethod(*connection, 0, command(26, 0, 1), 256);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, kDriverNotAttached);

    ASSERT_TRUE(device_->closeUserClient(*connection));
    EXPECT_FALSE(device_->callStructMethod(*connection, 0, command(26, 0, 1), 256));
}

}  // namespace
}  // namespace platform::device
