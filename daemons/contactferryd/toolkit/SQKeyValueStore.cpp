#include "daemons/contactferryd/toolkit/SQKeyValueStore.h"

namespace contactferryd::toolkit {

namespace {

bool plainIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

common::Result<std::shared_ptr<NDTSQKeyValueStore>> NDTSQKeyValueStore::create(std::string tableName) {
    if (!plainIdentifier(tableName))
        return common::Unexpected(common::Error(std::string(kSQExceptionDomain), 1, "not a table name: \"" + tableName + "\""));
    return std::shared_ptr<NDTSQKeyValueStore>(new NDTSQKeyValueStore(std::move(tableName)));
}

NDTSQKeyValueStore::NDTSQKeyValueStore(std::string name)
    : name_(std::move(name)),
      insert_("insert or replace into " + name_ + " (key, value) values (?, ?)"),
      select_("select value from " + name_ + " where key = ?") {}

common::Result<void> NDTSQKeyValueStore::createTables() {
    return executeSql("create table if not exists " + name_ + " (key text unique, value text)");
}

template <class T>
common::Result<T> NDTSQKeyValueStore::get(const std::string& key, T fallback, const std::function<common::Result<T>(NDTSQStatement&)>& fetch) {
    T value = std::move(fallback);
    std::optional<common::Error> failed;
    TRY(parseSql(select_, [&](NDTSQStatement& statement) {
        if (auto bound = statement.bindString(key); !bound) {
            failed = bound.error();
            return kSQLiteOK;
        }
        const int step = statement.step();
        if (step != kSQLiteRow) return step == kSQLiteDone ? kSQLiteOK : step;
        auto fetched = fetch(statement);
        if (fetched) value = std::move(*fetched);
        else failed = fetched.error();
        return kSQLiteOK;
    }));
    if (failed) return common::Unexpected(*failed);
    return value;
}

common::Result<void> NDTSQKeyValueStore::set(const std::string& key, const std::function<common::Result<void>(NDTSQStatement&)>& bind) {
    std::optional<common::Error> failed;
    TRY(parseSql(insert_, [&](NDTSQStatement& statement) {
        auto bound = statement.bindString(key);
        if (bound) bound = bind(statement);
        if (!bound) {
            failed = bound.error();
            return kSQLiteOK;
        }
        return statement.step();
    }));
    if (failed) return common::Unexpected(*failed);
    return {};
}

common::Result<std::int32_t> NDTSQKeyValueStore::getInteger(const std::string& key, std::int32_t fallback) {
    return get<std::int32_t>(key, fallback, [](NDTSQStatement& s) { return s.fetchInteger(); });
}

common::Result<double> NDTSQKeyValueStore::getDouble(const std::string& key, double fallback) {
    return get<double>(key, fallback, [](NDTSQStatement& s) { return s.fetchDouble(); });
}

common::Result<std::optional<std::string>> NDTSQKeyValueStore::getString(const std::string& key, std::optional<std::string> fallback) {
    return get<std::optional<std::string>>(key, std::move(fallback), [](NDTSQStatement& s) { return s.fetchString(); });
}

common::Result<std::optional<common::Bytes>> NDTSQKeyValueStore::getData(const std::string& key, std::optional<common::Bytes> fallback) {
    return get<std::optional<common::Bytes>>(key, std::move(fallback), [](NDTSQStatement& s) { return s.fetchBlob(); });
}

common::Result<void> NDTSQKeyValueStore::setInteger(std::int32_t value, const std::string& key) {
    return set(key, [value](NDTSQStatement& s) { return s.bindInteger(value); });
}

common::Result<void> NDTSQKeyValueStore::setDouble(double value, const std::string& key) {
    return set(key, [value](NDTSQStatement& s) { return s.bindDouble(value); });
}

common::Result<void> NDTSQKeyValueStore::setString(std::optional<std::string> value, const std::string& key) {
    return set(key, [&value](NDTSQStatement& s) { return s.bindString(value ? std::optional<std::string_view>(*value) : std::nullopt); });
}

common::Result<void> NDTSQKeyValueStore::setData(std::optional<common::Bytes> value, const std::string& key) {
    return set(key, [&value](NDTSQStatement& s) {
        return s.bindBlob(value ? std::optional<std::span<const std::uint8_t>>(*value) : std::nullopt);
    });
}

}  // namespace contactferryd::toolkit
