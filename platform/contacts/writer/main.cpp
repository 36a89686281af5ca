// Writes the device's contacts store from another process than the one under test, as a
// person editing contacts would: the operations given are one save.
//
//   platform_contacts_writer add <identifier> <vcard-file>      a new contact with the card's properties
//   platform_contacts_writer update <identifier> <vcard-file>   the contact's properties replaced
//   platform_contacts_writer delete <identifier>
//   platform_contacts_writer link <identifier> <to-identifier>
//   platform_contacts_writer me <identifier>                    (after the save)
//   platform_contacts_writer fail-saves <count>                 the next saves fail
//
// Several operations may follow one another on one command line. The device root is the
// process's (its environment).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/contacts/ContactStore.h"
#include "platform/contacts/VCard.h"

namespace {

using namespace platform::contacts;

int usage() {
    std::fprintf(stderr, "usage: platform_contacts_writer (add|update ID FILE | delete ID | link ID TO | me ID | fail-saves N)...\n");
    return 64;
}

common::Result<Contact> card(const std::string& identifier, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto contacts = TRY(contactsFromVCard(text.str()));
    Contact c = std::move(contacts.front());
    c.identifier = identifier;
    return c;
}

int run(const std::vector<std::string>& args) {
    ContactStore store;
    SaveRequest request;
    std::vector<std::string> me;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& op = args[i];
        const std::size_t left = args.size() - i - 1;
        if ((op == "add" || op == "update") && left >= 2) {
            auto contact = card(args[i + 1], args[i + 2]);
            if (!contact) return std::fprintf(stderr, "%s\n", contact.error().description().c_str()), 2;
            if (op == "add") request.addContact(std::move(*contact));
            else request.updateContact(std::move(*contact));
            i += 3;
        } else if (op == "delete" && left >= 1) {
            request.deleteContact(args[i + 1]);
            i += 2;
        } else if (op == "link" && left >= 2) {
            request.linkContact(args[i + 1], args[i + 2]);
            i += 3;
        } else if (op == "me" && left >= 1) {
            me.push_back(args[i + 1]);
            i += 2;
        } else if (op == "fail-saves" && left >= 1) {
            if (auto done = store.failNextSaves(std::strtoll(args[i + 1].c_str(), nullptr, 10)); !done)
                return std::fprintf(stderr, "%s\n", done.error().description().c_str()), 2;
            i += 2;
        } else {
            return usage();
        }
    }
    if (!request.empty())
        if (auto saved = store.execute(request); !saved) return std::fprintf(stderr, "%s\n", saved.error().description().c_str()), 1;
    for (const std::string& identifier : me)
        if (auto set = store.setMeContact(identifier); !set) return std::fprintf(stderr, "%s\n", set.error().description().c_str()), 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    return run(args);
}
