#pragma once
// A table of text keys and their values in an NDTSQFile: one row per key, a write replacing the
// key's row. Every file keeps its schema versions in one, "_SQ_Versions". The table's name goes
// into the SQL text, so only a plain identifier is taken.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemons/contactferryd/toolkit/SQFile.h"

namespace contactferryd::toolkit {

class NDTSQKeyValueStore final : public NDTSQSchema {
public:
    // Fails for a name other than letters, digits and "_" (not starting with a digit).
    static common::Result<std::shared_ptr<NDTSQKeyValueStore>> create(std::string tableName);

    common::Result<void> createTables() override;
    std::string instanceName() const override { return "NDTSQKeyValueStore:" + name_; }

    // The value, or `fallback` when the key has no row. A NULL value reads as none (text, data)
    // or 0 (numbers).
    common::Result<std::int32_t> getInteger(const std::string& key, std::int32_t fallback);
    common::Result<double> getDouble(const std::string& key, double fallback);
    common::Result<std::optional<std::string>> getString(const std::string& key, std::optional<std::string> fallback);
    common::Result<std::optional<common::Bytes>> getData(const std::string& key, std::optional<common::Bytes> fallback);
    common::Result<void> setInteger(std::int32_t value, const std::string& key);
    common::Result<void> setDouble(double value, const std::string& key);
    common::Result<void> setString(std::optional<std::string> value, const std::string& key);  // none: NULL
    common::Result<void> setData(std::optional<common::Bytes> value, const std::string& key);  // none: NULL

private:
    explicit NDTSQKeyValueStore(std::string name);
    template <class T>
    common::Result<T> get(const std::string& key, T fallback, const std::function<common::Result<T>(NDTSQStatement&)>& fetch);
    common::Result<void> set(const std::string& key, const std::function<common::Result<void>(NDTSQStatement&)>& bind);

    const std::string name_;
    const std::string insert_;
    const std::string select_;
};

}  // namespace contactferryd::toolkit
