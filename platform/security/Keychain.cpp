#include "platform/security/Keychain.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "common/core/Fd.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "platform/security/SecretSealer.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {

namespace {

namespace stdfs = std::filesystem;
using common::Result;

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

constexpr const char* kColumns =
    "id, class, service, account, access_group, label, key_type, key_size, accessibility, sealed, created, modified";

constexpr int kNoKeyType = -1;
constexpr int kBusyTimeoutMs = 5000;

// Text of an SQLite status, never of a statement: statements carry no values, but messages
// of some failures quote them.
common::Unexpected storeFailure(int rc, std::string_view what) {
    return securityFailure(SecurityStatus::NotAvailable, std::string(what) + ": " + sqlite3_errstr(rc));
}

class Statement {
public:
    Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}
    ~Statement() { sqlite3_finalize(stmt_); }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

Result<Statement> prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return storeFailure(rc, "preparing a keychain statement");
    return Statement(stmt);
}

using Parameter = std::variant<std::int64_t, std::string, common::Bytes, double>;

void bindParameters(sqlite3_stmt* stmt, const std::vector<Parameter>& parameters) {
    int index = 1;
    for (const Parameter& p : parameters) {
        if (auto* i = std::get_if<std::int64_t>(&p)) sqlite3_bind_int64(stmt, index, *i);
        else if (auto* s = std::get_if<std::string>(&p))
            sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else if (auto* b = std::get_if<common::Bytes>(&p))
            sqlite3_bind_blob(stmt, index, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
        else sqlite3_bind_double(stmt, index, std::get<double>(p));
        ++index;
    }
}

// Runs a statement that returns no rows.
Result<void> execute(sqlite3* db, const std::string& sql, const std::vector<Parameter>& parameters, std::string_view what) {
    auto stmt = TRY(prepare(db, sql));
    bindParameters(stmt.get(), parameters);
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_CONSTRAINT) return securityFailure(SecurityStatus::DuplicateItem, "the item already exists");
    if (rc != SQLITE_DONE) return storeFailure(rc, what);
    return {};
}

struct WhereClause {
    std::string sql;
    std::vector<Parameter> parameters;
};

WhereClause whereOf(const KeychainQuery& query) {
    WhereClause where{" WHERE class = ?", {static_cast<std::int64_t>(query.itemClass)}};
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
        where.parameters.emplace_back(static_cast<std::int64_t>(*query.keyType));
    }
    return where;
}

struct StoredItem {
    std::int64_t id = 0;
    KeychainItem item;  // `data` holds the sealed bytes
};

std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

StoredItem readRow(sqlite3_stmt* stmt) {
    StoredItem row;
    row.id = sqlite3_column_int64(stmt, 0);
    KeychainItem& item = row.item;
    item.itemClass = static_cast<ItemClass>(sqlite3_column_int(stmt, 1));
    item.service = columnText(stmt, 2);
    item.account = columnText(stmt, 3);
    item.accessGroup = columnText(stmt, 4);
    item.label = columnText(stmt, 5);
    int keyType = sqlite3_column_int(stmt, 6);
    if (keyType != kNoKeyType) item.keyType = static_cast<KeyType>(keyType);
    item.keySizeInBits = sqlite3_column_int(stmt, 7);
    item.accessibility = static_cast<Accessibility>(sqlite3_column_int(stmt, 8));
    auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 9));
    item.data.assign(blob, blob + sqlite3_column_bytes(stmt, 9));
    item.creationDate = common::Date{sqlite3_column_double(stmt, 10)};
    item.modificationDate = common::Date{sqlite3_column_double(stmt, 11)};
    return row;
}

// The sealed secret is bound to the item's class and accessibility: a store edited to give
// a secret a weaker class no longer opens.
common::Bytes associatedData(const KeychainItem& item) {
    return {static_cast<std::uint8_t>(item.itemClass), static_cast<std::uint8_t>(item.accessibility)};
}

Result<void> checkIdentity(const KeychainItem& item) {
    if (item.itemClass == ItemClass::Key && !item.keyType)
        return securityFailure(SecurityStatus::Param, "a key item needs its key type");
    if (item.itemClass == ItemClass::GenericPassword && item.keyType)
        return securityFailure(SecurityStatus::Param, "a password item has no key type");
    return {};
}

Result<void> checkAccess(Accessibility accessibility, LockState state) {
    if (!accessibilityAllows(accessibility, state))
        return securityFailure(SecurityStatus::InteractionNotAllowed, "the item is not accessible in this lock state");
    return {};
}

stdfs::path defaultSealingKeyPath() { return common::fs::platformStateDir() / "keychain.key"; }

Result<void> makePrivateDirectory(const stdfs::path& directory) {
    std::error_code ec;
    if (stdfs::exists(directory, ec)) return {};
    stdfs::create_directories(directory, ec);
    if (ec) return securityFailure(SecurityStatus::NotAvailable, "creating " + directory.string() + ": " + ec.message());
    stdfs::permissions(directory, stdfs::perms::owner_all, ec);
    return {};
}

// Creates the store file 0600 before SQLite sees it (SQLite gives its journal the same mode),
// and narrows a file that was left wider.
Result<void> prepareStoreFile(const stdfs::path& path) {
    common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0)
        return securityFailure(SecurityStatus::NotAvailable, "opening the keychain store: " + std::string(std::strerror(errno)));
    return {};
}

}  // namespace

Result<std::unique_ptr<Keychain>> Keychain::open(KeychainOptions options) {
    stdfs::path storePath = options.storePath.empty() ? common::fs::hostPath(kKeychainDevicePath) : options.storePath;
    stdfs::path keyPath = options.sealingKeyPath.empty() ? defaultSealingKeyPath() : options.sealingKeyPath;
    TRY(makePrivateDirectory(storePath.parent_path()));
    TRY(makePrivateDirectory(keyPath.parent_path()));
    auto sealer = TRY(SecretSealer::openOrCreate(keyPath));
    TRY(prepareStoreFile(storePath));

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::unique_ptr<Keychain> keychain(
        new Keychain(db, std::make_unique<SecretSealer>(std::move(sealer)), std::move(options.lockState)));
    if (rc != SQLITE_OK) return storeFailure(rc, "opening the keychain store");
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return storeFailure(rc, "creating the keychain schema");
    return keychain;
}

Keychain::Keychain(sqlite3* db, std::unique_ptr<SecretSealer> sealer, LockStateQuery lockState)
    : db_(db), sealer_(std::move(sealer)), lockState_(std::move(lockState)) {}

Keychain::~Keychain() { sqlite3_close(db_); }

LockState Keychain::currentLockState() const { return lockState_ ? lockState_() : LockState::Unlocked; }

Result<void> Keychain::add(const KeychainItem& item) {
    TRY(checkIdentity(item));
    TRY(checkAccess(item.accessibility, currentLockState()));
    double now = common::now().seconds;
    return execute(db_,
                   "INSERT INTO items (class, service, account, access_group, label, key_type, key_size, "
                   "accessibility, sealed, created, modified) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {static_cast<std::int64_t>(item.itemClass), item.service, item.account, item.accessGroup, item.label,
                    static_cast<std::int64_t>(item.keyType ? static_cast<int>(*item.keyType) : kNoKeyType),
                    static_cast<std::int64_t>(item.keySizeInBits), static_cast<std::int64_t>(item.accessibility),
                    sealer_->seal(item.data, associatedData(item)), now, now},
                   "adding a keychain item");
}

namespace {

Result<std::vector<StoredItem>> selectMatching(sqlite3* db, const KeychainQuery& query, bool onlyFirst) {
    WhereClause where = whereOf(query);
    auto stmt = TRY(prepare(db, std::string("SELECT ") + kColumns + " FROM items" + where.sql + " ORDER BY id" +
                                    (onlyFirst ? " LIMIT 1" : "")));
    bindParameters(stmt.get(), where.parameters);
    std::vector<StoredItem> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) rows.push_back(readRow(stmt.get()));
    if (rc != SQLITE_DONE) return storeFailure(rc, "reading keychain items");
    if (rows.empty()) return securityFailure(SecurityStatus::ItemNotFound, "no matching keychain item");
    return rows;
}

}  // namespace

Result<std::vector<KeychainItem>> Keychain::copyMatching(const KeychainQuery& query) {
    auto rows = TRY(selectMatching(db_, query, query.limit == KeychainQuery::Limit::One));
    LockState state = currentLockState();
    std::vector<KeychainItem> items;
    for (StoredItem& row : rows) {
        TRY(checkAccess(row.item.accessibility, state));
        row.item.data = TRY(sealer_->open(row.item.data, associatedData(row.item)));
        items.push_back(std::move(row.item));
    }
    return items;
}

Result<KeychainItem> Keychain::copyFirst(KeychainQuery query) {
    query.limit = KeychainQuery::Limit::One;
    auto items = TRY(copyMatching(query));
    return std::move(items.front());
}

Result<void> Keychain::update(const KeychainQuery& query, const KeychainChanges& changes) {
    auto rows = TRY(selectMatching(db_, query, false));
    LockState state = currentLockState();
    for (const StoredItem& row : rows) TRY(checkAccess(row.item.accessibility, state));
    if (changes.accessibility) TRY(checkAccess(*changes.accessibility, state));

    TRY(execute(db_, "BEGIN IMMEDIATE", {}, "starting a keychain update"));
    auto applied = [&]() -> Result<void> {
        double now = common::now().seconds;
        for (const StoredItem& row : rows) {
            KeychainItem changed = row.item;
            common::Bytes secret = changes.data ? *changes.data : TRY(sealer_->open(row.item.data, associatedData(row.item)));
            if (changes.service) changed.service = *changes.service;
            if (changes.account) changed.account = *changes.account;
            if (changes.accessGroup) changed.accessGroup = *changes.accessGroup;
            if (changes.label) changed.label = *changes.label;
            if (changes.accessibility) changed.accessibility = *changes.accessibility;
            TRY(execute(db_,
                        "UPDATE items SET service = ?, account = ?, access_group = ?, label = ?, accessibility = ?, "
                        "sealed = ?, modified = ? WHERE id = ?",
                        {changed.service, changed.account, changed.accessGroup, changed.label,
                         static_cast<std::int64_t>(changed.accessibility), sealer_->seal(secret, associatedData(changed)),
                         now, row.id},
                        "updating a keychain item"));
        }
        return {};
    }();
    if (!applied) {
        (void)execute(db_, "ROLLBACK", {}, "rolling back a keychain update");
        return applied;
    }
    return execute(db_, "COMMIT", {}, "committing a keychain update");
}

Result<void> Keychain::remove(const KeychainQuery& query) {
    WhereClause where = whereOf(query);
    TRY(execute(db_, "DELETE FROM items" + where.sql, where.parameters, "deleting keychain items"));
    if (sqlite3_changes(db_) == 0) return securityFailure(SecurityStatus::ItemNotFound, "no matching keychain item");
    return {};
}

}  // namespace platform::security
