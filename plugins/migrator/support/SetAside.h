#pragma once
// A destination that a migration step is about to replace is renamed aside first, so that a
// failed replacement can put the old item back and nothing is lost either way.

#include <filesystem>
#include <string>
#include <system_error>

namespace migrator {

class SetAside {
public:
    // `original` is a host path; the old item waits at `original` + `suffix`.
    SetAside(std::filesystem::path original, const std::string& suffix);
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

    // Renames the original aside (a missing original is nothing to do). Nothing at the original
    // is removed when the rename fails: the caller must not replace it then.
    std::error_code take();
    // The replacement is in place: the old item goes.
    void discard();
    // The replacement failed: whatever stands at the original path makes room for the old item.
    void restore();

private:
    std::filesystem::path original_;
    std::filesystem::path aside_;
    bool taken_ = false;
};

}  // namespace migrator
