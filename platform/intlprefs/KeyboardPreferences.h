#pragma once
// The UI toolkit's keyboard settings: a few numbered preferences the system keeps in the mobile
// user's domain "com.tamsor.keyboard". Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>

#include "common/value/Value.h"

namespace platform::intlprefs {

inline constexpr const char* kKeyboardDomain = "com.tamsor.keyboard";
// The keyboards' locale (a locale identifier).
inline constexpr std::int64_t kKeyboardLocalePreference = 3;

class KeyboardPreferences {
public:
    static KeyboardPreferences& sharedPreferencesController();
    // False (logged) when the domain cannot be written.
    bool setValue(common::Value value, std::int64_t key);
    std::optional<common::Value> valueForKey(std::int64_t key) const;

private:
    mutable std::mutex mutex_;
};

}  // namespace platform::intlprefs
