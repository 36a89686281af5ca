#pragma once
// The device's contacts store: one SQLite file under "/var/mobile/Library/AddressBook/", shared
// by every process that makes a ContactStore on it. Contacts are read by structured predicates
// (never SQL text), one by one or as unified contacts, and changed by save requests, each
// applied whole or not at all; every contact a save touches gets its modification date.
//
// Unified contacts: contacts sharing a link identifier form one unified contact, identified by
// that link identifier, showing the name of the member preferred for the name (else the first
// member saved) and the image of the member preferred for the image, with its members in
// `linkedContacts`. A contact in no group (or alone in one) is its own unified contact. Unified
// contacts are ordered by name (family, given, organisation) and numbered in that order: the
// preferred-name positions.
//
// After each successful save the store posts kDatabaseChangedByOtherProcessNotification
// system-wide; observeChangesByOtherProcesses hears only other processes' saves. Thread-safe:
// each call runs on the store's own serial queue.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/contacts/Contact.h"
#include "platform/contacts/SaveRequest.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace platform::contacts {

inline constexpr std::string_view kContactsErrorDomain = "com.tamsor.platform.contacts.ErrorDomain";

enum class ContactsError : std::int64_t {
    RecordDoesNotExist = 200,     // a save names a contact the store does not hold
    DuplicateIdentifier = 201,    // an add names an identifier the store holds
    InjectedFailure = 300,        // failNextSaves() asked for it
};

struct ContactPredicate {
    enum class Kind { All, Identifiers, LegacyIdentifier, PreferredNameRange, EmailAddress, PhoneNumber };
    Kind kind = Kind::All;
    std::vector<std::string> identifiers{};
    std::int64_t legacyIdentifier = 0;
    std::size_t location = 0, length = 0;
    std::string address{};

    static ContactPredicate all() { return {}; }
    // Unified: the unified contacts with one of these identifiers or with a member of one.
    static ContactPredicate withIdentifiers(std::vector<std::string> identifiers) {
        return {.kind = Kind::Identifiers, .identifiers = std::move(identifiers)};
    }
    static ContactPredicate withLegacyIdentifier(std::int64_t legacy) { return {.kind = Kind::LegacyIdentifier, .legacyIdentifier = legacy}; }
    // The contacts at preferred-name positions location .. location + length - 1.
    static ContactPredicate inPreferredNameRange(std::size_t location, std::size_t length) {
        return {.kind = Kind::PreferredNameRange, .location = location, .length = length};
    }
    // The contacts with this e-mail address (letter case aside), in name order.
    static ContactPredicate matchingEmailAddress(std::string address) { return {.kind = Kind::EmailAddress, .address = std::move(address)}; }
    // The contacts with this phone number: the same digits, or one number ending in the other's
    // seven or more digits (a country or trunk prefix aside), in name order.
    static ContactPredicate matchingPhoneNumber(std::string number) { return {.kind = Kind::PhoneNumber, .address = std::move(number)}; }
};

struct FetchRequest {
    ContactPredicate predicate{};
    // Unified contacts (in name order), or the stored contacts one by one (in name order for
    // a range, else in the order they were first saved).
    bool unifyResults = true;
};

class ContactStore {
public:
    // The device's store.
    ContactStore();
    // The store in another file (a device path), for tools and tests.
    explicit ContactStore(std::string databaseDevicePath);
    ~ContactStore();
    ContactStore(const ContactStore&) = delete;
    ContactStore& operator=(const ContactStore&) = delete;

    common::Result<std::vector<Contact>> fetch(const FetchRequest& request);
    common::Result<std::optional<Contact>> unifiedContact(const std::string& identifier);
    common::Result<std::size_t> unifiedContactCount();
    // Every stored contact, linked ones one by one.
    common::Result<std::size_t> contactCount();

    common::Result<void> execute(const SaveRequest& request);

    // The user's own card, unified; none when not set or deleted.
    common::Result<std::optional<Contact>> meContact();
    common::Result<void> setMeContact(const std::string& identifier);

    // For tests that write the store: the next `count` saves, in any process, fail with
    // InjectedFailure and change nothing.
    common::Result<void> failNextSaves(std::int64_t count);

    static common::Result<notify::Registration> observeChangesByOtherProcesses(Queue queue, notify::Handler handler);

private:
    struct State;
    template <class F>
    auto onQueue(F&& f) -> decltype(f());

    std::unique_ptr<State> state_;
};

}  // namespace platform::contacts
