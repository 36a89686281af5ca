#pragma once
// GetValue, SetValue (and SaveValue) and RemoveValue: who may read, write or remove which value,
// the values answered live rather than stored, the checks before a value is stored and the
// effects after.

#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/brockeld/DataArk.h"

namespace brockeld {

struct brockel_platform;
struct conn_state;

void handle_get_value(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                      const common::Dictionary* entitlements);
void handle_set_value(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                      const common::Dictionary* entitlements);
void handle_remove_value(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                         const common::Dictionary* entitlements);

// `warning` receives the refusal's explanation when given, else it is logged.
bool connection_can_get_key(const conn_state* state, Name domain, Name key, const std::optional<std::string>& label,
                            const common::Dictionary* entitlements, std::string* warning, bool wireless_channel);
bool enforce_fine_grained_entitlements(const conn_state* state);

std::optional<common::Value> special_case_get(brockel_platform& platform, data_ark* store, Name domain, Name key);
void special_case_get_domain(const conn_state* state, Name domain, common::Dictionary& values);

}  // namespace brockeld
