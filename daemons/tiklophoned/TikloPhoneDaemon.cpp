#include "daemons/tiklophoned/TikloPhoneDaemon.h"

#include "daemons/tiklophoned/YPHLog.h"
#include "daemons/tiklophoned/YPHVoicemailDb.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"
#include "platform/telephonyremote/VoicemailRecord.h"

namespace tiklophoned {

namespace ipc = platform::ipc;
namespace tr = platform::telephonyremote;

namespace {

constexpr const char* kRequestTypeKey = "request_type";
constexpr const char* kArgumentKey = "arg0";
constexpr const char* kDidChange = "vmdbDidChange";

common::Value didChangeMessage() { return common::Value(common::Dictionary{{kRequestTypeKey, common::Value(kDidChange)}}); }

// The stored row the wearer acted on, with only the action's bits changed by the caller: the
// flags a client sends are never taken.
VoicemailRef storedRecordOf(const VoicemailRef& sent) {
    if (sent->identifier < 0 || sent->identifier > UINT32_MAX) return nullptr;
    return YPHMutableVoicemailDb::sharedInstance().getById(static_cast<std::uint32_t>(sent->identifier));
}

}  // namespace

TikloPhoneDaemon& TikloPhoneDaemon::shared() {
    static auto* daemon = new TikloPhoneDaemon;
    return *daemon;
}

int TikloPhoneDaemon::run() {
    TikloPhoneDaemon& daemon = shared();
    daemon.storeDelegate_ = std::make_shared<VoicemailStoreDelegate>();
    // The notifier first: the store delegate reaches it from the first session on.
    daemon.notifier_ = std::make_unique<YPHVoicemailNotifier>(daemon.storeDelegate_);
    daemon.replication_ = VoicemailBraskReplication::create(daemon.storeDelegate_);
    if (!daemon.listen()) return 1;
    if (auto posted = platform::notify::post(kDatabaseAvailableNotification); !posted)
        kYPHLog.error("could not post %{public}s: %@", std::string(kDatabaseAvailableNotification), posted.error());
    return platform::runMainLoop();
}

bool TikloPhoneDaemon::listen() {
    auto listener = platform::launch::takeListener(kVoicemailServiceName);
    if (!listener) {
        kYPHLog.error("could not listen on %{public}s: %@", std::string(kVoicemailServiceName), listener.error());
        return false;
    }
    listener_ = std::move(*listener);
    listener_.setConnectionHandler(platform::Queue::serial("com.tamsor.tiklophone.server.listener"),
                                   [this](ipc::Connection connection) { accept(std::move(connection)); });
    listener_.activate();
    return true;
}

void TikloPhoneDaemon::accept(ipc::Connection connection) {
    auto peer = connection.peer();
    if (!peer || !peer->hasEntitlement(kVoicemailClientEntitlement)) {
        kYPHLog.error("refusing a client without the entitlement %{public}s (pid %d)", std::string(kVoicemailClientEntitlement),
                      peer ? peer->pid() : 0);
        connection.cancel();
        return;
    }
    subscribers_.addObjectToPeerConnections(connection);
    connection.setTargetQueue(platform::Queue::serial("com.tamsor.tiklophone.server.connection"));
    connection.setEventHandler([this, weak = connection](common::Result<ipc::Message> event) {
        if (event) {
            handleRequest(weak, *event);
            return;
        }
        if (event.error().is(common::PlatformError::Invalid)) subscribers_.removeObjectFromPeerConnections(weak);
    });
    connection.activate();
}

void TikloPhoneDaemon::handleRequest(const ipc::Connection& connection, const ipc::Message& message) {
    const common::Value& body = message.body();
    const common::Value* requestType = body.find(kRequestTypeKey);
    kYPHLog.debug("request_handler %{public}s", requestType && requestType->string() ? *requestType->string() : std::string("NOT String"));
    if (!body.isDictionary() || !requestType) return;
    if (!requestType->string()) {
        kYPHLog.error("request_type_string not a string");
        return;
    }
    const std::string& type = *requestType->string();
    auto& db = YPHMutableVoicemailDb::sharedInstance();
    if (type == "vmdbMarkRead" || type == "vmdbMarkTrash") {
        VoicemailRef sent = tr::TikloPhoneVoicemailMeta::voicemailWithMessage(body);
        VoicemailRef record = storedRecordOf(sent);
        if (type == "vmdbMarkRead") {
            if (record) {
                db.markAsRead(record);
                replication_->updateVoicemail(record);
            }
        } else if (record) {
            db.markAsTrash(record);
            replication_->deleteVoicemail(record);
        } else {
            // Nothing stored under it: the phone still hears of the trash, and no file is touched.
            sent->dataPath.clear();
            db.markAsTrash(sent);
            replication_->deleteVoicemail(sent);
        }
        connection.send(didChangeMessage());
        return;
    }
    auto reply = message.createReply();
    if (!reply) return;
    if (type == "vmdbCount") {
        reply->body().set(kArgumentKey, common::Value::int64(db.count()));
    } else if (type == "vmdbGetNth") {
        db.getObjectAtIndex(body.int64At(kArgumentKey).value_or(0))->attachToXpcObject(reply->body());
    } else {
        reply->body().set("errorRequestType", common::Value("Unrecognized request_type in request"));
    }
    std::move(*reply).send();
}

}  // namespace tiklophoned
