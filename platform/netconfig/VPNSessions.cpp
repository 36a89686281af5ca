#include "platform/netconfig/VPNSessions.h"

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::netconfig {

namespace {
constexpr std::string_view kFeed = "netconfig-vpn-stops";
}

void stopVPNPluginSessions(const std::string& pluginIdentifier, common::OnceCallback<void()> stopped) {
    common::Value record{common::Dictionary{}};
    record.set("Plugin", common::Value(pluginIdentifier));
    (void)simfeed::append(kFeed, record);
    Queue::global().async([stopped = std::move(stopped)]() mutable { std::move(stopped)(); });
}

common::Result<std::vector<std::string>> stoppedVPNPlugins() {
    TRY_ASSIGN(std::vector<common::Value> records, simfeed::records(kFeed));
    std::vector<std::string> out;
    for (const common::Value& r : records) {
        const common::Value* plugin = r.find("Plugin");
        out.emplace_back(plugin ? plugin->stringOr("") : "");
    }
    return out;
}

}  // namespace platform::netconfig
