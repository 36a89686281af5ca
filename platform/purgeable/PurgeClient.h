#pragma once
// The purgeable-space service's other form of client: a process registers under a client name
// with an info dictionary (the operations it serves, kOperationsKey, and the entitlements the
// service must hold to ask them, kRequiredEntitlementsKey) and one callback, which receives the
// service's request dictionary and answers a result dictionary. A purge request names its
// urgency under kOperationsKey / kPurgeOperation / kPurgeUrgencyKey.
//
// The registration serves the client name as a service of the process (the one its launch job
// declares, so a request starts the process); the service's side here is a harness that sends
// a client a request, as the service would, and reads back the info it registered with.

#include <functional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Listener.h"

namespace platform::purgeable {

inline constexpr const char* kOperationsKey = "SARNEX_OPERATIONS";
inline constexpr const char* kPurgeOperation = "SARNEX_PURGE_OPERATION";
inline constexpr const char* kPurgeUrgencyKey = "SARNEX_URGENCY";
inline constexpr const char* kRequiredEntitlementsKey = "SARNEX_REQUIRED_ENTITLEMENTS";

using RequestCallback = std::function<common::Dictionary(const common::Dictionary& request)>;

// Held for as long as the client serves (at most the process's life).
class ClientRegistration {
public:
    ClientRegistration() = default;
    explicit operator bool() const { return static_cast<bool>(listener_); }

private:
    friend common::Result<ClientRegistration> registerClient(std::string_view name, common::Dictionary info,
                                                             RequestCallback callback);
    ipc::Listener listener_;
};

// The callback runs on a serial queue of the registration, one request at a time.
common::Result<ClientRegistration> registerClient(std::string_view name, common::Dictionary info, RequestCallback callback);

// The service's side: sends `request` to the client registered as `name` and waits for its result.
common::Result<common::Dictionary> sendClientRequest(std::string_view name, const common::Dictionary& request);
// The purge request of `urgency`: {kOperationsKey: {kPurgeOperation: {kPurgeUrgencyKey: urgency}}}.
common::Dictionary purgeRequest(int urgency);
// The info dictionary the client registered with.
common::Result<common::Dictionary> clientInfo(std::string_view name);

}  // namespace platform::purgeable
