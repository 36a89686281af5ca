#include "daemons/quarrishd/test/KestordInstalls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/testkit/Matchers.h"

namespace quarrishd::testing {

void prepareKestordInstalls(platform::testkit::CodeSigningAuthorities& authorities) {
    authorities.installAnchors();
    // This process, root, would otherwise make the folder on its first install.
    const auto caches = common::fs::hostPath("/private/var/mobile/Library/Caches");
    std::filesystem::create_directories(caches);
    ASSERT_EQ(::chown(caches.c_str(), common::fs::kMobileUid, common::fs::kMobileUid), 0);
    auto self = platform::ipc::openPidfd(::getpid());
    ASSERT_TRUE(self);
    const common::Array allowed{common::Value("InstallForAppRegistry"), common::Value("UninstallForAppRegistry")};
    ASSERT_THAT(platform::ipc::recordJobEntitlements(platform::ipc::uniqueProcessIdOf(self->borrow()),
                                                     {{std::string(platform::install::kAllowedSPIEntitlement), common::Value(allowed)}}),
                platform::testkit::Succeeded());
}

}  // namespace quarrishd::testing
