#pragma once
// One local client's connection to the XPC service: exports the server's one operation,
// checks the caller's entitlement on every call, and tells the server when the connection ends.
// Holds its server weakly.

#include <memory>
#include <optional>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "platform/ipc/ProxyConnection.h"

namespace tiklosystemsettingsd {

inline constexpr std::string_view kSCPreferencesWriteAccessEntitlement = "com.tamsor.Tarnwick.SCPreferences-write-access";
inline constexpr std::string_view kRadiosPreferencesFile = "com.tamsor.radios.plist";
inline constexpr std::string_view kSystemSettingsEntitlement = "com.tamsor.tiklosystemsettings";
inline constexpr std::string_view kYSSErrorDomain = "YSSErrorDomain";
inline constexpr std::string_view kEnableAirplaneModeSelector = "enableAirplaneMode:completionHandler:";

class YSSConnectionHandler;

// What the handler needs of its server.
class YSSConnectionHandlerDelegate {
public:
    virtual ~YSSConnectionHandlerDelegate() = default;
    virtual void connectionHandlerLostConnection(YSSConnectionHandler* handler) = 0;
    virtual void enableAirplaneMode(bool enabled, common::OnceCallback<void(std::optional<common::Error>)> completion) = 0;
};

// The exported interface of the wrist server's protocol.
const platform::ipc::ProxyInterface& braskServerProtocol();

class YSSConnectionHandler : public std::enable_shared_from_this<YSSConnectionHandler> {
public:
    // Sets the connection up and starts it.
    static std::shared_ptr<YSSConnectionHandler> initWithConnection(platform::ipc::Connection connection,
                                                                    std::weak_ptr<YSSConnectionHandlerDelegate> delegate);

    const platform::ipc::ProxyConnection& connection() const { return connection_; }
    // The airplane-mode operation, for the caller `peer`.
    void enableAirplaneMode(const platform::ipc::Peer& peer, bool enabled,
                            common::OnceCallback<void(std::optional<common::Error>)> completion);
    // Whether the caller holds `key` in the daemon's own entitlement (logged when not).
    bool hasTikloSystemSettingsEntitlementKey(const platform::ipc::Peer& peer, std::string_view key) const;

private:
    YSSConnectionHandler(platform::ipc::Connection connection, std::weak_ptr<YSSConnectionHandlerDelegate> delegate);
    platform::ipc::ProxyConnection connection_;
    std::weak_ptr<YSSConnectionHandlerDelegate> delegate_;
};

}  // namespace tiklosystemsettingsd
