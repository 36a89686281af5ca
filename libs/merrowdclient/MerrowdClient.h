#pragma once
// Client side of the key-rolling daemon's service "com.tamsor.mobile.merrowd.xpc": a command
// goes out as {"Command": name, pairs...}; the service answers with one or more messages whose
// "IPCStatus" says what they are ("Callback" replies come first, then one final status).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value/Value.h"

namespace merrowd {

inline constexpr std::string_view kServiceName = "com.tamsor.mobile.merrowd.xpc";
inline constexpr const char* kWorkFile = "/var/db/merrowd/working";

// perform_command's failures.
inline constexpr int kCommandError = -1;
inline constexpr int kCommandFailed = -2;
inline constexpr int kCommandNotPermitted = -3;

// Gets the result slot at each "Callback" reply.
using CommandCallback = std::function<void(common::Value* result)>;

// 0 once the service answers "Complete" (its "Results", possibly null, go to `result` when
// given), else kCommandError, kCommandFailed or kCommandNotPermitted. A pair without a value is
// left out of the request.
int perform_command(std::string_view command, common::Value* result, const CommandCallback& callback,
                    const std::vector<std::pair<std::string, std::optional<common::Value>>>& pairs = {});

// Asks the service to migrate its file system state ("MigrateAB"); 0 when the service is not
// running (no work file). The service's "Results" number, or perform_command's failure; a
// "Complete" without a number counts as 0.
std::int32_t merrowdMigrateFS();

}  // namespace merrowd
