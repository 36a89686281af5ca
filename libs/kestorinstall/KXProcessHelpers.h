#pragma once
// Plain functions of the installation library that both programs build: property lists and
// Info.plist files read as dictionaries (optionally only some keys), a file's SHA-256, work
// run while the process is kept from ending as idle, the crash for an exception nobody
// caught, and the CPU-usage monitor switched off while heavy work runs.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace kestor {

// A property-list file whose top level is a dictionary, reduced to `keys` when given. Every
// failure is error 4 (logged).
common::Result<common::Dictionary> KXLoadFilteredPlist(const std::string& path, const std::optional<std::set<std::string>>& keys);
// A bundle's Info.plist through the bundle loader, one load at a time in the process; none
// (failures only logged) when there is none or it cannot be read. The whole dictionary comes
// without the loader's "CFBundleInfoPlistURL".
std::optional<common::Dictionary> KXLoadInfoPlist(const std::string& bundle, const std::optional<std::set<std::string>>& keys);
// 64 lower-case hexadecimal digits; files above 268,435,455 bytes are read in 64 KiB chunks.
common::Result<std::string> KXCreateSHA256Digest(const std::string& path);
inline constexpr std::uint64_t kKXWholeReadLimit = 268435455;

// Runs `block` on `queue` with a transaction open until it has run.
void KXRunTransactionalTask(platform::Queue queue, common::OnceCallback<void()> block);

// The exception as the crash report's message ("** INTERNAL ERROR: Uncaught Exception **", its
// name, reason and call-stack symbols), then abort.
[[noreturn]] void KXCrashOnException(std::string_view name, std::string_view reason, const std::vector<std::string>& callStackSymbols = {});

// Balanced pairs: the first assertion switches the process's CPU-usage monitor off, the
// clearing of the last one restores its defaults. An unbalanced clear changes nothing.
void KXAssertHighResourceUsage();
void KXClearResourceAssertion();
// Tests: the nesting count.
long KXResourceAssertionCountForTesting();

}  // namespace kestor
