#pragma once
// Value domains another component of the device answers: the checkpoint value library
// ("com.tamsor.mobile.Melodra": a kept value cannot be set over), the store's key-value service
// ("com.tamsor.mobile.Melodra.store", "com.tamsor.melodrastored") and the accessibility runtime
// ("com.tamsor.Accessibility"). Writes to the last two go to their component and leave the store.

#include <optional>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/brockeld/DataArk.h"

namespace brockeld {

struct brockel_platform;

bool is_store_domain(std::string_view domain);
// The service's value, waited for; none for a missing key or value.
std::optional<common::Value> copy_melodra_value(std::string_view domain, Name key);
// Writes (none clears) and waits; true when the service kept it.
bool set_melodra_value(std::string_view domain, Name key, const std::optional<common::Value>& value);

// One key's value from its component; none when `domain` is not a component domain or the
// component has none.
std::optional<common::Value> component_domain_get(std::string_view domain, std::string_view key);
// What a whole-domain read of a component domain adds.
void component_domain_add(std::string_view domain, common::Dictionary& values);
// False when the component refuses the write (the checkpoint library keeps a value for it).
bool component_domain_verify(std::string_view domain, std::string_view key);
// The write's effect on the component; true when the key must leave the store, none when
// `domain` is not a component domain.
std::optional<bool> component_domain_set(brockel_platform& platform, std::string_view domain, std::string_view key,
                                         const common::Value& value);

}  // namespace brockeld
