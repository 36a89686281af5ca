#pragma once
// One connection's service object: the operations of the helper's protocol
// (libs/kestorinstall/KestorHelperProtocol.h), each run whole on the connection's queue, on
// one thread, and answered once. Operations that switch identity switch back before they
// answer.

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor::helper {

struct StagedItem {
    std::string url;
    bool containedSymlink = false;
};

class KestorHelperService {
public:
    // The client as log lines name it: "<process name> (pid <pid>)".
    explicit KestorHelperService(std::string clientName) : clientName_(std::move(clientName)) {}

    const std::string& clientName() const { return clientName_; }

    common::Result<void> migrateMobileContent();
    common::Result<void> migrateSystemAppData();
    common::Result<void> wipeStagingRoot();
    common::Result<StagedItem> stageItemAtURL(const std::optional<std::string>& url, const common::Dictionary& options);
    // With kestord's client credentials in `options`, only a source that client could have
    // moved itself.
    common::Result<void> createSafeHarbor(const std::string& identifier, std::int32_t containerType, const std::string& migrateDataFrom,
                                          const common::Dictionary& options = {});
    common::Result<common::Dictionary> createAppSnapshot(const std::string& bundleID, const std::string& snapshotToURL,
                                                         bool onlyV1AppIfPresent, bool placeholderOnly);
    [[noreturn]] void dieForTesting();

private:
    // Moves `from` to `to` unless `to` is there already, then gives the tree to _kestord.
    common::Result<void> moveAndUpdateOwnership(const std::string& from, const std::string& to);
    // lchown of every entry of the tree; the count of failures.
    std::uint64_t changeOwner(uid_t owner, const std::string& path);
    void writeMigrationFile(const std::string& path);
    // The move (or clone) of a staged item, under the client's ids when kestord passed them.
    common::Result<void> transferItem(const std::string& source, const std::string& destination, bool clone,
                                      const std::optional<std::pair<uid_t, gid_t>>& credentials);

    std::string clientName_;
};

}  // namespace kestor::helper
