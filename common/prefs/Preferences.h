#pragma once
// Preference domains: one property-list file per domain and user, shared by every process.
//
//   mobile:  "/private/var/mobile/Library/Preferences/<domain>.plist"
//   root:    "/private/var/root/Library/Preferences/<domain>.plist"
//   managed: "/Library/Managed Preferences/<user>/<domain>.plist", a link to the folder profiles
//            write under /private/var (forced values, read only;
//            consulted first when the caller asks for Lookup::ManagedFirst)
//
// Reads see the file as it is now: a handle rereads it whenever it changed on disk (another
// process wrote it), so a write is visible everywhere as soon as setValue returns. Every write
// is a read-modify-write of the whole file under an exclusive lock on "<file>.lock" beside it,
// written atomically as a binary property list, so processes setting different keys of one
// domain all keep their keys. A file that does not parse reads as empty (with a log line) and
// is replaced on the next write (with another).
//
// Thread-safe; handles are cheap: all handles of one file in a process share one cache, kept
// after the last handle goes, so reading an unchanged domain costs one stat(2). The mobile
// user's entry in the device's passwd is looked up only when a root process writes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace common::prefs {

inline constexpr std::string_view kGlobalDomain = ".GlobalPreferences";

enum class User : std::uint8_t { Mobile, Root };

enum class Lookup : std::uint8_t {
    Domain,        // the domain's own file only
    ManagedFirst,  // a managed (forced) value, else the domain's own
};

// A domain names one file: not empty, no "/", not "." or "..", short enough for a file name.
bool isValidDomainName(std::string_view domain);
// Device paths of a domain's files; fail with PlatformError::Invalid on a bad domain name.
Result<std::string> domainPath(std::string_view domain, User user);
Result<std::string> managedDomainPath(std::string_view domain, User user);

class DomainFile;

class Preferences {
public:
    static Result<Preferences> forDomain(std::string_view domain, User user = User::Mobile);
    // A domain kept in a container (an app group's container holds the group's domain):
    // "<container>/Library/Preferences/<domain>.plist", the container an absolute device path.
    // The file belongs to the mobile user.
    static Result<Preferences> forDomainInContainer(std::string_view domain, std::string_view containerPath);

    const std::string& domain() const { return domain_; }
    User user() const { return user_; }

    std::optional<Value> copyValue(std::string_view key, Lookup lookup = Lookup::Domain) const;
    // The keys of the domain's own file that have a value, in order.
    std::vector<std::string> copyKeyList() const;
    // Writes at once. A null value removes the key. Values a binary property list cannot hold
    // (UUIDs, opaque values) fail and leave the file as it was.
    Result<void> setValue(std::string_view key, Value value);
    // Sets every key of `values` (a null value removes the key) in one write.
    Result<void> setValues(const Dictionary& values);
    // Removing a key that is not there writes nothing and notifies no one.
    Result<void> removeValue(std::string_view key);
    // Rereads the file now, whether or not it looks changed.
    Result<void> synchronize();

private:
    Preferences(std::string domain, User user, std::shared_ptr<DomainFile> file, std::shared_ptr<DomainFile> managed);

    std::string domain_;
    User user_;
    std::shared_ptr<DomainFile> file_;
    std::shared_ptr<DomainFile> managed_;
};

}  // namespace common::prefs
