#pragma once
// The in-process cache of one preference file, shared by every handle of that file and kept for
// the life of the process. Reads refresh it when the file's stamp (common/fs/FileStamp.h)
// changed or had not settled; updates run read-modify-write under an exclusive flock on
// "<file>.lock". Thread-safe.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/fs/FileStamp.h"
#include "common/value/Value.h"

namespace common::prefs {

struct FileOwner {
    uid_t uid;
    gid_t gid;
};
// Who owns the files a root process creates (the mobile user's domains), asked only when one
// is written.
using OwnerLookup = FileOwner (*)();

class DomainFile {
public:
    // The one cache of `host` in this process. `owner`, when given, names who owns the files a
    // root process creates.
    static std::shared_ptr<DomainFile> shared(const std::filesystem::path& host, OwnerLookup owner);

    DomainFile(std::filesystem::path host, OwnerLookup owner);

    std::optional<Value> copyValue(std::string_view key);
    std::vector<std::string> copyKeyList();
    // Rereads even when the file looks unchanged.
    Result<void> reload();
    // Applies `change` to the file's current dictionary under the lock and writes the result,
    // unless `change` returns false (nothing to write).
    Result<bool> update(const std::function<bool(Dictionary&)>& change);

private:
    struct Contents {
        Dictionary values;
        fs::FileStamp stamp;
        bool unreadable = false;  // there but not a property-list dictionary: read as empty
    };
    // The file as it is on disk now; a missing file is empty, a malformed one empty and logged.
    Result<Contents> readCurrent() const;
    Result<void> refreshLocked(bool force);

    const std::filesystem::path host_;
    const OwnerLookup owner_;
    std::mutex mutex_;
    bool loaded_ = false;
    fs::FileStamp stamp_;
    Dictionary values_;
};

}  // namespace common::prefs
