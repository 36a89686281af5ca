#include "ProxyKeychain.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/security/Keychain.h"

namespace wexmoor {
namespace {

namespace security = platform::security;

class ProxyKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = security::Keychain::open(
            {.storePath = {}, .sealingKeyPath = {}, .lockState = [] { return security::LockState::LockedSinceBoot; }, .accessGroups = {}});
        ASSERT_TRUE(opened) << opened.error().description();
        keychain_ = std::move(*opened);
        proxy_ = std::make_unique<ProxyKeychain>(*keychain_);
    }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<security::Keychain> keychain_;
    std::unique_ptr<ProxyKeychain> proxy_;
};

TEST_F(ProxyKeychainTest, SavedSecretsAreReplacedAndUsableBeforeTheFirstUnlock) {
    proxy_->saveDataToKeychain({1, 2}, "token", "alice");
    proxy_->saveDataToKeychain({3}, "token", "alice");
    EXPECT_EQ(proxy_->copyDataFromKeychainWithIdentifier("token", "alice"), common::Bytes{3});
    security::KeychainQuery query;
    query.service = "token";
    query.limit = security::KeychainQuery::Limit::All;
    auto items = keychain_->copyMatching(query);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().accessibility, security::Accessibility::AlwaysThisDeviceOnly);
}

TEST_F(ProxyKeychainTest, IdentifiersAndRemovalAcrossAccounts) {
    common::log::Capture capture;
    proxy_->saveDataToKeychain({1}, "token", "alice");
    proxy_->saveDataToKeychain({2}, "token", "bob");
    proxy_->saveDataToKeychain({3}, "key", "alice");
    auto identifiers = proxy_->copyItemIdentifiersFromKeychainWithAccountName("alice");
    ASSERT_TRUE(identifiers);
    EXPECT_EQ(*identifiers, (std::vector<std::string>{"token", "key"}));

    proxy_->removeDataFromKeychainWithIdentifier("token");
    EXPECT_FALSE(proxy_->copyDataFromKeychainWithIdentifier("token", "bob"));
    EXPECT_EQ(proxy_->copyDataFromKeychainWithIdentifier("key", "alice"), common::Bytes{3});
    EXPECT_FALSE(proxy_->copyItemIdentifiersFromKeychainWithAccountName("bob"));
    EXPECT_TRUE(capture.contains("SecItemCopyMatching returned -25300"));

    proxy_->removeDataFromKeychainWithIdentifier("token");  // nothing left: not a failure
    EXPECT_FALSE(capture.contains("Failed to delete"));
    EXPECT_FALSE(capture.contains("Failed to save"));
}

}  // namespace
}  // namespace wexmoor
