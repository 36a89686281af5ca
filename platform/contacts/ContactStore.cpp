/*
 * Keeps contacts in an SQLite table and serves fetches, saves and counts from it, with all
 * database work done on one serial queue. What the store searches or manages sits in columns, and
 * the remaining properties go into one property list blob per row. Rows sharing a link identifier
 * form a group, which fetches can merge into one unified contact. A save runs its changes in order
 * inside one transaction and then posts a notification for other processes. State's methods use
 * the open database directly, so ready() has to come first.
 */
#include "platform/contacts/ContactStore.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "common/core/Time.h"
#include "common/fs/FileTree.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/contacts/ContactProperties.h"
#include "platform/contacts/ContactsConstants.h"
#include "platform/contacts/StoreFiles.h"
#include "platform/sqlite/Database.h"

namespace platform::contacts {

namespace {

const common::Log kLog{"com.tamsor.platform.contacts", "store"};

// A null link_identifier means the contact is in no group. AUTOINCREMENT keeps SQLite from reusing
// the row number of a deleted contact, so an old number cannot come to mean someone else. The
// check on the me table's key limits that table to one row. Injected faults live in the database,
// so they outlast the store object that set them.
constexpr std::string_view kCreateTables = R"(
CREATE TABLE contacts (
    legacy_id INTEGER PRIMARY KEY AUTOINCREMENT,
    identifier TEXT NOT NULL UNIQUE,
    container TEXT NOT NULL,
    link_identifier TEXT,
    preferred_for_name INTEGER NOT NULL DEFAULT 0,
    preferred_for_image INTEGER NOT NULL DEFAULT 0,
    modification_date REAL,
    properties BLOB NOT NULL);
CREATE INDEX contacts_by_link ON contacts (link_identifier);
CREATE TABLE me (one INTEGER PRIMARY KEY CHECK (one = 1), identifier TEXT NOT NULL);
CREATE TABLE injected_faults (name TEXT PRIMARY KEY, remaining INTEGER NOT NULL);
)";

// read() takes these columns by position, so the order here and the indexes there must change
// together.
constexpr std::string_view kSelectColumns =
    "SELECT legacy_id, identifier, container, link_identifier, preferred_for_name, preferred_for_image, modification_date, properties "
    "FROM contacts";

common::Unexpected contactsFailure(ContactsError code, std::string description) {
    return common::fail(std::string(kContactsErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

// Lowers one byte at a time. The unsigned char parameter matters because std::tolower is undefined
// for negative values, which bytes of non-ASCII text can be as plain char.
std::string lowered(const std::optional<std::string>& s) {
    std::string out = s.value_or("");
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Name order: family, given, organisation, then the identifier so the order is total.
bool nameOrder(const Contact& a, const Contact& b) {
    // Absent names compare as empty text and so come first: a contact with only the organisation
    // Acme has the key ("", "", "acme") and sorts ahead of one with the family name Baker.
    auto key = [](const Contact& c) { return std::tuple(lowered(c.familyName), lowered(c.givenName), lowered(c.organizationName), c.identifier); };
    return key(a) < key(b);
}

// Labelled values the store names itself.
template <class T>
void nameValues(std::vector<LabeledValue<T>>& list) {
    // Identifiers that are already set are kept, so a value stays recognisable across updates;
    // only new values get a random one.
    for (auto& item : list)
        if (item.identifier.empty()) item.identifier = common::Uuid::random().string();
}

void nameAllValues(Contact& c) {
    nameValues(c.phoneNumbers);
    nameValues(c.emailAddresses);
    nameValues(c.postalAddresses);
    nameValues(c.urlAddresses);
    nameValues(c.contactRelations);
    nameValues(c.socialProfiles);
    nameValues(c.instantMessageAddresses);
    nameValues(c.dates);
}

common::Result<common::Bytes> encodeProperties(const Contact& c) { return common::plist::writeBinary(common::Value(propertiesRecord(c))); }

// A unified contact of two or more members.
Contact unify(std::vector<Contact> members) {
    // The first member supplies the name unless another is preferred, so the order of the input
    // matters. The caller must pass at least one member, and the first must have a link
    // identifier, since it is dereferenced below.
    const Contact* named = &members.front();
    const Contact* pictured = nullptr;
    for (const Contact& m : members) {
        if (m.isPreferredForName) named = &m;
        if (m.isPreferredForImage) pictured = &m;
    }
    // A full copy of the naming member: its texts and lists become those of the unified contact,
    // and the other members' own values stay reachable through linkedContacts.
    Contact unified = *named;
    if (!pictured) pictured = named;
    // Both images come from the same member, even if it has none, so a thumbnail is not paired
    // with another member's full picture.
    unified.imageData = pictured->imageData;
    unified.thumbnailImageData = pictured->thumbnailImageData;
    // The group's link identifier serves as the unified contact's identifier, which is why a fetch
    // by identifier also looks among the links.
    unified.identifier = *members.front().linkIdentifier;
    unified.isPreferredForName = unified.isPreferredForImage = false;
    // The unified contact carries the latest date of its members: with dates 100, 250 and none,
    // the result is 250.
    for (const Contact& m : members)
        if (m.modificationDate && (!unified.modificationDate || *m.modificationDate > *unified.modificationDate)) unified.modificationDate = m.modificationDate;
    unified.linkedContacts = std::move(members);
    return unified;
}

// Groups stored contacts (in save order) into unified contacts.
std::vector<Contact> unifyAll(std::vector<Contact> contacts) {
    std::map<std::string, std::vector<Contact>> groups;
    std::vector<std::string> order;
    for (Contact& c : contacts) {
        // The prefixes keep the two kinds of key apart, so a contact whose identifier happens to
        // equal some link identifier is not drawn into that group.
        std::string key = c.linkIdentifier ? "L" + *c.linkIdentifier : "C" + c.identifier;
        auto [it, added] = groups.try_emplace(key);
        // The map sorts by key, so the order of first appearance is recorded separately and the
        // result follows the input.
        if (added) order.push_back(key);
        it->second.push_back(std::move(c));
    }
    std::vector<Contact> unified;
    for (const std::string& key : order) {
        auto& members = groups[key];
        // A single contact is passed through unchanged, with its own identifier and no linked
        // contacts.
        unified.push_back(members.size() == 1 ? std::move(members.front()) : unify(std::move(members)));
    }
    return unified;
}


std::string digitsOf(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

// Compares digits only, then accepts the shorter number as the ending of the longer if it has at
// least 7 digits. "+1 (415) 555-0100" becomes 14155550100 and matches "555-0100", while "0100" is
// too short to match it. Text without digits matches nothing, not even itself.
bool samePhoneNumber(std::string_view a, std::string_view b) {
    const std::string x = digitsOf(a), y = digitsOf(b);
    if (x.empty() || y.empty()) return false;
    if (x == y) return true;
    const std::string& shorter = x.size() < y.size() ? x : y;
    const std::string& longer = x.size() < y.size() ? y : x;
    return shorter.size() >= 7 && longer.ends_with(shorter);
}

// Ignores case in the whole address, byte by byte. The lengths are compared first because
// std::equal reads the second range as far as the first one goes.
bool sameEmailAddress(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char l, char r) {
               return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
           });
}

bool hasAddress(const Contact& contact, const ContactPredicate& predicate) {
    const bool email = predicate.kind == ContactPredicate::Kind::EmailAddress;
    const auto& values = email ? contact.emailAddresses : contact.phoneNumbers;
    return std::any_of(values.begin(), values.end(), [&](const LabeledValue<std::string>& v) {
        return email ? sameEmailAddress(v.value, predicate.address) : samePhoneNumber(v.value, predicate.address);
    });
}
}  // namespace

struct ContactStore::State {
    Queue queue = Queue::serial("com.tamsor.platform.contacts.store");
    std::unique_ptr<sqlite::Database> db;
    std::string path;

    // Opens the database on first use, so creating a ContactStore does no file work. Runs on the
    // store's queue, like everything else that touches db.
    common::Result<void> ready() {
        if (db) return {};
        auto folder = std::filesystem::path(path).parent_path().string();
        TRY(common::fs::makePath(folder, 0755));
        sqlite::DatabaseOptions options;
        options.mode = 0644;
        options.queue = queue;
        options.schema.version = 1;
        options.schema.create = [](sqlite::Database& d) { return d.executeScript(kCreateTables); };
        db = std::make_unique<sqlite::Database>(path, std::move(options));
        TRY(db->open());
        giveStoreFilesToMobile(folder, {path, path + "-wal", path + "-shm"}, kLog);
        return {};
    }

    common::Result<Contact> read(sqlite::Statement& row) {
        Contact c;
        c.legacyIdentifier = TRY(row.integer(0));
        c.identifier = TRY(row.text(1));
        c.containerIdentifier = TRY(row.text(2));
        c.linkIdentifier = TRY(row.optionalText(3));
        c.isPreferredForName = TRY(row.integer(4)) != 0;
        c.isPreferredForImage = TRY(row.integer(5)) != 0;
        c.modificationDate = TRY(row.optionalReal(6));
        // An unreadable blob is logged and the contact is still returned with what its columns
        // hold, so one damaged row does not fail a whole fetch.
        auto record = common::plist::read(TRY(row.blob(7)));
        if (record) applyPropertiesRecord(*record, c);
        else kLog.error("contact %{public}s has an unreadable record: %@", c.identifier, record.error());
        return c;
    }

    // The condition is appended to the SQL as it stands, so it must be fixed text starting with a
    // space; values go through the bound arguments.
    template <class... Args>
    common::Result<std::vector<Contact>> select(const std::string& where, const Args&... args) {
        auto statement = TRY(db->prepare(std::string(kSelectColumns) + where));
        TRY(statement.bindAll(args...));
        std::vector<Contact> out;
        while (TRY(statement.step())) out.push_back(TRY(read(statement)));
        return out;
    }

    common::Result<std::vector<Contact>> withIdentifiers(const std::vector<std::string>& ids) {
        std::vector<Contact> out;
        // The set drops repeated identifiers. Without it an unlinked contact asked for twice would
        // come back twice, and unifyAll() would then hand the pair to unify(), which needs a link
        // identifier.
        for (const std::string& id : std::set<std::string>(ids.begin(), ids.end())) {
            auto found = TRY(select(" WHERE identifier = ?", id));
            for (Contact& c : found) out.push_back(std::move(c));
        }
        // The set returns identifiers in text order, so the contacts are put back into save order
        // by row number.
        std::sort(out.begin(), out.end(), [](const Contact& a, const Contact& b) { return a.legacyIdentifier < b.legacyIdentifier; });
        return out;
    }

    // The stored contacts of every unified contact that one of `matches` belongs to.
    common::Result<std::vector<Contact>> groupsOf(const std::vector<Contact>& matches) {
        // Collecting the links in a set reads each group once, even when several of its members
        // matched.
        std::set<std::string> links, solos;
        for (const Contact& c : matches) c.linkIdentifier ? (void)links.insert(*c.linkIdentifier) : (void)solos.insert(c.identifier);
        std::vector<Contact> out;
        for (const std::string& link : links) {
            auto members = TRY(select(" WHERE link_identifier = ?", link));
            for (Contact& c : members) out.push_back(std::move(c));
        }
        for (const Contact& c : matches)
            if (!c.linkIdentifier) out.push_back(c);
        // Save order decides which member unify() takes when none is preferred, so it is restored
        // here before grouping.
        std::sort(out.begin(), out.end(), [](const Contact& a, const Contact& b) { return a.legacyIdentifier < b.legacyIdentifier; });
        return out;
    }

    common::Result<std::vector<Contact>> fetch(const FetchRequest& request) {
        TRY(ready());
        const ContactPredicate& p = request.predicate;
        if (p.kind == ContactPredicate::Kind::Identifiers || p.kind == ContactPredicate::Kind::LegacyIdentifier) {
            std::vector<Contact> matches = p.kind == ContactPredicate::Kind::LegacyIdentifier
                                               ? TRY(select(" WHERE legacy_id = ?", p.legacyIdentifier))
                                               : TRY(withIdentifiers(p.identifiers));
            // Without unification the matches are returned in save order, not name order.
            if (!request.unifyResults) return matches;
            if (p.kind == ContactPredicate::Kind::Identifiers) {
                // A unified contact is also found by its own identifier, the group's link identifier.
                for (const std::string& id : p.identifiers) {
                    auto members = TRY(select(" WHERE link_identifier = ?", id));
                    for (Contact& c : members) matches.push_back(std::move(c));
                }
            }
            // Each match is first widened to its whole group, so asking for one member yields the
            // complete unified contact. Asking for two members of the same group yields it once.
            std::vector<Contact> unified = unifyAll(TRY(groupsOf(matches)));
            std::sort(unified.begin(), unified.end(), nameOrder);
            return unified;
        }
        std::vector<Contact> all = TRY(select(" ORDER BY legacy_id"));
        // Unification comes before the filters and the range below, so these work on unified
        // contacts and a group takes one place in the range.
        if (request.unifyResults) all = unifyAll(std::move(all));
        if (p.kind == ContactPredicate::Kind::All && !request.unifyResults) return all;
        std::sort(all.begin(), all.end(), nameOrder);
        if (p.kind == ContactPredicate::Kind::EmailAddress || p.kind == ContactPredicate::Kind::PhoneNumber) {
            std::erase_if(all, [&](const Contact& c) { return !hasAddress(c, p); });
            return all;
        }
        if (p.kind == ContactPredicate::Kind::PreferredNameRange) {
            // Both ends are clamped, and the length is clamped before the addition so the sum
            // cannot overflow. With 5 contacts, location 3 and a huge length give 3 to 5, two
            // contacts; location 9 gives 5 to 5, an empty result.
            const std::size_t from = std::min(p.location, all.size()), to = std::min(all.size(), from + std::min(p.length, all.size()));
            return std::vector<Contact>(std::make_move_iterator(all.begin() + from), std::make_move_iterator(all.begin() + to));
        }
        return all;
    }

    common::Result<std::optional<Contact>> one(const std::string& identifier) {
        auto found = TRY(select(" WHERE identifier = ?", identifier));
        if (found.empty()) return std::optional<Contact>();
        return std::optional<Contact>(std::move(found.front()));
    }

    // Turns a missing contact into an error, so a change that names one stops the save.
    common::Result<Contact> existing(const std::string& identifier) {
        auto found = TRY(one(identifier));
        if (!found) return contactsFailure(ContactsError::RecordDoesNotExist, "the store holds no contact " + identifier);
        return std::move(*found);
    }

    common::Result<void> apply(const SaveRequest::Change& change, double now) {
        // Overload resolution picks the applyOne for the change's type; a new kind of change
        // without its own overload does not compile.
        return std::visit([&](const auto& c) { return applyOne(c, now); }, change);
    }

    common::Result<void> applyOne(const SaveRequest::Add& add, double now) {
        // Only the container and the properties are taken from the request. Any link, preference,
        // row number or date in the given contact is not stored, so a new contact starts outside
        // any group.
        Contact c = add.contact;
        if (c.identifier.empty()) c.identifier = common::Uuid::random().string();
        // The lookup runs inside the save's transaction and so also sees contacts added by earlier
        // changes of the same request.
        if (TRY(one(c.identifier))) return contactsFailure(ContactsError::DuplicateIdentifier, "the store already holds " + c.identifier);
        nameAllValues(c);
        return db->execute("INSERT INTO contacts (identifier, container, modification_date, properties) VALUES (?, ?, ?, ?)", c.identifier,
                           add.container, now, TRY(encodeProperties(c)));
    }
    common::Result<void> applyOne(const SaveRequest::Update& update, double now) {
        // An UPDATE that matches no row succeeds in SQLite, so a missing contact has to be
        // detected beforehand.
        TRY(existing(update.contact.identifier));
        Contact c = update.contact;
        nameAllValues(c);
        // Container, link and preferences keep their stored values whatever the given contact
        // says; they have changes of their own.
        return db->execute("UPDATE contacts SET modification_date = ?, properties = ? WHERE identifier = ?", now, TRY(encodeProperties(c)),
                           c.identifier);
    }
    common::Result<void> applyOne(const SaveRequest::Delete& del, double) {
        // Read before the row goes, because its link identifier is needed afterwards to check the
        // group it leaves.
        Contact c = TRY(existing(del.identifier));
        TRY(db->execute("DELETE FROM contacts WHERE identifier = ?", del.identifier));
        // No foreign key ties the me table to the contacts, so its row is removed by hand if it
        // names this contact.
        TRY(db->execute("DELETE FROM me WHERE identifier = ?", del.identifier));
        return dissolveIfAlone(c.linkIdentifier, 0);
    }
    common::Result<void> applyOne(const SaveRequest::Link& link, double now) {
        Contact member = TRY(existing(link.identifier));
        Contact anchor = TRY(existing(link.to));
        // The member joins the anchor's group, or a new one is made for the two if the anchor has
        // none.
        std::string group = anchor.linkIdentifier.value_or(common::Uuid::random().string());
        TRY(db->execute("UPDATE contacts SET link_identifier = ?, modification_date = ? WHERE identifier IN (?, ?)", group, now, anchor.identifier,
                        member.identifier));
        // The member may have left another group. If A was linked with B alone and is now linked
        // to C, B is left by itself and its old group is dissolved.
        if (member.linkIdentifier && member.linkIdentifier != group) TRY(dissolveIfAlone(member.linkIdentifier, now));
        return {};
    }
    common::Result<void> applyOne(const SaveRequest::Unlink& unlink, double now) {
        Contact c = TRY(existing(unlink.identifier));
        // The preferences are cleared with the link, since they mean something only within a
        // group.
        TRY(db->execute(
            "UPDATE contacts SET link_identifier = NULL, preferred_for_name = 0, preferred_for_image = 0, modification_date = ? WHERE identifier = ?",
            now, c.identifier));
        return dissolveIfAlone(c.linkIdentifier, now);
    }
    common::Result<void> applyOne(const SaveRequest::PreferForName& prefer, double now) { return preferIn("preferred_for_name", prefer.identifier, now); }
    common::Result<void> applyOne(const SaveRequest::PreferForImage& prefer, double now) { return preferIn("preferred_for_image", prefer.identifier, now); }
    common::Result<void> applyOne(const SaveRequest::SetLinkIdentifier& set, double now) {
        Contact c = TRY(existing(set.identifier));
        // For a linked contact the whole group takes the new identifier, so its members stay
        // together; an unlinked contact is changed alone.
        if (c.linkIdentifier)
            return db->execute("UPDATE contacts SET link_identifier = ?, modification_date = ? WHERE link_identifier = ?", set.linkIdentifier, now,
                               *c.linkIdentifier);
        return db->execute("UPDATE contacts SET link_identifier = ?, modification_date = ? WHERE identifier = ?", set.linkIdentifier, now,
                           c.identifier);
    }

    // `column` names one of the two preference columns, never outside text.
    common::Result<void> preferIn(std::string_view column, const std::string& identifier, double now) {
        Contact c = TRY(existing(identifier));
        // SQLite cannot bind a column name as a parameter, so it is put into the statement text.
        const std::string col(column);
        // Clears the flag across the group before setting it on one contact, so the new preference
        // replaces the old one.
        if (c.linkIdentifier) TRY(db->execute("UPDATE contacts SET " + col + " = 0 WHERE link_identifier = ?", *c.linkIdentifier));
        return db->execute("UPDATE contacts SET " + col + " = 1, modification_date = ? WHERE identifier = ?", now, identifier);
    }

    // A group left with one member is no group.
    common::Result<void> dissolveIfAlone(const std::optional<std::string>& link, double now) {
        if (!link) return {};
        auto members = TRY(select(" WHERE link_identifier = ?", *link));
        // A group of two or more stands, and an empty one has no rows to change.
        if (members.size() != 1) return {};
        return db->execute(
            "UPDATE contacts SET link_identifier = NULL, preferred_for_name = 0, preferred_for_image = 0, modification_date = ? WHERE identifier = ?",
            now > 0 ? now : common::nowUnix(), members.front().identifier);
    }

    common::Result<void> execute(const SaveRequest& request) {
        TRY(ready());
        // An injected failure is used up on its own: the failed save's rollback keeps it spent.
        TRY(db->execute("UPDATE injected_faults SET remaining = remaining - 1 WHERE name = 'save' AND remaining > 0"));
        // A changed row means a fault was still pending. With 2 remaining, this save and the next
        // fail, and the third finds 0, changes nothing and goes ahead.
        if (db->changes() > 0) return contactsFailure(ContactsError::InjectedFailure, "the save was made to fail");
        TRY(db->transaction([&]() -> common::Result<void> {
            // Read once, so that the changes of one save share the same modification date.
            const double now = common::nowUnix();
            // The first change that fails ends the loop, and its error is returned from the
            // transaction.
            for (const auto& change : request.changes()) TRY(apply(change, now));
            return {};
        }));
        // Posted after the transaction, when the save already stands, so a failed post is logged
        // and the save still reports success.
        if (auto posted = notify::post(kDatabaseChangedByOtherProcessNotification); !posted)
            kLog.error("cannot tell other processes of the save: %@", posted.error());
        return {};
    }
};

template <class F>
auto ContactStore::onQueue(F&& f) -> decltype(f()) {
    // Blocks the caller until the work has run, which is why the lambdas below may capture their
    // arguments by reference.
    return state_->queue.syncValue(std::forward<F>(f));
}

ContactStore::ContactStore() : ContactStore(std::string(kAddressBookFolder) + "/" + std::string(kStoreDatabaseName)) {}

ContactStore::ContactStore(std::string databaseDevicePath) : state_(std::make_unique<State>()) { state_->path = std::move(databaseDevicePath); }

ContactStore::~ContactStore() {
    // The database is closed on its own queue, after work queued there earlier.
    state_->queue.sync([this] { state_->db.reset(); });
}

common::Result<std::vector<Contact>> ContactStore::fetch(const FetchRequest& request) {
    return onQueue([&] { return state_->fetch(request); });
}

common::Result<std::optional<Contact>> ContactStore::unifiedContact(const std::string& identifier) {
    // The identifier may be that of a stored contact or that of a group; either leads to the same
    // unified contact.
    auto found = TRY(fetch({.predicate = ContactPredicate::withIdentifiers({identifier})}));
    if (found.empty()) return std::optional<Contact>();
    return std::optional<Contact>(std::move(found.front()));
}

common::Result<std::size_t> ContactStore::unifiedContactCount() {
    return onQueue([&]() -> common::Result<std::size_t> {
        TRY(state_->ready());
        // One per link group, one per contact in none.
        auto count = TRY(state_->db->cached("SELECT COUNT(DISTINCT COALESCE('L' || link_identifier, 'C' || identifier)) FROM contacts"));
        TRY(count.step());
        return static_cast<std::size_t>(TRY(count.integer(0)));
    });
}

common::Result<std::size_t> ContactStore::contactCount() {
    return onQueue([&]() -> common::Result<std::size_t> {
        TRY(state_->ready());
        auto count = TRY(state_->db->cached("SELECT COUNT(*) FROM contacts"));
        TRY(count.step());
        return static_cast<std::size_t>(TRY(count.integer(0)));
    });
}

common::Result<void> ContactStore::execute(const SaveRequest& request) {
    return onQueue([&] { return state_->execute(request); });
}

common::Result<std::optional<Contact>> ContactStore::meContact() {
    // Only the identifier is read in this turn on the queue; the contact is fetched in a second
    // one. If it was deleted in between, the result is none rather than an error.
    auto identifier = TRY(onQueue([&]() -> common::Result<std::optional<std::string>> {
        TRY(state_->ready());
        auto me = TRY(state_->db->cached("SELECT identifier FROM me"));
        if (!TRY(me.step())) return std::optional<std::string>();
        return std::optional<std::string>(TRY(me.text(0)));
    }));
    if (!identifier) return std::optional<Contact>();
    return unifiedContact(*identifier);
}

common::Result<void> ContactStore::setMeContact(const std::string& identifier) {
    return onQueue([&]() -> common::Result<void> {
        TRY(state_->ready());
        // Refuses an identifier the store does not hold. This must be a stored contact's own
        // identifier, not a group's.
        TRY(state_->existing(identifier));
        // The fixed key 1 makes a second call replace the earlier choice.
        return state_->db->execute("INSERT OR REPLACE INTO me (one, identifier) VALUES (1, ?)", identifier);
    });
}

common::Result<void> ContactStore::failNextSaves(std::int64_t count) {
    return onQueue([&]() -> common::Result<void> {
        TRY(state_->ready());
        // Replaces any count still pending instead of adding to it, so a count of 0 cancels the
        // remaining failures.
        return state_->db->execute("INSERT OR REPLACE INTO injected_faults (name, remaining) VALUES ('save', ?)", count);
    });
}

common::Result<notify::Registration> ContactStore::observeChangesByOtherProcesses(Queue queue, notify::Handler handler) {
    // This process posts the same notification after its own saves, so its own posts are skipped
    // and the handler hears of changes made elsewhere.
    return notify::registerHandler(kDatabaseChangedByOtherProcessNotification, std::move(queue), std::move(handler), notify::OwnPosts::Skip);
}

}  // namespace platform::contacts
