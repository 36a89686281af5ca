/*
 * Helpers the installation library shares: loading property lists, hashing files, holding a
 * transaction around queued work, crashing on an uncaught exception and switching the CPU usage
 * monitor. The plist loaders hand back dictionaries by value, while the digest picks between one
 * whole read and a chunked loop by file size. Failures are logged where they occur and then
 * returned as error results or as an empty optional. State that outlives a call is small: the
 * assertion count, and the serial queue that the Info.plist loads go through.
 */
#include "libs/kestorinstall/KXProcessHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/bundle/Bundle.h"
#include "platform/cpumonitor/CpuUsageMonitor.h"
#include "platform/ipc/Transaction.h"
#include "platform/security/Digest.h"
#include "platform/telemetry/CrashAnnotation.h"

namespace kestor {

namespace {

const char* describe(int deviceErrno) { return common::deviceErrnoString(deviceErrno); }

// Foundation-style names for the message about a wrong top level. A dictionary has no case of its
// own and would come out as "NSObject"; the one caller has ruled it out before asking.
std::string className(const common::Value& v) {
    switch (v.type()) {
    case common::Value::Type::Array: return "NSArray";
    case common::Value::Type::String: return "NSString";
    case common::Value::Type::Data: return "NSData";
    case common::Value::Type::Date: return "NSDate";
    case common::Value::Type::Bool: return "NSNumber";
    case common::Value::Type::Integer:
    case common::Value::Type::Real: return "NSNumber";
    default: return "NSObject";
    }
}

// High nibble first, two digits for each byte, so leading zeros survive: 0x0A becomes "0a". A
// 32-byte SHA-256 therefore gives 64 digits.
std::string hex(const common::Bytes& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// No set means no filtering, whereas an empty set keeps nothing. A requested key that the
// dictionary lacks is simply left out of the result, without an error.
common::Dictionary filtered(const common::Dictionary& all, const std::optional<std::set<std::string>>& keys) {
    if (!keys) return all;
    common::Dictionary out;
    for (const auto& [key, value] : all)
        if (keys->contains(key)) out.emplace(key, value);
    return out;
}

// Number of resource assertions now held, shared by the whole process. The monitor is touched only
// when it moves between 0 and 1.
std::atomic<long> gResourceAssertions{0};

}  // namespace

common::Result<common::Dictionary> KXLoadFilteredPlist(const std::string& path, const std::optional<std::set<std::string>>& keys) {
    auto bytes = common::fs::readFile(common::fs::hostPath(path));
    if (!bytes) return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &bytes.error(), nullptr, "Failed to read plist from %@", path));
    auto value = common::plist::read(*bytes);
    if (!value) return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &value.error(), nullptr, "Failed to decode plist from %@", path));
    // Checked before filtering, so a wrong top level is refused whether or not keys were given,
    // and the dereference in the return below has a dictionary to work on.
    if (!value->isDictionary())
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr,
                                            "Object returned from _CFPropertyListCreateFiltered was not a dictionary, was type %@",
                                            className(*value)));
    return filtered(*value->dictionary(), keys);
}

std::optional<common::Dictionary> KXLoadInfoPlist(const std::string& bundle, const std::optional<std::set<std::string>>& keys) {
    // Asked before the loader runs, so that a bundle without an Info.plist costs one debug line
    // and not the error logged when the bundle cannot be opened.
    if (!KXFileManager::defaultManager().itemExistsAtURL(bundle + "/Info.plist")) {
        KX_LOG(kKXLogDebug, "Missing Info.plist at %@", bundle);
        return std::nullopt;
    }
    // Every load of the process, one at a time.
    static const platform::Queue loads = platform::Queue::serial("com.tamsor.Kestor.InfoPlistLoads");
    // Filled by reference from inside the block. That works because sync returns only after the
    // block has run; with async the reference would dangle. It stays empty when the bundle does
    // not open.
    std::optional<common::Dictionary> info;
    loads.sync([&] {
        auto opened = platform::bundle::Bundle::open(common::fs::hostPath(bundle));
        if (!opened) {
            KX_LOG(kKXLogError, "Failed to create CFBundle from URL %@", bundle);
            return;
        }
        if (keys) {
            info = opened->filteredInfo(*keys);
            return;
        }
        info = opened->infoDictionary();
        info->erase(std::string(platform::bundle::kInfoPlistURLKey));
    });
    return info;
}

common::Result<std::string> KXCreateSHA256Digest(const std::string& path) {
    auto status = common::fs::linkStatus(path);
    if (!status) {
        const int error = static_cast<int>(status.error().code());
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &status.error(), nullptr, "Failed to stat path %s : %s", path,
                                            describe(error)));
    }
    auto sha = platform::security::IncrementalDigest::named("SHA256");
    if (!sha) return common::fail(sha.error());
    // The limit itself still takes the whole read: 268,435,455 bytes are read at once, 268,435,456
    // go to the chunked loop below.
    if (static_cast<std::uint64_t>(status->st_size) <= kKXWholeReadLimit) {
        auto bytes = common::fs::readFile(common::fs::hostPath(path), kKXWholeReadLimit);
        if (!bytes) {
            KX_LOG(kKXLogError, "Failed to read %@. Error: %@", path, bytes.error());
            return common::fail(bytes.error());
        }
        sha->update(*bytes);
        return hex(sha->finish());
    }
    // The streaming steps log their own cause under "_ReadFile"; the caller gets this one error 4
    // with no underlying error attached.
    const auto streamFailed = [&] {
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Failed to read %@", path));
    };
    auto fd = common::fs::openItem(path, O_RDONLY);
    if (!fd) {
        KXWriteLog(kKXLogError, "_ReadFile", "failed to open %s : %s", path, describe(static_cast<int>(fd.error().code())));
        return streamFailed();
    }
    // The size is taken again from the open descriptor, so the loop counts the bytes of the file
    // it really reads, even if the path was replaced since the first status.
    auto opened = common::fs::statusOf(fd->borrow());
    if (!opened) {
        KXWriteLog(kKXLogError, "_ReadFile", "failed to stat %s : %s", path, describe(static_cast<int>(opened.error().code())));
        return streamFailed();
    }
    // At most 64 KiB, less for a smaller file. Should the file be empty by now, the buffer is
    // empty too, the loop is skipped and the digest is that of no input.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<off_t>(opened->st_size, 65536)));
    for (off_t remaining = opened->st_size; remaining > 0;) {
        // The last chunk is whatever remains: a file of 300,000,000 bytes takes 4,577 full chunks
        // and then one of 41,728.
        const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(remaining, static_cast<off_t>(buffer.size())));
        auto n = common::fs::readSome(fd->borrow(), {buffer.data(), chunk});
        if (!n) {
            KXWriteLog(kKXLogError, "_ReadFile", "read failed for %s : %s", path, describe(static_cast<int>(n.error().code())));
            return streamFailed();
        }
        // A short read is a failure and is not continued. A file truncated meanwhile thus cannot
        // yield a digest of fewer bytes than its size, nor keep the loop spinning on reads of 0
        // bytes.
        if (*n != chunk) {
            KXWriteLog(kKXLogError, "_ReadFile", "read failed for %s, got %lld bytes", path, static_cast<long long>(*n));
            return streamFailed();
        }
        sha->update({buffer.data(), chunk});
        remaining -= static_cast<off_t>(*n);
    }
    return hex(sha->finish());
}

void KXRunTransactionalTask(platform::Queue queue, common::OnceCallback<void()> block) {
    // Opened on the caller's side before the block is queued. Begun inside the block, it would
    // leave the wait in the queue uncovered.
    platform::ipc::beginTransaction();
    // The lambda must be mutable, since a once-only callback is moved out of its capture to be
    // called.
    queue.async([block = std::move(block)]() mutable {
        std::move(block)();
        platform::ipc::endTransaction();
    });
}

void KXCrashOnException(std::string_view name, std::string_view reason, const std::vector<std::string>& callStackSymbols) {
    std::string stack;
    // The separator goes before each symbol except the first, so there is no trailing newline, and
    // no symbols give an empty string.
    for (const std::string& symbol : callStackSymbols) stack += (stack.empty() ? "" : "\n") + symbol;
    platform::telemetry::crashForUncaughtException(name, reason, stack);
}

void KXAssertHighResourceUsage() {
    // fetch_add returns the count before the addition, so 0 marks the first holder; a nested call
    // sees 1 or more and leaves the monitor alone. If switching off fails, that is logged and the
    // assertion still counts.
    if (gResourceAssertions.fetch_add(1, std::memory_order_seq_cst) == 0) {
        if (auto off = platform::cpumonitor::switchOffCpuUsageMonitor(); !off)
            KX_LOG(kKXLogError, "Failed to switch off the CPU usage monitor: %@", off.error());
    }
}

void KXClearResourceAssertion() {
    // fetch_sub also returns the old value: with two assertions held, the first clear sees 2 and
    // does nothing, the second sees 1 and restores the defaults.
    if (gResourceAssertions.fetch_sub(1, std::memory_order_seq_cst) == 1) {
        if (auto restored = platform::cpumonitor::restoreCpuUsageMonitorDefaults(); !restored)
            KX_LOG(kKXLogError, "Failed to restore the CPU usage monitor: %@", restored.error());
    }
}

long KXResourceAssertionCountForTesting() { return gResourceAssertions.load(); }

}  // namespace kestor
