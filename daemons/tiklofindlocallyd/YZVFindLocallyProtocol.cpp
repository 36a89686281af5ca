#include "daemons/tiklofindlocallyd/YZVFindLocallyProtocol.h"

namespace tiklofindlocallyd {

namespace ipc = platform::ipc;

const ipc::ProxyInterface& zolvarControllerInterface() {
    static const ipc::ProxyInterface interface("YZVZolvarController",
                                               {ipc::ProxyMethod(std::string(kPlaySoundRemotelySelector), {}, ipc::CallStyle::OneWay),
                                                ipc::ProxyMethod(std::string(kPlaySoundAndFlashRemotelySelector), {},
                                                                 ipc::CallStyle::OneWay)});
    return interface;
}

const ipc::ProxyInterface& whereIsMyCompanionInterface() {
    static const ipc::ProxyInterface interface(
        "YZVWhereIsMyCompanionConnectionProtocol",
        {ipc::ProxyMethod(std::string(kApplicationIdentifierSelector), {}),
         ipc::ProxyMethod(std::string(kPlayedSoundSelector), {ipc::ProxyArgument(ipc::ArgumentKind::Bool)}, ipc::CallStyle::OneWay),
         ipc::ProxyMethod(std::string(kPlayedSoundAndLEDSelector), {ipc::ProxyArgument(ipc::ArgumentKind::Bool)},
                          ipc::CallStyle::OneWay)});
    return interface;
}

}  // namespace tiklofindlocallyd
