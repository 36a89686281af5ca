/*
 * Turns a recent call into a donated audio-call interaction and removes donated interactions by
 * call id. A donation first maps the call's provider, then resolves the remote participants
 * through the contacts store, and refuses a call whose media type is not audio. A contact that
 * cannot be found costs the person its name and label but does not stop the donation. Donating and
 * deleting both report through completions that hold copies of what they log and no pointer to the
 * manager.
 */
#include "daemons/CallLogFerry/CHInteraction.h"

#include <algorithm>
#include <cctype>

#include "common/core/Time.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/contacts/ContactStore.h"

namespace calllogferry {

namespace ch = platform::callhistory;
namespace in = platform::intents;

namespace {

// Completions may run after the manager is gone: they log on a handle of their own.
const common::Log kIntentLog{"com.tamsor.callhistory", "intent"};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char l, char r) {
               return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
           });
}

// 0 stands for a provider that donateDialmereInteractionWithCall refuses; a call without a
// provider gives 0 too.
int callProvider(const std::optional<std::string>& serviceProvider) {
    if (serviceProvider == ch::kServiceProviderVideo) return 2;
    if (serviceProvider == ch::kServiceProviderTelephony) return 1;
    return 0;
}

// Maps 1 to 2 and 2 to 3; other values, 0 included, give 1.
int ttyTypeFor(std::uint32_t ttyType) { return ttyType == 1 ? 2 : ttyType == 2 ? 3 : 1; }

}  // namespace

CHInteraction::CHInteraction() : CHLogger("intent"), contacts_(std::make_unique<platform::contacts::ContactStore>()) {}

// Defined here because the header only declares ContactStore, and deleting one through the
// unique_ptr needs the full type.
CHInteraction::~CHInteraction() = default;

in::PersonHandle CHInteraction::personHandle(const ch::CHHandle& handle, const platform::contacts::Contact* contact) {
    in::PersonHandle out;
    out.value = handle.value;
    out.type = handle.type == ch::CHHandleType::PhoneNumber ? in::PersonHandleType::PhoneNumber
               : handle.type == ch::CHHandleType::EmailAddress ? in::PersonHandleType::EmailAddress
                                                               : in::PersonHandleType::Unknown;
    if (!contact) return out;
    std::optional<std::string> label;
    // Kept apart from label because a matching entry may have no label. That case still goes
    // through personHandleLabelForLabeledValue, while a contact without a matching entry leaves
    // out.label untouched.
    bool matched = false;
    if (handle.type == ch::CHHandleType::PhoneNumber) {
        for (const auto& entry : contact->phoneNumbers) {
            const std::string digits = ch::CHPhoneNumber::normalized(entry.value);
            if (digits == handle.normalizedValue.value_or(handle.comparableValue())) {
                label = entry.label;
                matched = true;
            }
        }
    } else if (handle.type == ch::CHHandleType::EmailAddress) {
        for (const auto& entry : contact->emailAddresses) {
            if (equalIgnoringCase(entry.value, handle.value)) {
                label = entry.label;
                matched = true;
            }
        }
    }
    if (matched) out.label = in::personHandleLabelForLabeledValue(label);
    return out;
}

// A handle that is neither a phone number nor an email address, a failed fetch and an empty result
// still give a person with the bare handle, so one unresolved participant does not stop the
// donation.
in::Person CHInteraction::personFor(const ch::CHHandle& handle) {
    std::optional<platform::contacts::ContactPredicate> query;
    if (handle.type == ch::CHHandleType::EmailAddress)
        query = platform::contacts::ContactPredicate::matchingEmailAddress(handle.normalizedValue.value_or(handle.value));
    else if (handle.type == ch::CHHandleType::PhoneNumber)
        query = platform::contacts::ContactPredicate::matchingPhoneNumber(handle.normalizedValue.value_or(handle.value));
    in::Person person;
    if (!query) {
        person.handle = personHandle(handle, nullptr);
        return person;
    }
    auto found = contacts_->fetch({.predicate = *query});
    if (!found) {
        logHandle().error("Could not fetch contacts: %@", found.error());
        person.handle = personHandle(handle, nullptr);
        return person;
    }
    // contact points into found, which must stay alive and unchanged until the fields below are
    // copied. When several contacts match, the first is used.
    const platform::contacts::Contact* contact = found->empty() ? nullptr : &found->front();
    person.handle = personHandle(handle, contact);
    if (contact) {
        person.contactIdentifier = contact->identifier;
        std::string name = contact->givenName.value_or("");
        // Given "A" and family "B" become "A B"; a family name alone gets no leading space.
        if (contact->familyName) name += (name.empty() ? "" : " ") + *contact->familyName;
        if (!name.empty()) person.displayName = name;
    }
    return person;
}

void CHInteraction::donateDialmereInteractionWithCall(const ch::CHRecentCall& call) {
    const auto& log = logHandle();
    const std::string id = call.uniqueId.value_or("(null)");
    log.log("Adding interaction for call %{public}s", id);
    // Checked before the participants are resolved, as resolving them may cost a contacts query
    // per handle.
    const int provider = callProvider(call.serviceProvider);
    if (provider == 0) {
        log.error("Cannot create intent for unknown call provider");
        return;
    }
    std::vector<in::Person> persons;
    for (const ch::CHHandle& handle : call.remoteParticipantHandles) persons.push_back(personFor(handle));
    if (call.mediaType() == ch::kCallCategoryVideo) {
        log.error("Cannot create intent for video type");
        return;
    }
    if (call.mediaType() != ch::kCallCategoryAudio) {
        log.error("Cannot create intent for unknown media type");
        return;
    }
    in::Interaction interaction;
    interaction.intent.destinationType = 1;
    interaction.intent.contacts = std::move(persons);
    interaction.intent.preferredCallProvider = provider;
    interaction.intent.ttyType = ttyTypeFor(call.ttyType);
    interaction.intent.launchId = std::string(kCallLaunchIdentifier);
    interaction.intent.extensionBundleId = std::string(kCallIntentExtension);
    // The first test wins. A status of 2 meets 0x12 and gives direction 1, while 4 meets 0x0D and
    // gives 2. With neither, a line is logged and the interaction is still donated.
    if (call.callStatus & 0x12) interaction.direction = 1;
    else if (call.callStatus & 0x0D) interaction.direction = 2;
    else log.log("Unknown call direction: 0x%x", call.callStatus);
    interaction.intentHandlingStatus = 3;
    interaction.identifier = call.uniqueId.value_or("");
    if (call.timeToEstablish) {
        // The interval ends at the time of donation: a duration of 60 seconds and 5 to establish
        // give a length of 65 and a start 65 seconds ago. A call without timeToEstablish gets no
        // interval.
        const double length = call.duration + *call.timeToEstablish;
        interaction.dateInterval = in::DateInterval{common::nowUnix() - length, length};
    }
    in::donate(interaction, [id](std::optional<common::Error> error) {
        if (error) kIntentLog.error("Could not donate interaction for call %{public}s: %@", id, *error);
        else kIntentLog.log("Successfully donated interaction %{public}s for call %{public}s", "StartAudioCall", id);
    });
}

void CHInteraction::deleteInteractionWithCall(const std::optional<std::string>& uniqueId) {
    if (!uniqueId) return;
    deleteInteractionWithCalls({*uniqueId});
}

void CHInteraction::deleteInteractionWithCalls(const std::vector<std::string>& uniqueIds) {
    // Taken before the request so that the completion needs neither the vector nor this object.
    const std::size_t count = uniqueIds.size();
    in::deleteInteractions(uniqueIds, [count](std::optional<common::Error> error) {
        if (error) kIntentLog.error("Deleting interaction for %lu calls failed: %@", static_cast<unsigned long>(count), *error);
        else kIntentLog.log("Deleting interaction for %lu calls succeeded", static_cast<unsigned long>(count));
    });
}

}  // namespace calllogferry
