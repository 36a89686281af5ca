#pragma once
// The daemon's sync state across restarts ("failureCount", "sessionEdition", "deltaRate",
// "fullRate"): one dictionary in "ServerState.plist" of the pairing's state folder, written
// whole at every typed set and stamped with the process run that wrote it. Without a path
// (no paired device) it lives in memory only. Not locked: one user at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace contactferryd {

inline constexpr std::string_view kServerStateFileName = "ServerState.plist";

class NDTServerState {
public:
    // The text of a random UUID, the same for the whole process run.
    static const std::string& processUUID();

    // Loads the file; an unreadable or empty one starts an empty state that is saved at once.
    explicit NDTServerState(std::optional<std::string> devicePath);

    // Sets (a null value removes) without saving.
    void setValue(std::optional<common::Value> value, const std::string& key);
    std::optional<common::Value> valueForKey(const std::string& key) const;

    // Set and save; a none string removes the key.
    void setStringValue(std::optional<std::string> value, const std::string& key);
    void setIntegerValue(std::int32_t value, const std::string& key);
    void setDoubleValue(double value, const std::string& key);
    void setBoolValue(bool value, const std::string& key);

    // The stored value converted, or the default when the key is absent.
    std::optional<std::string> getStringValue(const std::string& key, std::optional<std::string> fallback) const;
    std::int32_t getIntegerValue(const std::string& key, std::int32_t fallback) const;
    double getDoubleValue(const std::string& key, double fallback) const;
    bool getBoolValue(const std::string& key, bool fallback) const;

    // Stamps "processIdentifier" and "saveDate" and writes the file; a failure leaves the
    // previous file and is tried again at the next save.
    void save();
    // The file was last saved by this process run.
    bool isMe() const;
    std::optional<common::Date> saveDate() const;

private:
    std::optional<std::string> path_;
    common::Dictionary data_;
};

}  // namespace contactferryd
