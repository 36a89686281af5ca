/*
 * Checks domain names, builds the device paths of a domain's own and managed files, and pairs
 * their shared DomainFile caches in one handle. Reads go to the caches, the managed one first if
 * asked. Writes go only to the own file, as a callback that edits its current dictionary and
 * returns whether to save it. A saved change is then announced through ChangeHooks.
 */
#include "common/prefs/Preferences.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/prefs/ChangeHooks.h"
#include "common/prefs/DomainFile.h"

namespace common::prefs {

namespace {

// The longest domain whose "<domain>.plist.lock" still fits a file name.
constexpr std::size_t kMaxDomainLength = 255 - std::string_view(".plist.lock").size();

std::string_view userName(User user) { return user == User::Mobile ? "mobile" : "root"; }

// Without a passwd entry for mobile, the built-in user id serves as both user and group.
FileOwner mobileOwner() {
    if (auto mobile = fs::userNamed("mobile")) return FileOwner{mobile->uid, mobile->gid};
    return FileOwner{fs::kMobileUid, fs::kMobileUid};
}

// Null for root, so DomainFile leaves ownership as the creating process set it.
OwnerLookup ownerOf(User user) { return user == User::Root ? nullptr : &mobileOwner; }

Result<void> checkDomain(std::string_view domain) {
    if (!isValidDomainName(domain)) return fail(PlatformError::Invalid, "not a preference domain: " + std::string(domain));
    return {};
}

}  // namespace

// The lock file has the longest name, so a domain may have at most 255 - 11 = 244 characters. A
// null character is refused because open() takes a C string and would stop there, naming a
// different file.
bool isValidDomainName(std::string_view domain) {
    // The name becomes a file name: it must not climb out of or into another folder.
    return !domain.empty() && domain.size() <= kMaxDomainLength && domain != "." && domain != ".." &&
           domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

Result<std::string> domainPath(std::string_view domain, User user) {
    TRY(checkDomain(domain));
    return "/private/var/" + std::string(userName(user)) + "/Library/Preferences/" + std::string(domain) + ".plist";
}

Result<std::string> managedDomainPath(std::string_view domain, User user) {
    TRY(checkDomain(domain));
    return "/Library/Managed Preferences/" + std::string(userName(user)) + "/" + std::string(domain) + ".plist";
}

Result<Preferences> Preferences::forDomain(std::string_view domain, User user) {
    TRY_ASSIGN(std::string own, domainPath(domain, user));
    TRY_ASSIGN(std::string managed, managedDomainPath(domain, user));
    // The managed file gets no owner lookup because a Preferences handle never writes it.
    return Preferences(std::string(domain), user, DomainFile::shared(fs::hostPath(own), ownerOf(user)),
                       DomainFile::shared(fs::hostPath(managed), nullptr));
}

Result<Preferences> Preferences::forDomainInContainer(std::string_view domain, std::string_view containerPath) {
    TRY(checkDomain(domain));
    // The empty test must come first: front() on an empty view is undefined.
    if (containerPath.empty() || containerPath.front() != '/')
        return fail(PlatformError::Invalid, "not a container path: " + std::string(containerPath));
    TRY_ASSIGN(std::string managed, managedDomainPath(domain, User::Mobile));
    const std::string own = std::string(containerPath) + "/Library/Preferences/" + std::string(domain) + ".plist";
    return Preferences(std::string(domain), User::Mobile, DomainFile::shared(fs::hostPath(own), ownerOf(User::Mobile)),
                       DomainFile::shared(fs::hostPath(managed), nullptr));
}

Preferences::Preferences(std::string domain, User user, std::shared_ptr<DomainFile> file,
                         std::shared_ptr<DomainFile> managed)
    : domain_(std::move(domain)), user_(user), file_(std::move(file)), managed_(std::move(managed)) {}

std::optional<Value> Preferences::copyValue(std::string_view key, Lookup lookup) const {
    // Decided key by key: a managed file that is missing, unreadable or lacks this key falls
    // through to the domain's own value.
    if (lookup == Lookup::ManagedFirst)
        if (auto forced = managed_->copyValue(key)) return forced;
    return file_->copyValue(key);
}

std::vector<std::string> Preferences::copyKeyList() const { return file_->copyKeyList(); }

Result<void> Preferences::setValue(std::string_view key, Value value) {
    if (value.isNull()) return removeValue(key);
    // The same value of the same type leaves the file alone: no write, no change announced.
    TRY_ASSIGN(bool changed, file_->update([&](Dictionary& values) {
        auto it = values.find(key);
        // The type is compared as well, so replacing the integer 1 with the real 1.0 counts as a
        // change whatever == says of them.
        if (it != values.end() && it->second.type() == value.type() && it->second == value) return false;
        // Moving the value out relies on update running this callback at most once.
        values.insert_or_assign(std::string(key), std::move(value));
        return true;
    }));
    // By now update has released the file lock and the cache's mutex, which is not recursive, so
    // an observer can read or write this same domain without deadlocking.
    if (changed) announceChange(domain_);
    return {};
}

Result<void> Preferences::setValues(const Dictionary& changes) {
    TRY_ASSIGN(bool changed, file_->update([&](Dictionary& values) {
        for (const auto& [key, value] : changes) {
            if (value.isNull()) values.erase(key);
            else values.insert_or_assign(key, value);
        }
        // Unlike setValue, this does not compare with the old values: a batch that isn't empty is
        // written and announced once, even if it only erases keys that were not there.
        return !changes.empty();
    }));
    if (changed) announceChange(domain_);
    return {};
}

Result<void> Preferences::removeValue(std::string_view key) {
    TRY_ASSIGN(bool changed, file_->update([&](Dictionary& values) {
        auto it = values.find(key);
        if (it == values.end()) return false;
        // Removing the last key leaves a file holding an empty dictionary; the file itself stays.
        values.erase(it);
        return true;
    }));
    if (changed) announceChange(domain_);
    return {};
}

// Only the domain's own file is forced to reread; the managed one still goes by its stamp.
Result<void> Preferences::synchronize() { return file_->reload(); }

}  // namespace common::prefs
