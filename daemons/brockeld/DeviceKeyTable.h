#pragma once
// The values answered live by the device-property library: domain and key as the host names
// them, the property asked, its constant's name (for the hint to local clients) and whether the
// key is readable outside a session. The extra table (ProductType, DeviceClass,
// TelephonyCapability) is searched only on request.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/brockeld/DataArk.h"

namespace brockeld {

struct device_key_row {
    const char* domain;  // null for the top level
    const char* key;
    const char* property;
    const char* property_constant;
    bool readable_outside_session;
};

std::span<const device_key_row> device_key_main_table();
std::span<const device_key_row> device_key_extra_table();

// The first row matching domain and key exactly (a null domain matches only the top level).
const device_key_row* device_key_lookup(Name domain, Name key, bool search_extra);

// Sets dictionary[row.key] for every row of both tables in `domain` whose property answers.
void device_key_fill_domain(Name domain, common::Dictionary& dictionary,
                            const std::function<std::optional<common::Value>(std::string_view)>& copy_property);

}  // namespace brockeld
