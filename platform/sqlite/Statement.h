#pragma once
// A prepared statement of a Database: typed binds by 1-based index, step, reset and typed
// column reads. Reading a column as a type it does not hold (NULL included) is a TypeMismatch
// error, never a silent zero; an integer reads as a real, nothing else converts. Bound text and
// bytes are copied, and an empty string or byte string binds as itself, not as NULL.
//
//   auto select = TRY(db.cached("SELECT name, photo FROM people WHERE id = ?"));
//   TRY(select.bindAll(id));
//   while (TRY(select.step())) {
//       std::string name = TRY(select.text(0));
//       std::optional<common::Bytes> photo = TRY(select.optionalBlob(1));
//   }
//
// Binding again after stepping resets the statement first. A statement from Database::cached()
// goes back to the cache, reset, when the handle is dropped; its next user sees none of this
// one's values (a parameter left unbound is NULL). Use it on the database's queue only.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

struct sqlite3_stmt;

namespace platform::sqlite {

namespace detail {
class Connection;
struct CacheEntry;
}  // namespace detail

// SQLite's storage classes, in its numbering.
enum class ColumnType { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Integers (bool as 0 or 1), reals, text, bytes, NULL (std::nullopt or nullptr), an optional
    // of any of these, or a common::Value (null, bool, number, string or data).
    template <class T>
    common::Result<void> bind(int index, const T& value);
    // Binds the arguments to parameters 1, 2, ...
    template <class... Args>
    common::Result<void> bindAll(const Args&... values);

    // True with a row to read, false when the statement is done.
    common::Result<bool> step();
    // Steps to the end, discarding any rows.
    common::Result<void> run();
    // Back to before the first step; bindings are kept unless cleared.
    void reset();
    void clearBindings();

    int columnCount() const;
    int parameterCount() const;
    std::string_view columnName(int column) const;
    ColumnType columnType(int column) const;
    bool isNull(int column) const;
    common::Result<std::int64_t> integer(int column) const;
    common::Result<double> real(int column) const;
    common::Result<std::string> text(int column) const;
    common::Result<common::Bytes> blob(int column) const;
    // Views into the row, valid until the next step, reset or bind.
    common::Result<std::string_view> textView(int column) const;
    common::Result<std::span<const std::uint8_t>> blobView(int column) const;
    // NULL as none; any other type mismatch is still an error.
    common::Result<std::optional<std::int64_t>> optionalInteger(int column) const;
    common::Result<std::optional<double>> optionalReal(int column) const;
    common::Result<std::optional<std::string>> optionalText(int column) const;
    common::Result<std::optional<common::Bytes>> optionalBlob(int column) const;
    // Any column as a value: integer (64-bit), real, string, data or null.
    common::Value value(int column) const;
    // SQLite's own conversions of whatever the column holds (NULL: 0 or empty), for columns
    // of loose affinity whose stored type varies from row to row.
    std::int64_t convertedInteger(int column) const;
    double convertedReal(int column) const;
    std::string convertedText(int column) const;
    common::Bytes convertedBlob(int column) const;

    // The statement's text as prepared.
    std::string_view sql() const;

private:
    friend class Database;
    Statement(std::shared_ptr<detail::Connection> connection, sqlite3_stmt* statement, detail::CacheEntry* cached);

    common::Result<void> bindInteger(int index, std::int64_t value);
    common::Result<void> bindReal(int index, double value);
    common::Result<void> bindText(int index, std::string_view value);
    common::Result<void> bindBlob(int index, std::span<const std::uint8_t> value);
    common::Result<void> bindNull(int index);
    common::Result<void> bindValue(int index, const common::Value& value);
    common::Result<void> checked(int rc, int index);
    void resetIfStepped();
    void nullUnbound();
    common::Unexpected mismatch(int column, std::string_view wanted) const;
    void release();

    std::shared_ptr<detail::Connection> connection_;
    sqlite3_stmt* statement_ = nullptr;
    detail::CacheEntry* cached_ = nullptr;  // null: owned, finalised with the handle
    bool stepped_ = false;
    // Parameters bound through this handle (up to 64). A cached statement keeps its last user's
    // values (clearing them would free and remake their buffers on every use), so parameters
    // this handle left unbound are set to NULL before it runs.
    std::uint64_t bound_ = 0;
};

template <class T>
common::Result<void> Statement::bind(int index, const T& value) {
    resetIfStepped();
    if constexpr (std::same_as<T, bool>) return bindInteger(index, value ? 1 : 0);
    else if constexpr (std::integral<T>) return bindInteger(index, static_cast<std::int64_t>(value));
    else if constexpr (std::floating_point<T>) return bindReal(index, static_cast<double>(value));
    else if constexpr (std::same_as<T, std::nullopt_t> || std::same_as<T, std::nullptr_t>) return bindNull(index);
    else if constexpr (std::same_as<T, common::Value>) return bindValue(index, value);
    else if constexpr (std::convertible_to<const T&, std::string_view>) return bindText(index, std::string_view(value));
    else if constexpr (std::convertible_to<const T&, std::span<const std::uint8_t>>)
        return bindBlob(index, std::span<const std::uint8_t>(value));
    else {
        static_assert(std::same_as<T, std::optional<typename T::value_type>>, "no SQLite binding for this type");
        return value ? bind(index, *value) : bindNull(index);
    }
}

template <class... Args>
common::Result<void> Statement::bindAll(const Args&... values) {
    int index = 0;
    common::Result<void> result;
    ((result = result ? bind(++index, values) : result), ...);
    return result;
}

}  // namespace platform::sqlite
