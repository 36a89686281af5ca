#pragma once
// A PreferenceSource over one preference domain file of the device. The daemon's own settings
// (the persisted message sizes) use the mobile user's file; the internal-build overrides come
// only from root's file, which no process of the mobile user can write.

#include <string_view>

#include "common/core/Result.h"
#include "common/prefs/Preferences.h"
#include "daemons/zepd/config/ZEPEnvironment.h"

namespace zepd {

// The daemon's preference domain.
inline constexpr std::string_view kZEPPreferencesDomain = "com.tamsor.zepd";

class DomainPreferences final : public PreferenceSource {
public:
    static common::Result<DomainPreferences> forDomain(std::string_view domain, common::prefs::User user);

    std::optional<common::Value> value(std::string_view key) const override;
    // A value that cannot be written is logged and dropped; the file stays as it was.
    void setValue(std::string_view key, std::optional<common::Value> value) override;
    void synchronize() override;

private:
    explicit DomainPreferences(common::prefs::Preferences preferences) : preferences_(std::move(preferences)) {}
    common::prefs::Preferences preferences_;
};

}  // namespace zepd
