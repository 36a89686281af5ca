#pragma once
// The changes of one save of the contacts store, applied together or not at all (in the order
// given): adds, updates and deletes of contacts, and changes of link groups.

#include <string>
#include <variant>
#include <vector>

#include "platform/contacts/Contact.h"
#include "platform/contacts/ContactsConstants.h"

namespace platform::contacts {

class SaveRequest {
public:
    struct Add {
        Contact contact;
        std::string container;
    };
    // Replaces the stored properties of the contact with this identifier.
    struct Update {
        Contact contact;
    };
    struct Delete {
        std::string identifier;
    };
    // `identifier` joins the link group of `to` (a new group when `to` is in none).
    struct Link {
        std::string identifier;
        std::string to;
    };
    // `identifier` leaves its link group; a group left with one member dissolves.
    struct Unlink {
        std::string identifier;
    };
    // Within its link group, `identifier` supplies the unified contact's name (or image).
    struct PreferForName {
        std::string identifier;
    };
    struct PreferForImage {
        std::string identifier;
    };
    // The link identifier of `identifier`'s whole group (or of the contact alone).
    struct SetLinkIdentifier {
        std::string linkIdentifier;
        std::string identifier;
    };
    using Change = std::variant<Add, Update, Delete, Link, Unlink, PreferForName, PreferForImage, SetLinkIdentifier>;

    void addContact(Contact contact, std::string container = std::string(kDefaultContainerIdentifier)) {
        changes_.push_back(Add{std::move(contact), std::move(container)});
    }
    void updateContact(Contact contact) { changes_.push_back(Update{std::move(contact)}); }
    void deleteContact(std::string identifier) { changes_.push_back(Delete{std::move(identifier)}); }
    void linkContact(std::string identifier, std::string to) { changes_.push_back(Link{std::move(identifier), std::move(to)}); }
    void unlinkContact(std::string identifier) { changes_.push_back(Unlink{std::move(identifier)}); }
    void preferLinkedContactForName(std::string identifier) { changes_.push_back(PreferForName{std::move(identifier)}); }
    void preferLinkedContactForImage(std::string identifier) { changes_.push_back(PreferForImage{std::move(identifier)}); }
    void setLinkIdentifier(std::string linkIdentifier, std::string identifier) {
        changes_.push_back(SetLinkIdentifier{std::move(linkIdentifier), std::move(identifier)});
    }

    const std::vector<Change>& changes() const { return changes_; }
    bool empty() const { return changes_.empty(); }

private:
    std::vector<Change> changes_;
};

}  // namespace platform::contacts
