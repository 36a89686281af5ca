// The dependency stores' writer: counted relations, orphans remembered until the commit, both
// directions of a relation at once, and stores on disk that hold no empty list or domain.

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"

namespace tavrind {
namespace {

namespace profiles = platform::profiles;
using Parents = std::optional<std::set<std::string>>;

constexpr std::string_view kDomain = profiles::kDMManagingProfileToManagedProfileKey;
constexpr std::string_view kReverse = profiles::kDMManagedProfileToManagingProfileKey;

class TGDependencyManagerTest : public ::testing::Test {
protected:
    static common::Value stored(const char* devicePath) {
        auto file = common::plist::readFile(common::fs::hostPath(devicePath));
        return file ? *file : common::Value();
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(TGDependencyManagerTest, ARelationCountsItsAddsAndItsParentIsOrphanedOnlyWhenTheLastGoes) {
    TGDependencyManager manager;
    manager.addDependent("managed", "manager", kDomain);
    manager.addDependent("managed", "manager", kDomain);
    manager.removeDependent("managed", "manager", kDomain);
    EXPECT_EQ(manager.dependentsOfParent("manager", kDomain, true), std::vector<std::string>{"managed"});
    EXPECT_EQ(manager.orphanedParentsForDomain(kDomain), std::nullopt);

    manager.removeDependent("managed", "manager", kDomain);
    EXPECT_EQ(manager.dependentsOfParent("manager", kDomain, true), std::nullopt);
    EXPECT_EQ(manager.orphanedParentsForSystemDomain(kDomain), Parents({"manager"}));
    EXPECT_EQ(manager.orphanedParentsForUserDomain(kDomain), std::nullopt);
    // Removing what is not recorded changes nothing; a missing name is ignored.
    manager.removeDependent("managed", "manager", kDomain);
    manager.addDependent("", "manager", kDomain);
    EXPECT_EQ(manager.dependentsOfParent("manager", kDomain, true), std::nullopt);

    // A parent that gains a dependent again before the commit is no orphan any more.
    manager.addDependent("other", "manager", kDomain);
    EXPECT_EQ(manager.orphanedParentsForDomain(kDomain), std::nullopt);
}

TEST_F(TGDependencyManagerTest, OrphansOfBothStoresAreReportedTogetherAndForgottenByTheCommit) {
    TGDependencyManager manager;
    manager.addDependent("a", "system-parent", kDomain, true, false);
    manager.addDependent("b", "user-parent", kDomain, false, true);
    manager.addDependent("c", "kept", kDomain, true, false);
    manager.removeDependent("a", "system-parent", kDomain, true, false);
    manager.removeDependent("b", "user-parent", kDomain, false, true);
    EXPECT_EQ(manager.orphanedParentsForDomain(kDomain), Parents({"system-parent", "user-parent"}));
    EXPECT_EQ(manager.orphanedParentsForSystemDomain(kDomain), Parents({"system-parent"}));
    EXPECT_EQ(manager.orphanedParentsForUserDomain(kDomain), Parents({"user-parent"}));

    manager.commitChanges();
    EXPECT_EQ(manager.orphanedParentsForDomain(kDomain), std::nullopt);
    // On disk: only what still has a dependent; the emptied user store keeps no domain.
    const common::Dictionary system{{std::string(kDomain), common::Dictionary{{"kept", common::Array{common::Value("c")}}}}};
    EXPECT_EQ(stored(profiles::kSystemDependencyStoragePath), common::Value(system));
    EXPECT_EQ(stored(profiles::kUserDependencyStoragePath), common::Value(common::Dictionary{}));
    // A new reader loads what was committed.
    TGDependencyManager reloaded;
    EXPECT_EQ(reloaded.dependentsOfParent("kept", kDomain, true), std::vector<std::string>{"c"});
}

TEST_F(TGDependencyManagerTest, AReciprocalRelationChangesBothDirectionsTogether) {
    TGDependencyManager manager;
    manager.addDependent("managed", "manager", kDomain, kReverse, false, true);
    EXPECT_EQ(manager.dependentsOfParent("manager", kDomain, false), std::vector<std::string>{"managed"});
    EXPECT_EQ(manager.dependentsOfParent("managed", kReverse, false), std::vector<std::string>{"manager"});
    EXPECT_EQ(manager.dependentsOfParent("manager", kDomain, true), std::nullopt);

    manager.removeDependent("managed", "manager", kDomain, kReverse, false, true);
    EXPECT_EQ(manager.dependentsOfParent("manager", kDomain, false), std::nullopt);
    EXPECT_EQ(manager.dependentsOfParent("managed", kReverse, false), std::nullopt);
    EXPECT_EQ(manager.orphanedParentsForUserDomain(kDomain), Parents({"manager"}));
    EXPECT_EQ(manager.orphanedParentsForUserDomain(kReverse), Parents({"managed"}));
}

}  // namespace
}  // namespace tavrind
