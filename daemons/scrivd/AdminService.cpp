/*
 * Serves the administrative requests of the log store over IPC: snapshots, preferences, option
 * bits, erasing, store access, write blocking and UUID text harvesting. Each message passes a
 * sick-mode check and an entitlement check before its operation number picks a handler, and some
 * handlers also demand root. Results normally go back as a number under "st", with 0 for success.
 * The start function must set the mode and load the preference flags before it opens the listener,
 * since requests can arrive from then on.
 */
#include "daemons/scrivd/AdminService.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/scrivd/Book.h"
#include "daemons/scrivd/Preferences.h"
#include "daemons/scrivd/ScrivdDaemon.h"
#include "daemons/scrivd/ScrivdFaults.h"
#include "daemons/scrivd/Snapshot.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/StorePaths.h"
#include "daemons/scrivd/TraceWriter.h"
#include "daemons/scrivd/UuidText.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Launch.h"
#include "platform/traceruntime/LoggingPreferences.h"
#include "platform/traceruntime/TraceFiles.h"

namespace scrivd {

namespace ipc = platform::ipc;
namespace rt = platform::traceruntime;
using common::Value;

namespace {

constexpr std::int64_t kNotPermitted = 1, kInvalidArgument = 22, kNotSupported = 45;

// `sick` is set once, before the listener is activated, and only read afterwards. `options` is
// atomic because peers are served on separate queues and can change it at the same time.
struct AdminState {
    bool sick = false;
    ipc::Listener listener;
    std::atomic<std::uint32_t> options{0};
};

// Allocated once and not destroyed, so a peer's queue can still use it while the process exits.
AdminState& admin() {
    static AdminState* const s = new AdminState;
    return *s;
}

struct Rights {
    const char* primary;
    const char* fallback;
};

// Picks the entitlement pair by operation: reading ones ask for the diagnostic entitlement first,
// the rest for the admin one. A new operation falls into the admin pair unless it is listed here.
Rights rightsOf(std::uint64_t operation) {
    if (operation == kAdminSnapshot || operation == kAdminHarvestUuidText)
        return {"com.tamsor.private.logging.diagnostic", "com.tamsor.scrivd.admin"};
    if (operation == kAdminStoreAccess) return {"com.tamsor.private.logging.diagnostic", "com.tamsor.quessardd.diagnostic"};
    return {"com.tamsor.private.logging.admin", "com.tamsor.scrivd.admin"};
}

// A present primary entitlement decides alone; a value that is not a boolean counts as false.
bool entitled(const ipc::Peer& peer, std::uint64_t operation) {
    const Rights rights = rightsOf(operation);
    const ipc::Entitlements& entitlements = peer.entitlements();
    const Value* value = entitlements.value(rights.primary);
    if (!value) value = entitlements.value(rights.fallback);
    return value && value->asBool().value_or(false);
}

void reply(const ipc::Message& request, const char* key, Value value) {
    auto answer = request.createReply();
    // Without a reply object there is nobody to answer, and the value is discarded.
    if (!answer) return;
    answer->body().set(key, std::move(value));
    std::move(*answer).send();
}

void replyStatus(const ipc::Message& request, std::int64_t status) { reply(request, "st", Value::int64(status)); }

// The daemon's own preference file may turn snapshots off ("enableSnapshot" false, a boolean).
bool snapshotsDisabled() {
    std::string path = rt::preferencesDirectory() + "/com.tamsor.scrivd.plist";
    // A path of 1024 bytes or more is reported and cut to 1023, and the lookup goes on with the
    // shortened path.
    if (path.size() >= 1024) {
        logFault("snapshot preference path", ENAMETOOLONG);
        path.resize(1023);
    }
    auto file = common::plist::readFile(common::fs::hostPath(path));
    // Only an explicit false disables snapshots. An unreadable file, a missing key or a value of
    // another type gives an empty optional, which does not equal false.
    return file && file->boolAt("enableSnapshot") == false;
}

// Operations 2 to 4: the type, then the name, then the data, checked before anything changes.
void preferencesOperation(const ipc::Message& request, std::uint64_t operation) {
    const Value& body = request.body();
    const auto type = body.uint64At("prefs_type");
    // The range is checked on the 64-bit value before the cast to int, so a huge number cannot be
    // narrowed into a valid type.
    if (!type || *type < kPrefsTypeMinimum || *type > kPrefsTypeMaximum) return replyStatus(request, kInvalidArgument);
    const int t = static_cast<int>(*type);
    // Resetting a whole type needs no name, so it is answered before the name is required.
    if (operation == kAdminResetPreferenceType) return replyStatus(request, prefsResetType(t));
    const std::string* name = body.stringAt("prefs_name");
    if (!name || !prefsNameUsable(*name)) return replyStatus(request, kInvalidArgument);
    if (operation == kAdminResetPreferences) return replyStatus(request, prefsReset(t, *name));
    const common::Bytes* data = body.dataAt("prefs_data");
    if (!data || data->empty()) return replyStatus(request, kInvalidArgument);
    replyStatus(request, prefsSet(t, *name, *data));
}

void optionsOperation(const ipc::Message& request, const ipc::Peer& peer, bool set) {
    // Root is required on top of the entitlement checked earlier.
    if (peer.uid() != 0) return replyStatus(request, kNotPermitted);
    const std::uint64_t mask = request.body().uint64At("options").value_or(0);
    const auto low = static_cast<std::uint32_t>(mask);
    // The atomic calls return the old word, so the mask is applied again to get the new one for
    // the log. With options 0x5, setting 0x2 gives 0x7, and clearing 0x4 gives 0x1. Only the low
    // 32 bits of the mask take part, though the log shows all of it.
    const std::uint32_t word = set ? admin().options.fetch_or(low) | low : admin().options.fetch_and(~low) & ~low;
    logStatus(kLogNotice, set ? "_scrivd_set_options(%llx) -> %x" : "_scrivd_clear_options(%llx) -> %x",
              static_cast<unsigned long long>(mask), word);
    replyStatus(request, 0);
}

void erase(const ipc::Message& request, const ipc::Peer& peer) {
    if (peer.uid() != 0) return replyStatus(request, kNotPermitted);
    // Has to finish before any trace writer is erased, which is why it waits.
    ScrivdDaemon::shared().writeTimesyncPointAndWait();
    const std::uint64_t mask = request.body().uint64At("purge").value_or(0);
    // Each bit selects its own targets, so 0x5 erases writers 0, 2, 3 and 4 and leaves writer 1
    // and the UUID texts. A missing mask reads as 0: nothing is erased, yet the request is logged
    // and answered with 0.
    if (mask & 0x1)
        for (int kind : {0, 2, 3}) traceWriterErase(traceWriter(kind));
    if (mask & 0x2) traceWriterErase(traceWriter(1));
    if (mask & 0x4) traceWriterErase(traceWriter(4));
    if (mask & 0x10) (void)uuidTextPurge();
    logStatus(kLogWarning, "All logs erased (mask:%llx)", static_cast<unsigned long long>(mask));
    replyStatus(request, 0);
}

// Read access to the store, the timesync and the UUID text directories: a descriptor of each.
// This platform issues no sandbox extensions, so the extension keys stay out.
void storeAccess(const ipc::Message& request) {
    auto answer = request.createReply();
    if (!answer) return;
    const StorePaths& paths = storePaths();
    const std::pair<const std::string*, const char*> directories[] = {
        {&paths.store, "persistdir_fd"}, {&paths.timesync, "timesyncdir_fd"}, {&paths.uuidtext, "uuidtextdir_fd"}};
    for (const auto& [path, key] : directories) {
        const int fd = rt::openAt(AT_FDCWD, path->c_str(), O_RDONLY | O_DIRECTORY);
        // One directory that cannot be opened does not fail the request. Its key is left out of
        // the reply, so the caller must check for each descriptor.
        if (fd < 0) {
            logFault("store access", errno);
            continue;
        }
        // UniqueFd takes ownership of the descriptor here, so this function must not close it.
        answer->body().set(key, ipc::FileDescriptor::value(common::UniqueFd(fd)));
    }
    std::move(*answer).send();
}

// Queued with no path and no options; answered before it runs.
void harvest(const ipc::Message& request) {
    const Value* uuid = request.body().find("uuid");
    const auto parsed = uuid ? uuid->asUuid() : std::nullopt;
    // A missing "uuid" and one of another type are refused alike.
    if (!parsed) return replyStatus(request, kInvalidArgument);
    uuidTextHarvest(imageRequest(parsed->bytes()));
    replyStatus(request, 0);
}

void peerMessage(const ipc::Connection& peer, common::Result<ipc::Message> event) {
    // An error event ends this peer's connection; there is no request to answer.
    if (!event) return peer.cancel();
    const ipc::Message& request = *event;
    if (!request.body().isDictionary()) bug("Unexpected xpc object", static_cast<std::uint64_t>(request.body().type()));
    // Dropped unanswered, the request's caller is told so.
    if (admin().sick) return (void)request.createReply();
    const std::uint64_t operation = request.body().uint64At("operation").value_or(0);
    const auto who = peer.peer();
    // Refusal uses "errorcode" instead of "st", so a caller can tell it from a handler's status.
    // It comes before the operation is looked up, so a caller without the entitlement gets it even
    // for an unknown number.
    if (!who || !entitled(*who, operation)) return reply(request, "errorcode", Value::uint64(1));
    switch (operation) {
    case kAdminSnapshot:
        if (snapshotsDisabled()) return replyStatus(request, kNotSupported);
        // The snapshot code receives the request itself, and no status is sent from here.
        return snapshotRequest(request);
    case kAdminSetPreferences:
    case kAdminResetPreferences:
    case kAdminResetPreferenceType: return preferencesOperation(request, operation);
    case kAdminSetOptions: return optionsOperation(request, *who, true);
    case kAdminClearOptions: return optionsOperation(request, *who, false);
    case kAdminErase: return erase(request, *who);
    case kAdminStoreAccess: return storeAccess(request);
    case kAdminBlockWrites:
        bookBlockWrites();
        logStatus(kLogWarning, "writes blocked");
        return replyStatus(request, 0);
    case kAdminUnblockWrites:
        bookUnblockWrites();
        return replyStatus(request, 0);
    case kAdminHarvestUuidText: return harvest(request);
    default: return (void)request.createReply();  // no such operation: no reply
    }
}

}  // namespace

void adminStart(bool sickMode) {
    admin().sick = sickMode;
    prefsLoadEnableFlags();
    auto listener = platform::launch::takeListener(kAdminServiceName);
    // Failure is logged and the function returns, leaving the daemon running without this service.
    if (!listener) {
        logStatus(kLogError, "failed to serve %s: %s", kAdminServiceName, listener.error().localizedDescription().c_str());
        return;
    }
    admin().listener = std::move(*listener);
    // Each peer's requests run on its own serial queue, one at a time, in order.
    admin().listener.setConnectionHandler(platform::Queue::serial("com.tamsor.scrivd.admin"), [](ipc::Connection peer) {
        // The handler is installed before the peer is activated, so its first message already has
        // somewhere to go.
        peer.setEventHandler([peer](common::Result<ipc::Message> event) { peerMessage(peer, std::move(event)); });
        peer.activate();
    });
    admin().listener.activate();
}

// A momentary reading: a peer may change the bits right after it.
std::uint32_t adminOptions() { return admin().options.load(); }

}  // namespace scrivd
