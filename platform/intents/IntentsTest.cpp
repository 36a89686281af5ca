/*
 * Checks the intents calls from the outside: donate and delete, wait for each completion, then
 * read the feed back through the testing helpers. A second test covers the label mapping,
 * including unknown and missing labels.
 */
#include "platform/intents/Intents.h"

#include <gtest/gtest.h>

#include <future>

#include "common/testing/TempDeviceRoot.h"
#include "platform/intents/IntentsTesting.h"

namespace platform::intents {
namespace {

TEST(IntentsTest, DonationsAndDeletionsAreRecordedInOrderAndComplete) {
    common::testing::TempDeviceRoot root;
    Interaction interaction;
    interaction.identifier = "call-1";
    interaction.direction = 1;
    interaction.intent.contacts.push_back({{"+15550100", PersonHandleType::PhoneNumber, "mobile"}, "C1", "Anna"});
    interaction.dateInterval = DateInterval{100, 5};
    // The completions run on another queue and write to these by reference, so the test must wait
    // on each future before it leaves the scope.
    std::promise<std::optional<common::Error>> donated, deleted;
    donate(interaction, [&](std::optional<common::Error> error) { donated.set_value(error); });
    // An empty optional means no error. Waiting here also puts the donation in the feed before the
    // deletion is made.
    EXPECT_FALSE(donated.get_future().get());
    deleteInteractions({"call-1", "call-2"}, [&](std::optional<common::Error> error) { deleted.set_value(error); });
    EXPECT_FALSE(deleted.get_future().get());

    auto donations = testing::donations();
    ASSERT_TRUE(donations && donations->size() == 1u);
    EXPECT_EQ((*donations)[0], interaction.toValue());
    auto deletions = testing::deletions();
    ASSERT_TRUE(deletions);
    // One call with two identifiers gives one list of two, not two deletions.
    EXPECT_EQ(*deletions, (std::vector<std::vector<std::string>>{{"call-1", "call-2"}}));
}

TEST(IntentsTest, ContactLabelsMapToPersonHandleLabels) {
    EXPECT_EQ(personHandleLabelForLabeledValue("_$!<Mobile>!$_"), "mobile");
    EXPECT_EQ(personHandleLabelForLabeledValue("_$!<Work>!$_"), "work");
    EXPECT_EQ(personHandleLabelForLabeledValue("Boat"), "Boat");
    EXPECT_FALSE(personHandleLabelForLabeledValue(std::nullopt));
}

}  // namespace
}  // namespace platform::intents
