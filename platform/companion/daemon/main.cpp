// wrist-companiond: the paired-device link between this device root and a phone's root.
//   wrist-companiond [--phone-root <host directory>]
// Serves the wrist's processes under the link's service name (taken from the launch service,
// or bound here when run by hand) and the phone side in the phone root's service directory.
// Without --phone-root the phone's root is "companion-phone" in the platform's own state, so a
// booted device has a link for a phone peer to join.

#include <cstring>
#include <filesystem>
#include <memory>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/broker/LinkBroker.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/launch/Launch.h"

namespace {

const common::Log kMainLog{"com.tamsor.platform.companiond", "main"};

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kUsage =
        "usage: wrist-companiond [--phone-root DIR]   (default: <platform state>/companion-phone)\n"
        "The paired-device link's broker, started by the launch service.\n";
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    std::filesystem::path phoneRoot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--phone-root") == 0 && i + 1 < argc) phoneRoot = argv[++i];
        else return common::cli::usageError(kUsage);
    }
    if (phoneRoot.empty()) phoneRoot = common::fs::platformStateDir() / "companion-phone";
    auto wrist = platform::launch::takeListener(platform::companion::protocol::kServiceName);
    if (!wrist) {
        kMainLog.fault("Cannot serve the wrist side: %@", wrist.error());
        return 1;
    }
    auto phone = platform::companion::LinkBroker::bindPhoneListener(phoneRoot);
    if (!phone) {
        kMainLog.fault("Cannot serve the phone side in %{public}s: %@", phoneRoot.string(), phone.error());
        return 1;
    }
    auto queue = platform::Queue::serial("com.tamsor.platform.companiond");
    std::unique_ptr<platform::companion::LinkBroker> broker;
    queue.sync([&] {
        broker = std::make_unique<platform::companion::LinkBroker>(queue, phoneRoot);
        broker->serve(std::move(*wrist), std::move(*phone));
    });
    return platform::runMainLoop();
}
