/*
 * Defines the call table once, as an ordered list of fields, and derives the table's columns, the
 * select list and the insert statement from it. Records go out through insertRecord(), which binds
 * values by position, and come back through recordFromRow(), which matches columns by name. A new
 * field therefore needs an entry in fields(), a branch in readField() and a value at the same
 * position in insertRecord(). The metadata table keeps the schema version beside the calls, and a
 * separate preferences domain holds the failures that tests ask for.
 */
#include "platform/callhistory/StoreSchema.h"

#include "platform/callhistory/CallDatabase.h"

#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Statement.h"

namespace platform::callhistory::store {

namespace {

constexpr std::string_view kTestingDomain = "com.tamsor.callhistory.testing";
constexpr std::string_view kFailNextKey = "FailNext";

// A list that cannot be encoded is stored as an empty blob, so the call itself is still saved
// without its handles.
common::Bytes handlesBlob(const CHRecentCall& call) {
    common::Array handles;
    for (const CHHandle& handle : call.remoteParticipantHandles) handles.push_back(handle.toValue());
    auto bytes = common::plist::writeBinary(common::Value(std::move(handles)));
    return bytes ? *bytes : common::Bytes{};
}

// A blob that does not parse, or is not an array, gives no handles and no error. Entries that are
// not handles are dropped, and equal ones merge in the set.
std::set<CHHandle> handlesFromBlob(std::span<const std::uint8_t> blob) {
    std::set<CHHandle> out;
    auto parsed = common::plist::readBinary(blob);
    if (!parsed || !parsed->array()) return out;
    for (const common::Value& entry : *parsed->array())
        if (auto handle = CHHandle::fromValue(entry)) out.insert(std::move(*handle));
    return out;
}

// Text that is not a UUID reads as no UUID, so it does not fail the record.
std::optional<common::Uuid> uuidOf(const std::optional<std::string>& text) {
    return text ? common::Uuid::parse(*text) : std::nullopt;
}

// Reads one typed field into the record; a value of the wrong type is an error.
common::Result<void> readField(CHRecentCall& call, std::string_view name, const sqlite::Statement& row, int i) {
    auto u32 = [&](std::uint32_t& out) -> common::Result<void> {
        // NULL leaves the record's default in place. insertRecord() widens these fields to 64
        // bits, so even 4294967295 is stored as a positive number and narrows back unchanged.
        if (auto v = TRY(row.optionalInteger(i))) out = static_cast<std::uint32_t>(*v);
        return {};
    };
    if (name == "unique_id") call.uniqueId = TRY(row.optionalText(i));
    else if (name == "address") call.callerId = TRY(row.optionalText(i));
    else if (name == "date") call.date = TRY(row.optionalReal(i));
    else if (name == "call_type") TRY(u32(call.callType));
    else if (name == "call_status") TRY(u32(call.callStatus));
    else if (name == "caller_id_availability") TRY(u32(call.callerIdAvailability));
    else if (name == "read") call.read = TRY(row.optionalInteger(i)).value_or(0) != 0;
    else if (name == "unread_count") TRY(u32(call.unreadCount));
    else if (name == "duration") call.duration = TRY(row.optionalReal(i)).value_or(0);
    else if (name == "bytes_of_data_used") call.bytesOfDataUsed = TRY(row.optionalReal(i));
    else if (name == "mobile_country_code") TRY(u32(call.mobileCountryCode));
    else if (name == "mobile_network_code") TRY(u32(call.mobileNetworkCode));
    else if (name == "device_phone_id") call.devicePhoneId = TRY(row.optionalText(i));
    else if (name == "iso_country_code") call.isoCountryCode = TRY(row.optionalText(i));
    else if (name == "location") call.callerIdLocation = TRY(row.optionalText(i));
    else if (name == "call_category") TRY(u32(call.callCategory));
    else if (name == "service_provider") call.serviceProvider = TRY(row.optionalText(i));
    else if (name == "handle_type") TRY(u32(call.handleType));
    else if (name == "remote_handles") {
        if (auto blob = TRY(row.optionalBlob(i))) call.remoteParticipantHandles = handlesFromBlob(*blob);
    } else if (name == "time_to_establish") call.timeToEstablish = TRY(row.optionalReal(i));
    else if (name == "local_participant_uuid") call.localParticipantUUID = uuidOf(TRY(row.optionalText(i)));
    else if (name == "outgoing_local_participant_uuid") call.outgoingLocalParticipantUUID = uuidOf(TRY(row.optionalText(i)));
    else if (name == "tty_type") TRY(u32(call.ttyType));
    // A column name that matched no branch is ignored, so a row may carry columns this code does
    // not know.
    return {};
}

}  // namespace

const std::vector<Field>& fields() {
    // The order is a contract: insertRecord() binds its values in exactly this sequence. The last
    // number lets a reader work out which columns an older store has: at version 13 the first 19
    // are there, while time_to_establish and those after it are not.
    static const std::vector<Field> all = {
        {"unique_id", "TEXT", 5},
        {"address", "TEXT", 5},
        {"date", "REAL", 5},
        {"call_type", "INTEGER", 5},
        {"call_status", "INTEGER", 5},
        {"caller_id_availability", "INTEGER", 5},
        {"read", "INTEGER", 5},
        {"unread_count", "INTEGER", 5},
        {"duration", "REAL", 5},
        {"bytes_of_data_used", "REAL", 5},
        {"mobile_country_code", "INTEGER", 5},
        {"mobile_network_code", "INTEGER", 5},
        {"device_phone_id", "TEXT", 5},
        {"iso_country_code", "TEXT", 5},
        {"location", "TEXT", 5},
        {"call_category", "INTEGER", 13},
        {"service_provider", "TEXT", 13},
        {"handle_type", "INTEGER", 13},
        {"remote_handles", "BLOB", 13},
        {"time_to_establish", "REAL", 17},
        {"local_participant_uuid", "TEXT", 17},
        {"outgoing_local_participant_uuid", "TEXT", 17},
        {"tty_type", "INTEGER", 20},
    };
    return all;
}

const std::string& selectList() {
    // Built on first use and then shared; `id` and `visible` are not in fields(), so a row
    // selected with this list does not carry them.
    static const std::string list = [] {
        std::string out;
        for (const Field& field : fields()) out += (out.empty() ? "" : ", ") + std::string(field.name);
        return out;
    }();
    return list;
}

// Expects an empty database, since CREATE TABLE without IF NOT EXISTS fails when a table is
// already there. The index on unique_id is not a UNIQUE one, so the table itself accepts two rows
// with the same identifier. The `value` column of metadata has no declared type, so SQLite keeps
// integers and text as they were bound. The three timers get their rows here and start at 0
// seconds through the column default.
common::Result<void> create(sqlite::Database& db) {
    std::string columns = "id INTEGER PRIMARY KEY, visible INTEGER NOT NULL DEFAULT 1";
    for (const Field& field : fields()) columns += ", " + std::string(field.name) + " " + std::string(field.type);
    TRY(db.executeScript("CREATE TABLE call (" + columns +
                         ");"
                         "CREATE INDEX call_unique_id ON call (unique_id);"
                         "CREATE INDEX call_date ON call (date);"
                         "CREATE TABLE metadata (key TEXT PRIMARY KEY, value);"
                         "CREATE TABLE timers (name TEXT PRIMARY KEY, seconds REAL NOT NULL DEFAULT 0);"
                         "INSERT INTO timers (name) VALUES ('incoming'), ('outgoing'), ('lifetime');"));
    // The version is written after the tables exist, because it is itself a row of metadata.
    TRY(setMetadata(db, "version", common::Value(kCurrentSchemaVersion)));
    return setMetadata(db, "store_type", common::Value(1));
}

// The key is the table's primary key, so a second write for the same key replaces the first.
common::Result<void> setMetadata(sqlite::Database& db, std::string_view key, const common::Value& value) {
    return db.execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)", std::string(key), value);
}

common::Result<common::Value> metadata(sqlite::Database& db, std::string_view key) {
    auto select = TRY(db.cached("SELECT value FROM metadata WHERE key = ?"));
    TRY(select.bindAll(std::string(key)));
    // A missing key is a null value, not an error, so callers can tell it from a failed query.
    if (!TRY(select.step())) return common::Value();
    return select.value(0);
}

common::Result<int> schemaVersion(sqlite::Database& db) {
    const common::Value version = TRY(metadata(db, "version"));
    // A store with no version, or one that is not an integer, answers 0; a failed query is passed
    // on as an error.
    return static_cast<int>(version.asInt64().value_or(0));
}

// `columns[i]` must name column i of the row, since the value is fetched by index and assigned by
// name. Fields not in `columns` keep their defaults, and one value of the wrong type fails the
// whole record.
common::Result<CHRecentCall> recordFromRow(const sqlite::Statement& row, const std::vector<std::string>& columns) {
    CHRecentCall call;
    for (std::size_t i = 0; i < columns.size(); ++i) TRY(readField(call, columns[i], row, static_cast<int>(i)));
    return call;
}

// Always adds a row: `id` is left to SQLite, and a call whose unique_id is already stored gets a
// second row, so a caller that wants one row per call must check first.
common::Result<void> insertRecord(sqlite::Database& db, const CHRecentCall& call, bool visible) {
    static const std::string sql = [] {
        // The first mark is for `visible`, then comes one for each field: 23 fields make 24 marks,
        // which must equal the number of values bound below.
        std::string marks = "?";
        for (std::size_t i = 0; i < fields().size(); ++i) marks += ", ?";
        return "INSERT INTO call (visible, " + selectList() + ") VALUES (" + marks + ")";
    }();
    auto insert = TRY(db.cached(sql));
    auto text = [](const std::optional<std::string>& v) { return v; };
    // UUIDs are stored as text, the form uuidOf() parses when the row is read.
    auto uuid = [](const std::optional<common::Uuid>& v) { return v ? std::optional<std::string>(v->string()) : std::nullopt; };
    TRY(insert.bindAll(visible ? 1 : 0, text(call.uniqueId), text(call.callerId), call.date, std::int64_t(call.callType),
                       std::int64_t(call.callStatus), std::int64_t(call.callerIdAvailability), call.read ? 1 : 0,
                       std::int64_t(call.unreadCount), call.duration, call.bytesOfDataUsed,
                       std::int64_t(call.mobileCountryCode), std::int64_t(call.mobileNetworkCode), text(call.devicePhoneId),
                       text(call.isoCountryCode), text(call.callerIdLocation), std::int64_t(call.callCategory),
                       text(call.serviceProvider), std::int64_t(call.handleType), handlesBlob(call), call.timeToEstablish,
                       uuid(call.localParticipantUUID), uuid(call.outgoingLocalParticipantUUID), std::int64_t(call.ttyType)));
    return insert.run();
}

// Each operation has a count of failures still to come. With {"save": 2}, the first two calls for
// "save" return true and leave 1 and then 0, and the third returns false. A missing domain, key or
// operation, or a count that is not a positive integer, means no failure.
bool consumeInjectedFailure(std::string_view operation) {
    auto prefs = common::prefs::Preferences::forDomain(kTestingDomain);
    if (!prefs) return false;
    auto failNext = prefs->copyValue(kFailNextKey);
    if (!failNext || !failNext->dictionary()) return false;
    common::Dictionary counts = *failNext->dictionary();
    auto found = counts.find(std::string(operation));
    if (found == counts.end() || found->second.asInt64().value_or(0) <= 0) return false;
    // The whole dictionary is written back, so the counts of other operations are kept. The result
    // of the write is ignored: this call still fails as asked.
    found->second = common::Value(found->second.asInt64().value_or(1) - 1);
    (void)prefs->setValue(kFailNextKey, common::Value(std::move(counts)));
    return true;
}

}  // namespace platform::callhistory::store
