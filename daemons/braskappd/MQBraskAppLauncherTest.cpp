// The launcher's rule after an open failed because of the app's registration: retried while
// the registration changes (or has no cache GUID), at most twelve times.

#include <gtest/gtest.h>

#include "daemons/braskappd/MQBraskAppLauncher.h"

namespace braskappd {
namespace {

TEST(MQBraskAppLauncherTest, ARegistrationFailureIsRetriedOnlyWhileTheRegistrationChanges) {
    const common::Uuid guid = common::Uuid::random();
    struct Case {
        const char* name;
        std::optional<MQAppRegistration> now;
        int retries;
        bool retry;
    };
    const Case cases[] = {
        {"not registered", std::nullopt, 0, false},
        {"unchanged", MQAppRegistration{4, guid}, 0, false},
        {"new sequence number", MQAppRegistration{5, guid}, 0, true},
        {"no cache GUID", MQAppRegistration{4, std::nullopt}, 0, true},
        {"eleventh retry", MQAppRegistration{5, guid}, kMQMaxRegistrationRetries - 1, true},
        {"twelve retries made", MQAppRegistration{5, guid}, kMQMaxRegistrationRetries, false},
    };
    for (const auto& c : cases) EXPECT_EQ(MQBraskAppLauncher::shouldRetryAfterRegistrationFailure(4, c.now, c.retries), c.retry) << c.name;
}

}  // namespace
}  // namespace braskappd
