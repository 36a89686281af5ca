#include "daemons/zepd/courier/ZEPChannelBookkeeping.h"

#include "common/log/Log.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"

namespace zepd {

namespace {

const common::Log kZEPChannelBookkeepingLog{"com.tamsor.zepd", "courier"};

bool isChannel(std::int64_t interface) { return interface == 0 || interface == 1; }

std::string millisecondsText(const std::optional<double>& milliseconds) {
    return milliseconds ? std::to_string(*milliseconds) : std::string("(null)");
}

}  // namespace

void ZEPChannelBookkeeping::setConnectionFailure(const common::Error& error, std::int64_t interface) {
    if (!isChannel(interface)) {
        kZEPChannelBookkeepingLog.error("%{public}s asked to add error %{public}@ to consecutiveConnectionFailureReason on invalid interface %{public}s",
                                        owner_, error, ZEPInterfaceToNSString(interface));
        return;
    }
    ++reasons_[interface][error.code()];
}

const ZEPChannelBookkeeping::Reasons* ZEPChannelBookkeeping::consecutiveConnectionFailureReasonOnInterface(std::int64_t interface) const {
    if (!isChannel(interface)) {
        kZEPChannelBookkeepingLog.error("%{public}s asked to return consecutiveConnectionFailureReason on invalid interface %{public}s",
                                        owner_, ZEPInterfaceToNSString(interface));
        return nullptr;
    }
    return reasons_[interface].empty() ? nullptr : &reasons_[interface];
}

void ZEPChannelBookkeeping::clearConsecutiveConnectionFailureReasonOnInterface(std::int64_t interface) {
    if (!isChannel(interface)) {
        kZEPChannelBookkeepingLog.error("%{public}s asked to clear consecutiveConnectionFailureReason on invalid interface %{public}s",
                                        owner_, ZEPInterfaceToNSString(interface));
        return;
    }
    reasons_[interface].clear();
}

void ZEPChannelBookkeeping::setDNSResolutionTimeMilliseconds(std::optional<double> dns, std::optional<double> tls,
                                                             std::int64_t interface) {
    if (!isChannel(interface)) {
        kZEPChannelBookkeepingLog.error("%{public}s asked to add dnsResolutionTimeMilliseconds %{public}s on invalid interface %{public}s",
                                        owner_, millisecondsText(dns), ZEPInterfaceToNSString(interface));
        return;
    }
    dnsResolutionTimeMilliseconds_[interface] = dns;
    tlsHandshakeTimeMilliseconds_[interface] = tls;
}

std::optional<double> ZEPChannelBookkeeping::dnsResolutionTimeMillisecondsOnInterface(std::int64_t interface) const {
    if (!isChannel(interface)) {
        kZEPChannelBookkeepingLog.error("%{public}s asked to return dnsResolutionTimeMillisecondson invalid interface %{public}s",
                                        owner_, ZEPInterfaceToNSString(interface));
        return std::nullopt;
    }
    return dnsResolutionTimeMilliseconds_[interface];
}

std::optional<double> ZEPChannelBookkeeping::tlsHandshakeTimeMillisecondsOnInterface(std::int64_t interface) const {
    if (!isChannel(interface)) {
        kZEPChannelBookkeepingLog.error("%{public}s asked to return tlsHandshakeTimeMillisecondson invalid interface %{public}s",
                                        owner_, ZEPInterfaceToNSString(interface));
        return std::nullopt;
    }
    return tlsHandshakeTimeMilliseconds_[interface];
}

void ZEPChannelBookkeeping::clearDNSResolutionAndTLSHandshakeOnInterface(std::int64_t interface) {
    if (!isChannel(interface)) {
        kZEPChannelBookkeepingLog.error("%{public}s asked to clear dnsResolutionTimeMilliseconds on invalid interface %{public}s",
                                        owner_, ZEPInterfaceToNSString(interface));
        return;
    }
    dnsResolutionTimeMilliseconds_[interface].reset();
    tlsHandshakeTimeMilliseconds_[interface].reset();
}

}  // namespace zepd
