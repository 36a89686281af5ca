#include "daemons/kestord/KXHelperServiceClient.h"

#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KestorHelperProtocol.h"

namespace kestor {

namespace hp = helper;

KXHelperServiceClient::KXHelperServiceClient() {
    // A service looked up by name; the launch service starts the helper with the first message.
    xpcConnection_ = platform::ipc::Connection::toService(std::string(hp::kServiceName));
    xpcConnection_->setEventHandler([](common::Result<platform::ipc::Message>) {});
    xpcConnection_->activate();
}

KXHelperServiceClient::~KXHelperServiceClient() { _invalidateObject(); }

void KXHelperServiceClient::_invalidateObject() {
    if (xpcConnection_) xpcConnection_->cancel();
    xpcConnection_.reset();
}

common::Result<common::Value> KXHelperServiceClient::perform(const char* caller, std::string_view operation,
                                                              common::Dictionary arguments) {
    if (!xpcConnection_) return common::fail(common::Error(common::PlatformError::Invalid, "no connection to the helper"));
    arguments[std::string(hp::kOperationKey)] = common::Value(std::string(operation));
    auto reply = xpcConnection_->sendWithReplySync(common::Value(std::move(arguments)));
    _invalidateObject();
    if (!reply) {
        KXWriteLog(kKXLogError, caller, "Failed to setup remote proxy");
        return common::fail(reply.error());
    }
    common::Value body = reply->body();
    if (const common::Value* error = body.find(hp::kErrorKey)) {
        auto decoded = common::Error::fromValue(*error);
        return common::fail(decoded ? *decoded : common::Error(common::PlatformError::Malformed, "bad error from the helper"));
    }
    return body;
}

common::Result<void> KXHelperServiceClient::migrateMobileContent() {
    TRY(perform(__func__, hp::kMigrateMobileContent, {}));
    return {};
}

common::Result<void> KXHelperServiceClient::migrateSystemAppData() {
    TRY(perform(__func__, hp::kMigrateSystemAppData, {}));
    return {};
}

common::Result<void> KXHelperServiceClient::wipeStagingRoot() {
    TRY(perform(__func__, hp::kWipeStagingRoot, {}));
    return {};
}

common::Result<KXStagedItem> KXHelperServiceClient::stageItemAtURL(const std::string& url, const common::Dictionary& options) {
    TRY_ASSIGN(common::Value body, perform(__func__, hp::kStageItem,
                                           {{std::string(hp::kURLKey), common::Value(url)}, {std::string(hp::kOptionsKey), common::Value(options)}}));
    const common::Value* staged = body.find(hp::kStagedURLKey);
    if (!staged || !staged->string())
        return common::fail(common::Error(common::PlatformError::Malformed, "the helper's stage reply has no staged item"));
    const common::Value* symlink = body.find(hp::kContainedSymlinkKey);
    return KXStagedItem{*staged->string(), symlink && symlink->asBool().value_or(false)};
}

common::Result<void> KXHelperServiceClient::createSafeHarborWithIdentifier(const std::string& identifier, std::int32_t containerType,
                                                                           const std::string& migrateDataFrom,
                                                                           const common::Dictionary& options) {
    TRY(perform(__func__, hp::kCreateSafeHarbor,
                {{std::string(hp::kIdentifierKey), common::Value(identifier)},
                 {std::string(hp::kContainerTypeKey), common::Value::int64(containerType)},
                 {std::string(hp::kMigrateDataFromKey), common::Value(migrateDataFrom)},
                 {std::string(hp::kOptionsKey), common::Value(options)}}));
    return {};
}

common::Result<common::Dictionary> KXHelperServiceClient::createAppSnapshotWithBundleID(const std::string& bundleID,
                                                                                      const std::string& snapshotToURL,
                                                                                      bool onlyV1AppIfPresent, bool placeholderOnly) {
    TRY_ASSIGN(common::Value body, perform(__func__, hp::kCreateAppSnapshot,
                                           {{std::string(hp::kBundleIDKey), common::Value(bundleID)},
                                            {std::string(hp::kSnapshotToURLKey), common::Value(snapshotToURL)},
                                            {std::string(hp::kOnlyV1AppIfPresentKey), common::Value(onlyV1AppIfPresent)},
                                            {std::string(hp::kPlaceholderOnlyKey), common::Value(placeholderOnly)}}));
    const common::Value* result = body.find(hp::kResultKey);
    if (!result || !result->dictionary())
        return common::fail(common::Error(common::PlatformError::Malformed, "the helper's snapshot reply has no result"));
    return *result->dictionary();
}

}  // namespace kestor
