#include "libs/braskapp/BraskAppProtocols.h"

namespace braskapp {

namespace {

using platform::ipc::ArgumentKind;
using platform::ipc::CallStyle;
using platform::ipc::Presence;
using platform::ipc::ProxyArgument;

const ProxyArgument kString{ArgumentKind::String};
const ProxyArgument kOptionalString{ArgumentKind::String, Presence::Optional};
const ProxyArgument kBool{ArgumentKind::Bool};
const ProxyArgument kInteger{ArgumentKind::Integer};
const ProxyArgument kData{ArgumentKind::Data};
const ProxyArgument kAny{ArgumentKind::Any};
const ProxyArgument kOptionalArray{ArgumentKind::Array, Presence::Optional};
const ProxyArgument kOptionalDictionary{ArgumentKind::Dictionary, Presence::Optional};

}  // namespace

const platform::ipc::ProxyInterface& appServerProtocol() {
    static const platform::ipc::ProxyInterface interface(
        "MQBraskAppServerProtocol",
        {
            {std::string(kAppDidFinishLaunchingSelector), {kString, kString, kBool}, CallStyle::OneWay},
            {std::string(kAppWillEnterForegroundSelector), {kString}, CallStyle::OneWay},
            {std::string(kAppDidEnterBackgroundSelector), {kString}, CallStyle::OneWay},
            {std::string(kAppDidBeginBackgroundBARTaskSelector), {kString, kAny, kString}, CallStyle::OneWay},
            {std::string(kAppDidEndBackgroundBARTaskSelector), {kString, kAny, kString}, CallStyle::OneWay},
            {std::string(kNotificationUIDidBecomeActiveSelector), {kString, kString}, CallStyle::OneWay},
            {std::string(kNotificationUIWillResignActiveSelector), {kString, kString}, CallStyle::OneWay},
            {std::string(kDidActivateDataConnectionSelector), {kString, kString}, CallStyle::OneWay},
            {std::string(kWillDeactivateDataConnectionSelector), {kString, kString}, CallStyle::OneWay},
            {std::string(kResetTimingInfoSelector), {}, CallStyle::OneWay},
            {std::string(kRetreiveTimingInfoSelector), {kInteger}, CallStyle::OneWay},
            {std::string(kAddPassesDataSelector), {kOptionalArray, kString, kString}, CallStyle::OneWay},
            {std::string(kExtensionDidBeginNotificationUICreationSelector), {kString}, CallStyle::OneWay},
            {std::string(kExtensionDidEndNotificationUICreationSelector), {kString}, CallStyle::OneWay},
            {std::string(kExtensionHandlesBGTasksDidChangeSelector), {kString, kBool}, CallStyle::OneWay},
            {std::string(kReceiveServerIdentifierSelector), {kString, kString, kOptionalDictionary}, CallStyle::OneWay},
        });
    return interface;
}

const platform::ipc::ProxyInterface& applicationProtocol() {
    static const platform::ipc::ProxyInterface interface(
        "MQBraskApplicationProtocol",
        {
            {std::string(kExtensionDidTerminateSelector), {}, CallStyle::OneWay},
            {std::string(kExtensionGotUnknownControllerIDSelector), {kString}, CallStyle::OneWay},
            {std::string(kReceiveDataReplySelector), {kData}, CallStyle::WithReply},
            {std::string(kReceiveDataSelector), {kData}, CallStyle::OneWay},
            {std::string(kReceivePlistFromExtensionSelector), {kAny}, CallStyle::OneWay},
            {std::string(kReceiveSetViewControllerPropertySelector), {kString, kString, kString, kAny}, CallStyle::OneWay},
            {std::string(kReceiveSetViewControllerValuesSelector), {kString, kOptionalArray}, CallStyle::OneWay},
            {std::string(kReceivePushPagingSelector), {kString, kInteger, kOptionalDictionary, kOptionalArray}, CallStyle::OneWay},
            {std::string(kFetchConnectionIdentifierSelector), {{ArgumentKind::Real}, kBool}, CallStyle::WithReply},
            {std::string(kSetExtensionIsDebuggingSelector), {kBool}, CallStyle::OneWay},
            {std::string(kAppBeginBackgroundUIUpdateSelector), {}, CallStyle::OneWay},
        });
    return interface;
}

const platform::ipc::ProxyInterface& applicationManagerServerProtocol() {
    static const platform::ipc::ProxyInterface interface(
        "MQBraskApplicationManagerServerProtocol",
        {
            {std::string(kSetActiveComplicationsSelector), {kOptionalArray}, CallStyle::OneWay},
            {std::string(kActiveComplicationsSelector), {}, CallStyle::WithReply},
            {std::string(kFetchExtensionUIActiveStateSelector), {kOptionalString}, CallStyle::WithReply},
            {std::string(kFetchWristelApplicationStateInfoSelector), {}, CallStyle::WithReply},
            {std::string(kFetchExtensionCapabilitiesSelector), {kOptionalString}, CallStyle::WithReply},
            {std::string(kSendContextDataSelector), {kData, kString}, CallStyle::WithReply},
            {std::string(kRegisterUIStateObserverSelector), {kString, kOptionalArray, kInteger}, CallStyle::OneWay},
            {std::string(kFetchUIStateInfoForObserverSelector), {kString}, CallStyle::WithReply},
            {std::string(kAddBundleIDForObserverSelector), {kOptionalString, kString}, CallStyle::OneWay},
            {std::string(kRemoveBundleIDForObserverSelector), {kOptionalString, kString}, CallStyle::OneWay},
        });
    return interface;
}

const platform::ipc::ProxyInterface& applicationManagerProtocol() {
    static const platform::ipc::ProxyInterface interface(
        "MQBraskApplicationManagerProtocol", {{std::string(kManagerReceiveDataSelector), {kData}, CallStyle::OneWay}});
    return interface;
}

}  // namespace braskapp
