/*
 * Counts the raw contacts, unified contacts and favourites of the local store, packs the counts
 * into a sync envelope, and checks a received set of counts against a fresh local one. Sending and
 * checking both start from the constructor, which takes the counts. The check relies on one
 * process-wide flag: a match clears it, the first mismatch sets it, and further mismatches return
 * early while it is set.
 */
#include "daemons/contactferryd/sync/Validation.h"

#include <atomic>
#include <cstdio>

#include "common/prefs/Preferences.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "platform/alerts/AlertRequest.h"

namespace contactferryd {

namespace {

// The process's mismatch-reported flag.
std::atomic<bool> mismatchReported{false};

// A missing domain, a missing key and a value that does not read as a boolean all give false.
bool alertEnabled() {
    auto prefs = common::prefs::Preferences::forDomain(kValidationDebugDomain);
    auto value = prefs ? prefs->copyValue("cvAlertEnabled") : std::nullopt;
    return value && value->asBool().value_or(false);
}

// An absent count prints as "-", which keeps it apart from a real 0: a message with only unified 9
// gives "raw:- unified:9 favorites:- showAlert:0".
std::string remoteText(const contactferry::ABSPBCountValidationObject& remote) {
    auto part = [](bool has, std::int64_t v) { return has ? std::to_string(v) : std::string("-"); };
    return "raw:" + part(remote.hasRawCount(), remote.rawCount()) + " unified:" + part(remote.hasUnifiedCount(), remote.unifiedCount()) +
           " favorites:" + part(remote.hasFavoritesCount(), remote.favoritesCount()) + " showAlert:" + (remote.showAlert() ? "1" : "0");
}

void showNotice() {
    platform::alerts::Alert notice;
    notice.header = "Sync validation failure";
    notice.message = "Contact count mismatch. Please file a bugrel against \"Saffel ContactFerry\"";
    notice.defaultButton = "OK";
    notice.level = platform::alerts::AlertLevel::Stop;
    // The answer is not awaited.
    auto shown = platform::alerts::show(notice, platform::Queue::serial("com.tamsor.contactferry.notice"), [](auto) {});
    if (!shown) generalLog().error("cannot show the census notice: %@", shown.error());
}

}  // namespace

ABSValidationSyncObject::ABSValidationSyncObject(ABSContactsInterface& contactsInterface, const ABSFavoritesFiles& files) {
    setChangeType(ChangeKind::Modify);
    // The lambda fills the members through this, so it has to finish before the constructor
    // returns.
    contactsInterface.accessSync([&](contacts::ContactStore& store) {
        auto unified = store.unifiedContactCount();
        unified_ = unified ? static_cast<std::int64_t>(*unified) : -1;
        favorites_ = static_cast<std::int64_t>(ABSFavoritesSyncObject::favoritesCount(files));
        auto raw = store.contactCount();
        raw_ = raw ? static_cast<std::int64_t>(*raw) : -1;
    });
}

std::string ABSValidationSyncObject::description() const {
    // snprintf stops at 127 characters plus the terminator, so an overlong text would be cut, not
    // overrun the buffer.
    char text[128];
    std::snprintf(text, sizeof text, "<ABSValidationSyncObject:%p raw:%lld unified:%lld favorites:%lld>", static_cast<const void*>(this),
                  static_cast<long long>(raw_), static_cast<long long>(unified_), static_cast<long long>(favorites_));
    return text;
}

std::optional<common::Bytes> ABSValidationSyncObject::createProtobufWithOptions(const common::Dictionary&) const {
    auto counts = std::make_shared<contactferry::ABSPBCountValidationObject>();
    // A count of -1 is left out, so the receiver does not compare it: with raw -1, unified 2 and
    // favourites 0, only the last two travel.
    if (raw_ >= 0) counts->setRawCount(raw_);
    if (unified_ >= 0) counts->setUnifiedCount(unified_);
    if (favorites_ >= 0) counts->setFavoritesCount(favorites_);
    counts->setShowAlert(alertEnabled());
    contactferry::ABSPBSyncObject envelope;
    envelope.setCountValidationObject(std::move(counts));
    return sealEnvelope(envelope);
}

void ABSValidationSyncObject::validateAgainst(const contactferry::ABSPBCountValidationObject& remote, ABSContactsInterface& contactsInterface,
                                              const ABSFavoritesFiles& files) {
    const ABSValidationSyncObject local(contactsInterface, files);
    // Only counts present in the message can differ, so a message without any counts as a match
    // and clears the flag.
    const bool mismatch = (remote.hasRawCount() && remote.rawCount() != local.raw_) ||
                          (remote.hasUnifiedCount() && remote.unifiedCount() != local.unified_) ||
                          (remote.hasFavoritesCount() && remote.favoritesCount() != local.favorites_);
    if (!mismatch) {
        generalLog().log("Validation successful.");
        mismatchReported = false;
        return;
    }
    // A lasting mismatch is reported once.
    if (mismatchReported.exchange(true)) return;
    // Reached only by the call that turned the flag from false to true. A repeat has already
    // returned, so its showAlert is not looked at.
    generalLog().fault("Census mismatch. Local: %@, remote: %@", local.description(), remoteText(remote));
    if (remote.hasShowAlert() && remote.showAlert()) showNotice();
}

void ABSValidationSyncObject::resetReportedForTesting() { mismatchReported = false; }

}  // namespace contactferryd
