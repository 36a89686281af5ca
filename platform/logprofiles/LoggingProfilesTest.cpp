// Logging payloads installed, refused and removed one copy at a time.
#include "platform/logprofiles/LoggingProfiles.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::logprofiles {
namespace {

using common::Dictionary;
using common::Value;

// Equal payloads are kept as separate entries in install order, so the list counts installs as
// well as contents.
TEST(LoggingProfilesTest, PayloadsInstallInOrderAndEachRemovalTakesOneCopy) {
    common::testing::TempDeviceRoot root;
    const Dictionary a{{"System", Value(Dictionary{{"Enable-Private-Data", true}})}};
    const Dictionary b{{"Subsystems", Value(Dictionary{{"com.example.app", Value(Dictionary{{"Level", "debug"}})}})}};
    ASSERT_TRUE(installProfilePayload(a));
    ASSERT_TRUE(installProfilePayload(b));
    ASSERT_TRUE(installProfilePayload(a));
    EXPECT_EQ(installedProfilePayloads(), (std::vector<Dictionary>{a, b, a}));
    // Removal takes the first equal copy: {a, b, a} becomes {b, a}, not {a, b}.
    removeProfilePayload(a);
    EXPECT_EQ(installedProfilePayloads(), (std::vector<Dictionary>{b, a}));
    // This payload was never installed. Its empty System dictionary equals neither a nor b, so the
    // list must stay as it was.
    removeProfilePayload(Dictionary{{"System", Value(Dictionary{})}});
    EXPECT_EQ(installedProfilePayloads(), (std::vector<Dictionary>{b, a}));
}

TEST(LoggingProfilesTest, MalformedPayloadsAreRefused) {
    common::testing::TempDeviceRoot root;
    // Each entry breaks one rule: System is not a dictionary, Subsystems is not one, a subsystem's
    // name is not reverse-DNS, or its switches are not a dictionary.
    const Dictionary refused[] = {
        {{"System", 1}},
        {{"Subsystems", "x"}},
        {{"Subsystems", Value(Dictionary{{"not a name", Value(Dictionary{})}})}},
        {{"Subsystems", Value(Dictionary{{"com.example.app", 3}})}},
    };
    for (const Dictionary& payload : refused) EXPECT_FALSE(installProfilePayload(payload)) << Value(payload).description();
    // A refusal must also leave nothing stored.
    EXPECT_TRUE(installedProfilePayloads().empty());
}

}  // namespace
}  // namespace platform::logprofiles
