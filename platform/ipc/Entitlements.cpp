#include "platform/ipc/Entitlements.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::ipc {

using common::Dictionary;
using common::Result;
using common::Value;

const Value* Entitlements::value(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

bool Entitlements::has(std::string_view name) const {
    const Value* v = value(name);
    return v && v->asBool() == true;
}

bool Entitlements::allows(std::string_view name, std::string_view operation) const {
    const Value* v = value(name);
    if (!v) return false;
    if (const std::string* s = v->string()) return *s == operation;
    if (const common::Array* a = v->array()) {
        for (const Value& e : *a)
            if (e.string() && *e.string() == operation) return true;
    }
    return false;
}

bool Entitlements::grantsKey(std::string_view name, std::string_view key) const {
    const Value* v = value(name);
    return v && v->boolAt(key) == true;
}

namespace {

std::filesystem::path recordsDir() { return common::fs::platformStateDir() / "entitlements"; }

// Only root may have written a file that grants rights.
bool ownedByRootAlone(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<Dictionary> readTrustedDictionary(const std::filesystem::path& path) {
    if (!ownedByRootAlone(path) || !ownedByRootAlone(path.parent_path())) return std::nullopt;
    auto plist = common::plist::readFile(path);
    if (!plist || !plist->dictionary()) return std::nullopt;
    return *plist->dictionary();
}

Result<void> writeRootOnly(const std::filesystem::path& path, const Value& value) {
    TRY(common::fs::makeDirectories(path.parent_path(), 0755));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(value));
    return common::fs::writeFileAtomically(path, bytes, 0644);
}

}  // namespace

std::string jobEntitlementsRecordPath(std::uint64_t uniqueProcessId) {
    return (recordsDir() / (std::to_string(uniqueProcessId) + ".plist")).string();
}

Result<void> recordJobEntitlements(std::uint64_t uniqueProcessId, const Dictionary& entitlements) {
    return writeRootOnly(jobEntitlementsRecordPath(uniqueProcessId), Value(entitlements));
}

void removeJobEntitlements(std::uint64_t uniqueProcessId) {
    std::error_code ec;
    std::filesystem::remove(jobEntitlementsRecordPath(uniqueProcessId), ec);
}

namespace {

// What the manifest was read from: the folder and each fragment, as stat saw them. A fragment
// installed, replaced, edited in place or re-owned changes it.
struct FileStamp {
    std::string name;
    ino_t inode = 0;
    std::int64_t changed = 0, modified = 0;
    off_t size = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {path.string()};
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return {path.string(), st.st_ino, ns(st.st_ctim), ns(st.st_mtim), st.st_size};
}

std::vector<FileStamp> manifestStamps(const std::filesystem::path& folder) {
    std::vector<FileStamp> stamps{stampOf(folder)};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".plist") stamps.push_back(stampOf(entry.path()));
    std::sort(stamps.begin() + 1, stamps.end(), [](const FileStamp& a, const FileStamp& b) { return a.name < b.name; });
    return stamps;
}

// Executable device path -> entitlements, over every trusted fragment in name order.
Dictionary mergeFragments(const std::vector<FileStamp>& stamps) {
    Dictionary merged;
    for (auto it = stamps.begin() + 1; it != stamps.end(); ++it) {
        auto fragment = readTrustedDictionary(it->name);
        if (!fragment) continue;
        for (const auto& [executable, entitlements] : *fragment) {
            if (!entitlements.dictionary()) continue;
            Value& entry = merged[executable];
            if (!entry.dictionary()) entry = Value(Dictionary{});
            for (const auto& [name, value] : *entitlements.dictionary()) entry.dictionary()->insert_or_assign(name, value);
        }
    }
    return merged;
}

// Read again only when a fragment changed: every connection a daemon accepts looks here.
std::shared_ptr<const Dictionary> manifest() {
    static std::mutex mutex;
    static std::vector<FileStamp> cachedStamps;
    static std::shared_ptr<const Dictionary> cached = std::make_shared<Dictionary>();
    auto stamps = manifestStamps(common::fs::hostPath(kEntitlementFragmentsFolder));
    std::lock_guard lock(mutex);
    if (stamps != cachedStamps) {
        cached = std::make_shared<const Dictionary>(mergeFragments(stamps));
        cachedStamps = std::move(stamps);
    }
    return cached;
}

}  // namespace

Entitlements manifestEntitlements(std::string_view executableDevicePath) {
    auto all = manifest();
    auto it = all->find(executableDevicePath);
    if (it == all->end() || !it->second.dictionary()) return {};
    return Entitlements(*it->second.dictionary());
}

Dictionary jobEntitlements(std::string_view programDevicePath, const Dictionary& declared) {
    // The manifest names executables as the kernel reports them: links resolved.
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(common::fs::hostPath(programDevicePath), ec);
    auto devicePath = ec ? std::nullopt : common::fs::devicePathOf(resolved);
    Dictionary entitlements = manifestEntitlements(devicePath.value_or(std::string(programDevicePath))).values();
    for (const auto& [name, value] : declared) entitlements.insert_or_assign(name, value);
    return entitlements;
}

Entitlements entitlementsOf(std::uint64_t uniqueProcessId, const std::optional<std::string>& executableDevicePath) {
    if (auto record = readTrustedDictionary(jobEntitlementsRecordPath(uniqueProcessId))) return Entitlements(*record);
    if (!executableDevicePath) return {};
    return manifestEntitlements(*executableDevicePath);
}

namespace {

Result<void> setManifestEntry(std::string_view manifestPath, std::string_view executableDevicePath, Value entry) {
    auto path = common::fs::hostPath(manifestPath);
    Dictionary manifest;
    if (std::filesystem::exists(path)) {
        TRY_ASSIGN(Value existing, common::plist::readFile(path));
        if (existing.dictionary()) manifest = *existing.dictionary();
    }
    manifest[std::string(executableDevicePath)] = std::move(entry);
    return writeRootOnly(path, Value(std::move(manifest)));
}

}  // namespace

Result<void> grantEntitlementsForTesting(std::string_view executableDevicePath, Dictionary entitlements) {
    return setManifestEntry(std::string(kEntitlementFragmentsFolder) + "/Testing.plist", executableDevicePath, Value(std::move(entitlements)));
}

std::optional<std::string> signingIdentifierOf(const std::optional<std::string>& executableDevicePath) {
    if (!executableDevicePath) return std::nullopt;
    auto manifest = readTrustedDictionary(common::fs::hostPath(kSigningIdentifierManifestPath));
    if (!manifest) return std::nullopt;
    auto it = manifest->find(*executableDevicePath);
    if (it == manifest->end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

Result<void> grantSigningIdentifierForTesting(std::string_view executableDevicePath, std::string identifier) {
    return setManifestEntry(kSigningIdentifierManifestPath, executableDevicePath, Value(std::move(identifier)));
}

std::optional<bool> booleanReading(const common::Value& value) {
    if (auto flag = value.asFlag()) return flag;
    if (const std::string* text = value.string()) {
        const char first = text->empty() ? '\0' : (*text)[0];
        return first == 'Y' || first == 'y' || first == 'T' || first == 't';
    }
    return std::nullopt;
}

bool numberTrueReading(const common::Value& value) { return value.asFlag().value_or(false); }

}  // namespace platform::ipc
