#include "RoutineEventProtocol.h"

namespace routelmd {

const platform::ipc::ProxyInterface& agentPluginInterface() {
    using platform::ipc::ArgumentKind;
    // Any: a nil identifier arrives as null and is answered, not refused.
    static const platform::ipc::ProxyInterface interface("RTEventAgentPluginProtocol",
                                                         {{kLaunchSelector, {{ArgumentKind::Any}}}});
    return interface;
}

const platform::ipc::ProxyInterface& agentDaemonInterface() {
    static const platform::ipc::ProxyInterface interface(
        "RTEventAgentDaemonProtocol", {{kCheckinSelector, {}, platform::ipc::CallStyle::OneWay}});
    return interface;
}

}  // namespace routelmd
