/*
 * Runs one prepared statement through a movable handle that shares ownership of its connection.
 * Values go in through the bind functions, which all end in checked(), then step() moves from row
 * to row and the column readers take values from the current one. Two pieces of state tie these
 * together: stepped_ tells the next bind that a reset is due, and bound_ records which parameters
 * this handle has set, so that a cached statement does not run with an earlier user's values.
 * Dropping the handle either gives the statement back to the cache or finalises it.
 */
#include "platform/sqlite/Statement.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "platform/sqlite/Connection.h"
#include "platform/sqlite/SqliteError.h"

namespace platform::sqlite {

namespace {

// Worded to fit both halves of the sentence mismatch() builds.
constexpr std::string_view typeName(ColumnType type) {
    switch (type) {
        case ColumnType::Integer: return "an integer";
        case ColumnType::Real: return "a real";
        case ColumnType::Text: return "text";
        case ColumnType::Blob: return "bytes";
        case ColumnType::Null: return "NULL";
    }
    return "an unknown type";
}

// A pointer SQLite accepts as a value: an empty string or byte string has no data pointer, and a
// null pointer would bind NULL.
const char kEmpty[1] = {};

}  // namespace

Statement::Statement(std::shared_ptr<detail::Connection> connection, sqlite3_stmt* statement,
                     detail::CacheEntry* cached)
    : connection_(std::move(connection)), statement_(statement), cached_(cached) {}

// The source is left without a statement or cache entry, so its destructor releases nothing. The
// flags travel along because they describe the statement, not the handle: a moved statement in
// mid-row still needs its reset before the next bind.
Statement::Statement(Statement&& other) noexcept
    : connection_(std::move(other.connection_)),
      statement_(std::exchange(other.statement_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)),
      stepped_(other.stepped_),
      bound_(other.bound_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test a self-move would release the statement and then keep nothing.
    if (this != &other) {
        release();
        connection_ = std::move(other.connection_);
        statement_ = std::exchange(other.statement_, nullptr);
        cached_ = std::exchange(other.cached_, nullptr);
        stepped_ = other.stepped_;
        bound_ = other.bound_;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    // A cached statement belongs to its entry and must not be finalised here.
    if (cached_) detail::Connection::giveBack(*cached_);
    else if (statement_) sqlite3_finalize(statement_);
    // Cleared so that a second release finds nothing to do. The connection goes last, since the
    // statement has to be given back or finalised while its connection is still held.
    statement_ = nullptr;
    cached_ = nullptr;
    connection_.reset();
}

// SQLite refuses a bind on a statement that is in the middle of its rows, so bind() calls this
// first. Values bound earlier survive the reset.
void Statement::resetIfStepped() {
    if (!stepped_) return;
    sqlite3_reset(statement_);
    stepped_ = false;
}

common::Result<void> Statement::checked(int rc, int index) {
    if (rc == SQLITE_OK) {
        // Parameter 1 is bit 0 and parameter 64 is bit 63. SQLite has already rejected an index
        // below 1, so the shift is never negative; beyond 64 there is no bit to set.
        if (index <= 64) bound_ |= std::uint64_t(1) << (index - 1);
        return {};
    }
    return detail::sqliteFailure(connection_->handle(), rc, "binding parameter " + std::to_string(index));
}

common::Result<void> Statement::bindInteger(int index, std::int64_t value) {
    return checked(sqlite3_bind_int64(statement_, index, value), index);
}

common::Result<void> Statement::bindReal(int index, double value) {
    return checked(sqlite3_bind_double(statement_, index, value), index);
}

common::Result<void> Statement::bindText(int index, std::string_view value) {
    const char* data = value.empty() ? kEmpty : value.data();
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer may go
    // away at once. The length is passed explicitly, so the view needs no terminating zero.
    return checked(sqlite3_bind_text64(statement_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
}

common::Result<void> Statement::bindBlob(int index, std::span<const std::uint8_t> value) {
    const void* data = value.empty() ? static_cast<const void*>(kEmpty) : value.data();
    return checked(sqlite3_bind_blob64(statement_, index, data, value.size(), SQLITE_TRANSIENT), index);
}

common::Result<void> Statement::bindNull(int index) { return checked(sqlite3_bind_null(statement_, index), index); }

common::Result<void> Statement::bindValue(int index, const common::Value& value) {
    if (value.isNull()) return bindNull(index);
    if (value.isBool()) return bindInteger(index, *value.asBool() ? 1 : 0);
    // Both tests must hold: the value is an integer and it is available as 64 bits. Otherwise the
    // later kinds are tried, down to the Unsupported error.
    if (auto integer = value.asInt64(); integer && value.isInteger()) return bindInteger(index, *integer);
    if (value.isReal()) return bindReal(index, *value.asDouble());
    if (const std::string* text = value.string()) return bindText(index, *text);
    if (const common::Bytes* bytes = value.data()) return bindBlob(index, *bytes);
    return common::fail(common::PlatformError::Unsupported,
                        "parameter " + std::to_string(index) + " is a value SQLite cannot hold");
}

// Sets to NULL what this handle did not bind. With three parameters, all is 0b111; if only 1 and 3
// were bound, bound_ is 0b101 and parameter 2 gets the NULL.
void Statement::nullUnbound() {
    const int count = sqlite3_bind_parameter_count(statement_);
    if (count > 64) return;  // cleared when handed back
    // Shifting a 64-bit value by 64 is undefined, so a full set is written out separately.
    const std::uint64_t all = count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
    if ((bound_ & all) == all) return;
    for (int index = 1; index <= count; ++index)
        if (!(bound_ & (std::uint64_t(1) << (index - 1)))) sqlite3_bind_null(statement_, index);
    // Marks the work as done, so the steps for later rows return early and do not try to bind
    // while the statement is running.
    bound_ = all;
}

common::Result<bool> Statement::step() {
    // An uncached statement needs no such pass: its parameters start out as NULL.
    if (cached_) nullUnbound();
    // Set before the outcome is known and kept after the last row too, so the next bind always
    // resets first.
    stepped_ = true;
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The step's error is also the reset's; the statement is ready to run again.
    sqlite3_reset(statement_);
    return detail::sqliteFailure(connection_->handle(), rc, "running a statement");
}

// The rows are stepped over and dropped; the first failing step leaves the loop through TRY with
// its error.
common::Result<void> Statement::run() {
    while (TRY(step())) {
    }
    return {};
}

// The result of sqlite3_reset is ignored because it only repeats a failure that step() has already
// returned. bound_ stays as it is, matching the bindings SQLite keeps.
void Statement::reset() {
    sqlite3_reset(statement_);
    stepped_ = false;
}

void Statement::clearBindings() {
    sqlite3_clear_bindings(statement_);
    // The mask has to be emptied along with the bindings, or it would claim values that are gone.
    bound_ = 0;
}

int Statement::columnCount() const { return sqlite3_column_count(statement_); }

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(statement_); }

std::string_view Statement::columnName(int column) const {
    // SQLite gives a null name for a column out of range or when memory runs out, and a
    // string_view must not be built from null.
    const char* name = sqlite3_column_name(statement_, column);
    return name ? name : "";
}

ColumnType Statement::columnType(int column) const {
    // The cast relies on ColumnType using the same numbers as SQLite, from 1 for an integer to 5
    // for NULL.
    return static_cast<ColumnType>(sqlite3_column_type(statement_, column));
}

bool Statement::isNull(int column) const { return columnType(column) == ColumnType::Null; }

// Builds a message such as "column 1 (photo) holds NULL, not text". It names the column and the
// types but leaves out the value itself.
common::Unexpected Statement::mismatch(int column, std::string_view wanted) const {
    return detail::helperFailure(SqliteCode::TypeMismatch,
                                 "column " + std::to_string(column) + " (" + std::string(columnName(column)) +
                                     ") holds " + std::string(typeName(columnType(column))) + ", not " +
                                     std::string(wanted));
}

common::Result<std::int64_t> Statement::integer(int column) const {
    if (columnType(column) != ColumnType::Integer) return mismatch(column, "an integer");
    return sqlite3_column_int64(statement_, column);
}

common::Result<double> Statement::real(int column) const {
    const ColumnType type = columnType(column);
    // An integer is accepted as well, so a stored 3 reads as 3.0.
    if (type != ColumnType::Real && type != ColumnType::Integer) return mismatch(column, "a real");
    return sqlite3_column_double(statement_, column);
}

common::Result<std::string_view> Statement::textView(int column) const {
    // The type is checked before the text is asked for, because sqlite3_column_text would convert
    // a number instead of failing.
    if (columnType(column) != ColumnType::Text) return mismatch(column, "text");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The size comes from SQLite rather than from a search for a zero, so text with embedded zeros
    // keeps its full length.
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

common::Result<std::span<const std::uint8_t>> Statement::blobView(int column) const {
    if (columnType(column) != ColumnType::Blob) return mismatch(column, "bytes");
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    // For an empty blob SQLite returns a null pointer with size 0, which makes a valid empty span.
    return std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

common::Result<std::string> Statement::text(int column) const { return std::string(TRY(textView(column))); }

common::Result<common::Bytes> Statement::blob(int column) const {
    auto bytes = TRY(blobView(column));
    return common::Bytes(bytes.begin(), bytes.end());
}

// NULL is taken out first, so a mismatch reported by the strict reader means some other type. The
// three readers below work the same way.
common::Result<std::optional<std::int64_t>> Statement::optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return TRY(integer(column));
}

common::Result<std::optional<double>> Statement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return TRY(real(column));
}

common::Result<std::optional<std::string>> Statement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return TRY(text(column));
}

common::Result<std::optional<common::Bytes>> Statement::optionalBlob(int column) const {
    if (isNull(column)) return std::nullopt;
    return TRY(blob(column));
}

// No type check: text such as "12abc" reads as 12, and text without a leading number as 0.
std::int64_t Statement::convertedInteger(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::convertedReal(int column) const { return sqlite3_column_double(statement_, column); }

std::string Statement::convertedText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The pointer is fetched before the size, since fetching may convert the column and so change
    // its length. A null pointer, as for NULL, becomes an empty string.
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

// A number is converted to its text first, so the integer 42 gives the two bytes of "42".
common::Bytes Statement::convertedBlob(int column) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    return bytes ? common::Bytes(bytes, bytes + sqlite3_column_bytes(statement_, column)) : common::Bytes();
}

common::Value Statement::value(int column) const {
    switch (columnType(column)) {
        case ColumnType::Integer: return common::Value::int64(sqlite3_column_int64(statement_, column));
        case ColumnType::Real: return common::Value(sqlite3_column_double(statement_, column));
        // The result can be dereferenced unchecked because the switch has just established the
        // type textView() tests for; the blob case rests on the same reasoning.
        case ColumnType::Text: return common::Value(std::string(*textView(column)));
        case ColumnType::Blob: {
            auto bytes = *blobView(column);
            return common::Value(common::Bytes(bytes.begin(), bytes.end()));
        }
        case ColumnType::Null: break;
    }
    return common::Value();
}

// The view points at text owned by the statement, so it must not outlive it.
std::string_view Statement::sql() const { return sqlite3_sql(statement_); }

}  // namespace platform::sqlite
