#pragma once
// kestord's way into the installation helper: each call opens its own connection to
// "com.tamsor.KestorHelperService", waits for the one reply and closes the connection, so the
// caller's sequential work (start-up, staging, safe harbors, snapshots) goes on with the
// answer in hand. One object serves one call; make a new one for every call.
//
// A transport failure (helper unreachable, crashed, or refusing kestord) is the call's error;
// an error in the reply comes back unchanged.

#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Connection.h"

namespace kestor {

struct KXStagedItem {
    std::string url;
    bool containedSymlink = false;
};

class KXHelperServiceClient {
public:
    KXHelperServiceClient();
    ~KXHelperServiceClient();
    KXHelperServiceClient(const KXHelperServiceClient&) = delete;
    KXHelperServiceClient& operator=(const KXHelperServiceClient&) = delete;

    common::Result<void> migrateMobileContent();
    common::Result<void> migrateSystemAppData();
    common::Result<void> wipeStagingRoot();
    common::Result<KXStagedItem> stageItemAtURL(const std::string& url, const common::Dictionary& options);
    common::Result<void> createSafeHarborWithIdentifier(const std::string& identifier, std::int32_t containerType,
                                                        const std::string& migrateDataFrom, const common::Dictionary& options);
    common::Result<common::Dictionary> createAppSnapshotWithBundleID(const std::string& bundleID, const std::string& snapshotToURL,
                                                                     bool onlyV1AppIfPresent, bool placeholderOnly);

private:
    // Sends the request, keeps the reply, then invalidates the connection. The reply body, or
    // the transport error (logged under `caller`), or the reply's own error.
    common::Result<common::Value> perform(const char* caller, std::string_view operation, common::Dictionary arguments);
    void _invalidateObject();

    std::optional<platform::ipc::Connection> xpcConnection_;
};

}  // namespace kestor
