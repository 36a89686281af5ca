#pragma once
// Choices held back while the setup runs (the language and locale): pending values that reads
// answer first, the app's standard defaults second, written to the defaults on persist(). The
// setup's completion persists and then resets them. Main thread.

#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace tiklowelko {

inline constexpr const char* kWelkoLanguageKey = "Language";
inline constexpr const char* kWelkoLocaleKey = "Locale";

class WelkoPreferencesController {
public:
    static WelkoPreferencesController& welkoPreferences();

    // The pending value, else the app's defaults' value.
    std::optional<common::Value> objectForKey(std::string_view key) const;
    // objectForKey() when it is a dictionary.
    std::optional<common::Dictionary> dictionaryForKey(std::string_view key) const;
    // A null value is taken as a removal.
    void setObject(common::Value value, std::string_view key);
    // The pending value only: the defaults keep theirs.
    void removeObjectForKey(std::string_view key);
    void reset();
    // Writes every pending value into the app's defaults; keeps them pending.
    void persist() const;

private:
    common::Dictionary preferences_;
};

}  // namespace tiklowelko
