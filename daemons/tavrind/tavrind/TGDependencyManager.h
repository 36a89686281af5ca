#pragma once
// The daemon's writer of the dependency stores (platform/profiles/DependencyReader.h): adds and
// removes dependents, remembers the parents that lost their last dependent since the last
// commit (orphans, in memory only), and commits both stores to disk with a notice to other
// processes. An empty identifier or domain counts as missing.
//
// The public operations enter the member queue synchronously: never call them from it. The
// memberQueue ones run only inside such a step.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "platform/profiles/DependencyReader.h"

namespace tavrind {

class TGDependencyManager : public platform::profiles::DependencyReader {
public:
    static TGDependencyManager& sharedManager();
    // A manager of its own over the stores on disk (tests); the daemon uses the shared one.
    TGDependencyManager() = default;

    void addDependent(std::string_view dependent, std::string_view parent, std::string_view domain, bool toSystem = true, bool toUser = false);
    void removeDependent(std::string_view dependent, std::string_view parent, std::string_view domain, bool fromSystem = true,
                         bool fromUser = false);
    // Both directions of a relation in one step: the dependent under the parent in `domain`, the
    // parent under the dependent in `reciprocalDomain`.
    void addDependent(std::string_view dependent, std::string_view parent, std::string_view domain, std::string_view reciprocalDomain,
                      bool toSystem = true, bool toUser = false);
    void removeDependent(std::string_view dependent, std::string_view parent, std::string_view domain, std::string_view reciprocalDomain,
                         bool fromSystem = true, bool fromUser = false);

    // Both stores' orphans of the domain; none when neither store has any.
    std::optional<std::set<std::string>> orphanedParentsForDomain(std::string_view domain) const;
    std::optional<std::set<std::string>> orphanedParentsForSystemDomain(std::string_view domain) const;
    std::optional<std::set<std::string>> orphanedParentsForUserDomain(std::string_view domain) const;

    // Writes both stores, forgets the orphans and posts the dependency-changed notice; the
    // completion then runs on the global queue.
    void commitChanges(common::OnceCallback<void()> completion);
    // Returns once the commit and its completion hop have run.
    void commitChanges();

    void memberQueueAddDependent(std::string_view dependent, std::string_view parent, std::string_view domain, bool toSystem, bool toUser);
    void memberQueueRemoveDependent(std::string_view dependent, std::string_view parent, std::string_view domain, bool fromSystem,
                                    bool fromUser);
    void memberQueueAddOrphanParent(std::string_view parent, std::string_view domain, bool toSystem, bool toUser);
    void memberQueueRemoveOrphanParent(std::string_view parent, std::string_view domain, bool fromSystem, bool fromUser);

private:
    using Orphans = std::map<std::string, std::set<std::string>, std::less<>>;
    static std::optional<std::set<std::string>> orphansIn(const Orphans& orphans, std::string_view domain);
    // The tracked removal: a parent whose count in a store fell to zero is that store's orphan.
    void memberQueueRemoveTrackingOrphans(std::string_view dependent, std::string_view parent, std::string_view domain, bool fromSystem,
                                          bool fromUser);

    Orphans memberQueueSystemOrphans_;
    Orphans memberQueueUserOrphans_;
};

}  // namespace tavrind
