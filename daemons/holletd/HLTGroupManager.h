#pragma once
// Which group containers an identifier may use, their paths (made when missing), and the
// removal of application-group containers no code-signing record refers to any more. Group
// type 0 is application groups (class 7, the current mobile user's), 1 system groups (class
// 13, user 499). Stateless: reference counts are read from the code-signing store each time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"

namespace hollet {

class HLTClientConnection;
using OptionalText = std::optional<std::string>;

inline constexpr std::uint64_t kApplicationGroupType = 0, kSystemGroupType = 1;

class HLTGroupManager {
public:
    static HLTGroupManager& defaultManager();

    // Group identifier -> path, for user 499 the system groups, else the application groups.
    common::Result<std::map<std::string, std::string>> groupContainerPathsForUser(std::uint32_t user, HLTClientConnection& client,
                                                                                  const OptionalText& identifier);
    common::Result<std::vector<std::string>> groupContainerIdentifiersForUser(std::uint32_t user, const OptionalText& identifier);
    // An identifier's groups changed from `oldIds` to `newIds`: the groups it no longer
    // references lose a reference, and an application group's container goes with its last.
    void handleChangeFromOldGroupContainerIds(const std::optional<std::vector<std::string>>& oldIds,
                                              const std::optional<std::vector<std::string>>& newIds, std::uint64_t type);
    // Removes application-group containers no record lists (nothing on an incomplete reading).
    void reconcileGroupContainersOfType(std::uint64_t type);
};

}  // namespace hollet
