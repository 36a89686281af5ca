/*
 * Turns audio-call interactions into dictionaries and appends them, or lists of identifiers to
 * delete, to one record feed. Donating and deleting only build an entry whose "action" tells them
 * apart; both hand it to the same helper, which appends it and then reports the outcome. The
 * append happens on the caller's thread, while the completion is queued on a serial queue of this
 * file.
 */
#include "platform/intents/Intents.h"

#include "common/log/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::intents {

namespace {

const common::Log kIntentsLog{"com.tamsor.intents", "interactions"};

// Made on first use and shared by all later calls. Being serial, it runs completions one at a time
// in the order they were queued.
const Queue& frameworkQueue() {
    static const Queue queue = Queue::serial("com.tamsor.intents.interactions");
    return queue;
}

// Missing optional fields are left out rather than stored as null or empty, so a reader tests for
// the key. The handle type is stored as its number: PhoneNumber becomes 2.
common::Value personValue(const Person& person) {
    common::Value handle(common::Dictionary{});
    handle.set("value", person.handle.value);
    handle.set("type", static_cast<std::int64_t>(person.handle.type));
    if (person.handle.label) handle.set("label", *person.handle.label);
    common::Value out(common::Dictionary{});
    out.set("handle", std::move(handle));
    if (person.contactIdentifier) out.set("contactIdentifier", *person.contactIdentifier);
    if (person.displayName) out.set("displayName", *person.displayName);
    return out;
}

void record(common::Value entry, Completion completion) {
    // Appending comes before queuing the completion, so a caller told of success can already read
    // the entry back from the feed.
    auto appended = simfeed::append(kIntentsFeed, entry);
    std::optional<common::Error> error;
    if (!appended) {
        kIntentsLog.error("Could not record an interaction change: %@", appended.error());
        // A failed append does not return early: the error is kept and passed on, so the
        // completion runs in both cases.
        error = appended.error();
    }
    // The callback can be called once and is moved out when it runs, hence the mutable lambda. An
    // empty completion is allowed and simply skipped.
    frameworkQueue().async([completion = std::move(completion), error]() mutable {
        if (completion) std::move(completion)(error);
    });
}

}  // namespace

// Enumerations and status fields are written as 64-bit integers and the interval as a nested
// dictionary, absent when there is none. Tests compare a recorded donation with this same value,
// so a key changed here changes the feed's format.
common::Value Interaction::toValue() const {
    common::Array persons;
    for (const Person& person : intent.contacts) persons.push_back(personValue(person));
    common::Value intentValue(common::Dictionary{});
    intentValue.set("class", "StartAudioCallIntent");
    intentValue.set("destinationType", static_cast<std::int64_t>(intent.destinationType));
    intentValue.set("contacts", common::Value(std::move(persons)));
    intentValue.set("preferredCallProvider", static_cast<std::int64_t>(intent.preferredCallProvider));
    intentValue.set("ttyType", static_cast<std::int64_t>(intent.ttyType));
    intentValue.set("launchId", intent.launchId);
    intentValue.set("extensionBundleId", intent.extensionBundleId);
    common::Value out(common::Dictionary{});
    out.set("intent", std::move(intentValue));
    out.set("direction", static_cast<std::int64_t>(direction));
    out.set("intentHandlingStatus", static_cast<std::int64_t>(intentHandlingStatus));
    out.set("identifier", identifier);
    if (dateInterval) {
        common::Value interval(common::Dictionary{});
        interval.set("start", dateInterval->start);
        interval.set("duration", dateInterval->duration);
        out.set("dateInterval", std::move(interval));
    }
    return out;
}

std::optional<std::string> personHandleLabelForLabeledValue(const std::optional<std::string>& contactsLabel) {
    if (!contactsLabel) return std::nullopt;
    // Matching is exact and includes the wrapping marks, so a plain "Home" is not found here and
    // comes back unchanged, capital letter included.
    static const std::pair<std::string_view, std::string_view> kLabels[] = {
        {"_$!<Home>!$_", "home"},      {"_$!<Work>!$_", "work"},       {"_$!<Mobile>!$_", "mobile"},
        {"_$!<Main>!$_", "main"},      {"_$!<Other>!$_", "other"},     {"_$!<HomeFAX>!$_", "homeFax"},
        {"_$!<WorkFAX>!$_", "workFax"}, {"_$!<Pager>!$_", "pager"},
    };
    for (const auto& [contacts, label] : kLabels)
        if (*contactsLabel == contacts) return std::string(label);
    return contactsLabel;
}

void donate(const Interaction& interaction, Completion completion) {
    common::Value entry(common::Dictionary{});
    entry.set("action", "donate");
    entry.set("interaction", interaction.toValue());
    record(std::move(entry), std::move(completion));
}

void deleteInteractions(const std::vector<std::string>& identifiers, Completion completion) {
    // Identifiers are not checked against earlier donations, and an empty list is still recorded
    // as a deletion with no identifiers.
    common::Array ids(identifiers.begin(), identifiers.end());
    common::Value entry(common::Dictionary{});
    entry.set("action", "delete");
    entry.set("identifiers", common::Value(std::move(ids)));
    record(std::move(entry), std::move(completion));
}

}  // namespace platform::intents
