/*
 * Checks that reading a tree rejects malformed entries at the top or among the children, and that
 * removing a service takes its subtree with it. Trees are built as values by the service helper
 * and go in through fromValue.
 */
#include "platform/device/DriverRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::device {
namespace {

// Leaves out "Children" when there are none, the same shape that toValue writes for a leaf, and
// has no "State", so the defaults apply.
common::Value service(std::string name, std::string serviceClass, common::Array children = {}) {
    common::Dictionary d{{"Name", std::move(name)}, {"Class", std::move(serviceClass)}, {"Properties", common::Dictionary{}}};
    if (!children.empty()) d["Children"] = std::move(children);
    return d;
}

std::vector<std::string> pathsOf(const common::Array& records) {
    std::vector<std::string> out;
    for (const common::Value& r : records) out.emplace_back(r.find("Path")->stringOr(""));
    return out;
}

TEST(DriverRegistryTest, TreesFromEditedFilesAreChecked) {
    struct Case {
        const char* what;
        common::Value tree;
        bool valid;
    };
    const Case cases[] = {
        {"nested services", service("", "Root", {service("arm-io", "Bus", {service("battery", "Battery")})}), true},
        {"a child that is not a dictionary", common::Dictionary{{"Name", ""}, {"Children", common::Array{42}}}, false},
        {"a name holding a slash", service("", "Root", {service("a/b", "Bus")}), false},
        {"not a dictionary at all", common::Value("tree"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DriverRegistry::fromValue(c.tree).has_value(), c.valid);
    }
}

TEST(DriverRegistryTest, RemovingAServiceRemovesItsChildrenAndReportsThem) {
    auto registry = DriverRegistry::fromValue(
        service("", "Root", {service("arm-io", "Bus", {service("battery", "Battery"), service("gauge", "Gauge")})}));
    ASSERT_TRUE(registry);
    EXPECT_THAT(pathsOf(registry->match(ServiceMatch::byClass("Gauge"))), ::testing::ElementsAre("/arm-io/gauge"));
    auto removed = registry->remove("/arm-io");
    ASSERT_TRUE(removed);
    // ElementsAre also checks the order: the removed service first, then its children as they
    // stood in the tree.
    EXPECT_THAT(pathsOf(*removed), ::testing::ElementsAre("/arm-io", "/arm-io/battery", "/arm-io/gauge"));
    EXPECT_TRUE(registry->match(ServiceMatch::byClass("Battery")).empty());
    // The root cannot be removed, and a second removal of the same path finds nothing. Both come
    // back as errors, as does a name with a slash.
    EXPECT_FALSE(registry->remove("/"));
    EXPECT_FALSE(registry->remove("/arm-io"));
    EXPECT_FALSE(registry->add("/", "a/b", "Bus", {}));
}

}  // namespace
}  // namespace platform::device
