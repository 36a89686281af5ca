// The restriction and settings stores as read from disk: any property list, combined with the
// defaults as a source, a client store and the user's settings, must be refused or combined
// without a crash, and the effective settings of a combination must give every default boolean
// and value feature a value (list features appear only once some source names values).

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/plist/PropertyList.h"
#include "platform/profiles/Restrictions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace profiles = platform::profiles;
    auto value = common::plist::read(std::span(data, size));
    if (!value || !value->dictionary()) return 0;
    const common::Dictionary& store = *value->dictionary();
    (void)profiles::combineRestrictionDictionaries({store, profiles::defaultRestrictions()});
    auto combined = profiles::restrictionsWithCurrentRestrictions({}, store, {}, store, {});
    if (!combined) return 0;
    const common::Dictionary effective = profiles::newEffectiveSettingsByApplyingRestrictions(combined->restrictions, store);
    const common::Value defaults(profiles::defaultSettings());
    for (profiles::Category category : {profiles::Category::Bool, profiles::Category::Value}) {
        const std::string name(profiles::categoryKey(category));
        const common::Value* features = defaults.find(name);
        if (!features || !features->dictionary()) continue;
        for (const auto& [feature, unused] : *features->dictionary()) {
            const common::Value* entry = effective.count(name) ? effective.at(name).find(feature) : nullptr;
            if (!entry || !entry->find("value")) __builtin_trap();
        }
    }
    return 0;
}
