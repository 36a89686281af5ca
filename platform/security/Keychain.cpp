/*
 * Stores passwords and keys in a SQLite table whose secret column is sealed by SecretSealer.
 * Public methods check the access group first, then run their work on one serial queue, where the
 * database is also opened and closed. A query becomes a WHERE clause with bound values; matching
 * rows are read still sealed, tested against the lock state, and only then opened. Items are named
 * to callers by a persistent ID derived from class, row and creation time.
 */
#include "platform/security/Keychain.h"

#include <algorithm>
#include <bit>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "platform/security/SecretSealer.h"
#include "platform/security/SecurityStatus.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/SqliteError.h"

namespace platform::security {

namespace {

namespace stdfs = std::filesystem;
using common::Result;

// The two partial indexes define what counts as a duplicate. For class 0, the same group, service
// and account collide even under different labels; for class 1, service and account do not count,
// and one label may exist once for each key type.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS items (
    id INTEGER PRIMARY KEY,
    class INTEGER NOT NULL,
    service TEXT NOT NULL,
    account TEXT NOT NULL,
    access_group TEXT NOT NULL,
    label TEXT NOT NULL,
    key_type INTEGER NOT NULL,
    key_size INTEGER NOT NULL,
    accessibility INTEGER NOT NULL,
    sealed BLOB NOT NULL,
    created REAL NOT NULL,
    modified REAL NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS password_identity ON items(access_group, service, account) WHERE class = 0;
CREATE UNIQUE INDEX IF NOT EXISTS key_identity ON items(access_group, label, key_type) WHERE class = 1;
)sql";

// readRow fetches these by position, 0 to 11, so the order here and the indexes there must change
// together.
constexpr const char* kColumns =
    "id, class, service, account, access_group, label, key_type, key_size, accessibility, sealed, created, modified";

// Lies outside the KeyType values 0 to 2 and fills the column for items without a key type, as
// key_type is NOT NULL.
constexpr int kNoKeyType = -1;

// A persistent ID: a version byte, the item's class, its row and its creation time (so that a row
// number used again after a deletion never names the new item). Big-endian.
constexpr std::uint8_t kPersistentIDVersion = 1;
// 1 version byte + 1 class byte + 8 for the row + 8 for the creation time.
constexpr std::size_t kPersistentIDSize = 18;

// Highest byte first: 258 becomes six zero bytes, then 1, then 2.
void appendBigEndian(common::Bytes& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads 8 bytes without a bounds check, so the caller must have checked the size.
std::uint64_t readBigEndian(const common::Bytes& in, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | in[offset + i];
    return value;
}

// The creation time is stored as its exact bits, not rounded, so it can later be compared for
// equality with the created column.
common::Bytes persistentIDOf(ItemClass itemClass, std::int64_t row, double created) {
    common::Bytes id{kPersistentIDVersion, static_cast<std::uint8_t>(itemClass)};
    appendBigEndian(id, static_cast<std::uint64_t>(row));
    appendBigEndian(id, std::bit_cast<std::uint64_t>(created));
    return id;
}

struct PersistentRow {
    std::int64_t row = -1;  // matches no item
    double created = 0;
};

// A wrong size, version or class gives the default row, so a malformed ID ends as ItemNotFound and
// not as a decoding error. The size check also covers the reads at offsets 2 and 10, which end at
// byte 17.
PersistentRow rowOfPersistentID(const common::Bytes& id, ItemClass itemClass) {
    if (id.size() != kPersistentIDSize || id[0] != kPersistentIDVersion || id[1] != static_cast<std::uint8_t>(itemClass)) return {};
    return {static_cast<std::int64_t>(readBigEndian(id, 2)), std::bit_cast<double>(readBigEndian(id, 10))};
}

// Store failures as the keychain reports them: a broken uniqueness rule is a duplicate, anything
// else leaves the store unavailable. Texts of the helper name statements, never bound values.
template <class T>
Result<T> fromStore(Result<T> result, std::string_view what) {
    if (result) return result;
    if (sqlite::isConstraintViolation(result.error()))
        return securityFailure(SecurityStatus::DuplicateItem, "the item already exists");
    return securityFailure(SecurityStatus::NotAvailable, std::string(what) + ": " + result.error().localizedDescription());
}

struct WhereClause {
    std::string sql;
    std::vector<common::Value> parameters;
};

// The class is always a condition, and each field that is set narrows the match; a query with none
// set matches the whole class. Service "s" and account "a" give " WHERE class = ? AND service = ?
// AND account = ?" with three parameters. Column names are literals and values are bound, so the
// text depends only on which fields are set. A field set to an empty string still counts as a
// condition.
WhereClause whereOf(const KeychainQuery& query) {
    WhereClause where{" WHERE class = ?", {common::Value::int64(static_cast<std::int64_t>(query.itemClass))}};
    auto add = [&](const char* column, const std::optional<std::string>& value) {
        if (!value) return;
        where.sql += std::string(" AND ") + column + " = ?";
        where.parameters.emplace_back(*value);
    };
    add("service", query.service);
    add("account", query.account);
    add("access_group", query.accessGroup);
    add("label", query.label);
    if (query.keyType) {
        where.sql += " AND key_type = ?";
        where.parameters.push_back(common::Value::int64(static_cast<std::int64_t>(*query.keyType)));
    }
    if (query.persistentID) {
        // Both row and creation time must match, which rejects an old ID whose row number now
        // belongs to another item.
        const PersistentRow row = rowOfPersistentID(*query.persistentID, query.itemClass);
        where.sql += " AND id = ? AND created = ?";
        where.parameters.push_back(common::Value::int64(row.row));
        where.parameters.emplace_back(row.created);
    }
    return where;
}

Result<void> bindWhere(sqlite::Statement& statement, const WhereClause& where) {
    // SQLite numbers parameters from 1, the vector from 0.
    for (std::size_t i = 0; i < where.parameters.size(); ++i) TRY(statement.bind(static_cast<int>(i) + 1, where.parameters[i]));
    return {};
}

// The sealed secret is bound to the item's class and accessibility: a store edited to give
// a secret a weaker class no longer opens.
common::Bytes associatedData(const KeychainItem& item) {
    // Sealing and opening must use the same two bytes. updateItems therefore opens with the old
    // item's values and seals with the changed item's.
    return {static_cast<std::uint8_t>(item.itemClass), static_cast<std::uint8_t>(item.accessibility)};
}

// The key type is part of a key's unique index, so a key without one is refused before it reaches
// the table.
Result<void> checkIdentity(const KeychainItem& item) {
    if (item.itemClass == ItemClass::Key && !item.keyType)
        return securityFailure(SecurityStatus::Param, "a key item needs its key type");
    if (item.itemClass != ItemClass::Key && item.keyType)
        return securityFailure(SecurityStatus::Param, "only a key item has a key type");
    return {};
}

// Used for stored items and also for the accessibility that a new or changed item is about to get.
Result<void> checkAccess(Accessibility accessibility, LockState state) {
    if (!accessibilityAllows(accessibility, state))
        return securityFailure(SecurityStatus::InteractionNotAllowed, "the item is not accessible in this lock state");
    return {};
}

stdfs::path defaultSealingKeyPath() { return common::fs::platformStateDir() / "keychain.key"; }

// An existing directory keeps its permissions; a new one is narrowed to its owner. Missing parents
// are created on the way.
Result<void> makePrivateDirectory(const stdfs::path& directory) {
    std::error_code ec;
    if (stdfs::exists(directory, ec)) return {};
    stdfs::create_directories(directory, ec);
    if (ec) return securityFailure(SecurityStatus::NotAvailable, "creating " + directory.string() + ": " + ec.message());
    stdfs::permissions(directory, stdfs::perms::owner_all, ec);
    return {};
}

// Opening the store does not depend on the lock state, which checkAccess enforces item by item.
// The database gets the keychain's own queue, the one its methods run on.
sqlite::DatabaseOptions storeOptions(const Queue& queue) {
    sqlite::DatabaseOptions options;
    options.mode = 0600;
    options.protection = common::fs::ProtectionClass::None;
    options.schema.version = 1;
    options.schema.create = [](sqlite::Database& db) { return db.executeScript(kSchema); };
    options.queue = queue;
    return options;
}

struct StoredItem {
    std::int64_t id = 0;
    KeychainItem item;  // `data` holds the sealed bytes
};

// Rebuilds an item from the current row of a select over kColumns. Enumerations are stored as
// their integer values, so reordering the enumerators would change the meaning of existing rows.
Result<StoredItem> readRow(const sqlite::Statement& row) {
    StoredItem stored;
    stored.id = TRY(row.integer(0));
    KeychainItem& item = stored.item;
    item.itemClass = static_cast<ItemClass>(TRY(row.integer(1)));
    item.service = TRY(row.text(2));
    item.account = TRY(row.text(3));
    item.accessGroup = TRY(row.text(4));
    item.label = TRY(row.text(5));
    const std::int64_t keyType = TRY(row.integer(6));
    if (keyType != kNoKeyType) item.keyType = static_cast<KeyType>(keyType);
    item.keySizeInBits = static_cast<int>(TRY(row.integer(7)));
    item.accessibility = static_cast<Accessibility>(TRY(row.integer(8)));
    item.data = TRY(row.blob(9));
    item.creationDate = common::Date{TRY(row.real(10))};
    item.modificationDate = common::Date{TRY(row.real(11))};
    // Derived again on each read, not stored; it equals the ID that addItem returned because row
    // and creation time do not change.
    item.persistentID = persistentIDOf(item.itemClass, stored.id, item.creationDate.seconds);
    return stored;
}

// Returns at least one row or fails with ItemNotFound, so callers need not handle an empty result.
// Rows come in order of row number, and with onlyFirst the lowest one is taken.
Result<std::vector<StoredItem>> selectMatching(sqlite::Database& db, const KeychainQuery& query, bool onlyFirst) {
    WhereClause where = whereOf(query);
    // The lambda gathers the failures of preparing, binding, stepping and reading into one Result,
    // which fromStore then translates in one place.
    auto rows = [&]() -> Result<std::vector<StoredItem>> {
        auto select = TRY(db.cached(std::string("SELECT ") + kColumns + " FROM items" + where.sql + " ORDER BY id" +
                                    (onlyFirst ? " LIMIT 1" : "")));
        TRY(bindWhere(select, where));
        std::vector<StoredItem> found;
        while (TRY(select.step())) found.push_back(TRY(readRow(select)));
        return found;
    }();
    auto found = TRY(fromStore(std::move(rows), "reading keychain items"));
    // Decided after fromStore, which would otherwise report it as NotAvailable.
    if (found.empty()) return securityFailure(SecurityStatus::ItemNotFound, "no matching keychain item");
    return found;
}

}  // namespace

// Prepares the directories and the sealing key before the database is opened. The store path is a
// device path that hostPath maps for the directory, while the key path is used as given.
Result<std::unique_ptr<Keychain>> Keychain::open(KeychainOptions options) {
    const std::string storePath = options.storePath.empty() ? std::string(kKeychainDevicePath) : options.storePath;
    stdfs::path keyPath = options.sealingKeyPath.empty() ? defaultSealingKeyPath() : options.sealingKeyPath;
    TRY(makePrivateDirectory(common::fs::hostPath(storePath).parent_path()));
    TRY(makePrivateDirectory(keyPath.parent_path()));
    auto sealer = TRY(SecretSealer::openOrCreate(keyPath));

    std::unique_ptr<Keychain> keychain(new Keychain(Queue::serial("com.tamsor.platform.security.keychain"),
                                                    std::make_unique<SecretSealer>(std::move(sealer)),
                                                    std::move(options.lockState), std::move(options.accessGroups)));
    // The result is carried out of the block and tested afterwards: a failure destroys the
    // keychain, and its destructor enters the same queue again.
    Result<void> opened;
    keychain->queue_.sync([&] {
        keychain->db_ = std::make_unique<sqlite::Database>(storePath, storeOptions(keychain->queue_));
        opened = fromStore(keychain->db_->open(), "opening the keychain store");
    });
    TRY(opened);
    return keychain;
}

Keychain::Keychain(Queue queue, std::unique_ptr<SecretSealer> sealer, LockStateQuery lockState,
                   std::optional<std::vector<std::string>> accessGroups)
    : queue_(std::move(queue)), sealer_(std::move(sealer)), lockState_(std::move(lockState)), accessGroups_(std::move(accessGroups)) {}

Keychain::~Keychain() {
    // Waits for the work already on the queue, then closes the database there.
    queue_.sync([&] { db_.reset(); });
}

// Without a lock state callback the device counts as unlocked. The item methods call this on the
// keychain's queue, so the callback runs there as well.
LockState Keychain::currentLockState() const { return lockState_ ? lockState_() : LockState::Unlocked; }

// Without a configured list each group passes. With the list {"a"}, "a" passes, while "b" and a
// query that names no group both fail; otherwise an open query could reach items of other groups.
Result<void> Keychain::checkGroup(const std::optional<std::string>& group) const {
    if (!accessGroups_ || (group && std::find(accessGroups_->begin(), accessGroups_->end(), *group) != accessGroups_->end())) return {};
    return securityFailure(SecurityStatus::MissingEntitlement, "the access group is not among the process's keychain-access-groups");
}

Result<void> Keychain::add(const KeychainItem& item) {
    TRY(addReturningPersistentID(item));
    return {};
}

// The group check needs no database and runs before the queue is entered, so a refused caller does
// not wait for other work.
Result<common::Bytes> Keychain::addReturningPersistentID(const KeychainItem& item) {
    TRY(checkGroup(item.accessGroup));
    return queue_.syncValue([&] { return addItem(item); });
}

Result<std::vector<KeychainItem>> Keychain::copyMatching(const KeychainQuery& query) {
    TRY(checkGroup(query.accessGroup));
    return queue_.syncValue([&] { return copyItems(query); });
}

// The query is taken by value so that its limit can be changed without touching the caller's.
Result<KeychainItem> Keychain::copyFirst(KeychainQuery query) {
    query.limit = KeychainQuery::Limit::One;
    auto items = TRY(copyMatching(query));
    // An empty match has already returned ItemNotFound, so there is a first element.
    return std::move(items.front());
}

Result<void> Keychain::update(const KeychainQuery& query, const KeychainChanges& changes) {
    TRY(checkGroup(query.accessGroup));
    // The target group is checked as well, or an update could move items into a group the process
    // does not hold.
    if (changes.accessGroup) TRY(checkGroup(changes.accessGroup));
    return queue_.syncValue([&] { return updateItems(query, changes); });
}

Result<void> Keychain::remove(const KeychainQuery& query) {
    TRY(checkGroup(query.accessGroup));
    return queue_.syncValue([&] { return removeItems(query); });
}

// Runs on the queue. Duplicates are not looked up beforehand; the unique indexes refuse the insert
// and fromStore turns that into DuplicateItem.
Result<common::Bytes> Keychain::addItem(const KeychainItem& item) {
    TRY(checkIdentity(item));
    TRY(checkAccess(item.accessibility, currentLockState()));
    // One reading serves created, modified and the persistent ID; a second reading could give an
    // ID that does not match its row.
    const double now = common::now().seconds;
    TRY(fromStore(db_->execute("INSERT INTO items (class, service, account, access_group, label, key_type, key_size, "
                                  "accessibility, sealed, created, modified) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  static_cast<int>(item.itemClass), item.service, item.account, item.accessGroup,
                                  item.label, item.keyType ? static_cast<int>(*item.keyType) : kNoKeyType,
                                  item.keySizeInBits, static_cast<int>(item.accessibility),
                                  sealer_->seal(item.data, associatedData(item)), now, now),
                     "adding a keychain item"));
    // Must directly follow the insert, before another one on this connection changes the last row
    // number.
    return persistentIDOf(item.itemClass, db_->lastInsertRowId(), now);
}

// One inaccessible or unopenable item fails the whole copy, so callers never get a partial list.
Result<std::vector<KeychainItem>> Keychain::copyItems(const KeychainQuery& query) {
    auto rows = TRY(selectMatching(*db_, query, query.limit == KeychainQuery::Limit::One));
    // Read once, so the rows of one call are judged by the same state.
    LockState state = currentLockState();
    std::vector<KeychainItem> items;
    for (StoredItem& row : rows) {
        // Comes before the secret is opened, so a locked item is never decrypted.
        TRY(checkAccess(row.item.accessibility, state));
        row.item.data = TRY(sealer_->open(row.item.data, associatedData(row.item)));
        items.push_back(std::move(row.item));
    }
    return items;
}

Result<void> Keychain::updateItems(const KeychainQuery& query, const KeychainChanges& changes) {
    auto rows = TRY(selectMatching(*db_, query, false));
    LockState state = currentLockState();
    // The rows are tested before the transaction starts, so an inaccessible item stops the update
    // before anything is written.
    for (const StoredItem& row : rows) TRY(checkAccess(row.item.accessibility, state));
    // The new accessibility must be allowed now too, as it must be when an item is added.
    if (changes.accessibility) TRY(checkAccess(*changes.accessibility, state));

    // The rows change together: the commit at the end is reached only when each of them was
    // updated. If a change gives two matching items the same identity, the second hits the unique
    // index and the call returns DuplicateItem without committing.
    auto scope = TRY(fromStore(db_->begin(), "starting a keychain update"));
    const double now = common::now().seconds;
    for (const StoredItem& row : rows) {
        KeychainItem changed = row.item;
        // Even without new data the secret is opened and sealed again, since a changed
        // accessibility alters the associated data and the old sealed bytes would no longer open.
        common::Bytes secret = changes.data ? *changes.data : TRY(sealer_->open(row.item.data, associatedData(row.item)));
        if (changes.service) changed.service = *changes.service;
        if (changes.account) changed.account = *changes.account;
        if (changes.accessGroup) changed.accessGroup = *changes.accessGroup;
        if (changes.label) changed.label = *changes.label;
        if (changes.accessibility) changed.accessibility = *changes.accessibility;
        // Class, key type, key size and creation time are left out, so persistent IDs handed out
        // earlier still name the item.
        TRY(fromStore(db_->execute("UPDATE items SET service = ?, account = ?, access_group = ?, label = ?, "
                                   "accessibility = ?, sealed = ?, modified = ? WHERE id = ?",
                                   changed.service, changed.account, changed.accessGroup, changed.label,
                                   static_cast<int>(changed.accessibility),
                                   sealer_->seal(secret, associatedData(changed)), now, row.id),
                      "updating a keychain item"));
    }
    return fromStore(scope.commit(), "committing a keychain update");
}

// Deletes by condition without reading the rows or opening a secret, so the lock state is not
// consulted.
Result<void> Keychain::removeItems(const KeychainQuery& query) {
    WhereClause where = whereOf(query);
    auto removed = [&]() -> Result<void> {
        auto remove = TRY(db_->cached("DELETE FROM items" + where.sql));
        TRY(bindWhere(remove, where));
        return remove.run();
    }();
    TRY(fromStore(std::move(removed), "deleting keychain items"));
    // A delete that matches nothing succeeds in SQLite, so the change count is what reveals a
    // missing item. It must be read before another statement changes it.
    if (db_->changes() == 0) return securityFailure(SecurityStatus::ItemNotFound, "no matching keychain item");
    return {};
}

}  // namespace platform::security
