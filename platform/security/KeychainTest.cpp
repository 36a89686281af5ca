#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainIdentities.h"
#include "platform/security/PrivateKey.h"
#include "platform/security/SecurityTestSupport.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace platform::security {
namespace {

constexpr std::int32_t kItemNotFound = -25300, kDuplicateItem = -25299, kParam = -50,
                       kInteractionNotAllowed = -25308, kAuthFailed = -25293;

KeychainItem password(std::string service, std::string account, std::string group, std::string secret,
                      Accessibility accessibility = Accessibility::WhenUnlocked) {
    KeychainItem item;
    item.service = std::move(service);
    item.account = std::move(account);
    item.accessGroup = std::move(group);
    item.data = bytesOf(secret);
    item.accessibility = accessibility;
    return item;
}

KeychainQuery passwordQuery(std::optional<std::string> service, std::optional<std::string> account = {},
                            std::optional<std::string> group = {}) {
    KeychainQuery q;
    q.service = std::move(service);
    q.account = std::move(account);
    q.accessGroup = std::move(group);
    return q;
}

class KeychainTest : public ::testing::Test {
protected:
    std::unique_ptr<Keychain> open() {
        auto keychain = Keychain::open({.storePath = {}, .sealingKeyPath = {}, .lockState = [this] { return lockState_; }, .accessGroups = {}});
        EXPECT_TRUE(keychain) << keychain.error().description();
        return keychain ? std::move(*keychain) : nullptr;
    }
    std::string storeBytes() const {
        std::ifstream in(common::fs::hostPath(kKeychainDevicePath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    common::testing::TempDeviceRoot root_;
    LockState lockState_ = LockState::Unlocked;
};

TEST_F(KeychainTest, ItemSurvivesReopenAndDuplicateAddFails) {
    ASSERT_EQ(statusCodeOf(open()->add(password("com.example.sync", "alice", "group.a", "s3cret"))), 0);

    auto keychain = open();
    auto item = keychain->copyFirst(passwordQuery("com.example.sync", "alice"));
    ASSERT_TRUE(item) << item.error().description();
    EXPECT_EQ(textOf(item->data), "s3cret");
    EXPECT_EQ(item->accessGroup, "group.a");
    EXPECT_GT(item->creationDate.seconds, 0);
    // Identity is group, service and account: another label or secret is still a duplicate.
    KeychainItem again = password("com.example.sync", "alice", "group.a", "other");
    again.label = "another label";
    EXPECT_EQ(statusCodeOf(keychain->add(again)), kDuplicateItem);
    EXPECT_EQ(statusCodeOf(keychain->add(password("com.example.sync", "alice", "group.b", "other"))), 0);
}

TEST_F(KeychainTest, StoreIsPrivateAndHoldsNoSecretInTheClear) {
    ASSERT_EQ(statusCodeOf(open()->add(password("svc", "acct", "grp", "correct-horse-battery-staple"))), 0);
    struct stat st{};
    ASSERT_EQ(::stat(common::fs::hostPath("/private/var/Keychains/keychain.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*common::fs::protectionClass(common::fs::hostPath(kKeychainDevicePath)), common::fs::ProtectionClass::None);
    std::string stored = storeBytes();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("correct-horse-battery-staple"), std::string::npos);
}

TEST_F(KeychainTest, LookupsByServiceAccountAndGroup) {
    auto keychain = open();
    for (const KeychainItem& item : {password("mail", "alice", "g1", "1"), password("mail", "bob", "g1", "2"),
                                     password("mail", "alice", "g2", "3"), password("chat", "alice", "g1", "4")})
        ASSERT_EQ(statusCodeOf(keychain->add(item)), 0);

    struct Case {
        const char* what;
        KeychainQuery query;
        std::vector<std::string> secrets;  // empty: not found
    };
    auto all = [](KeychainQuery q) {
        q.limit = KeychainQuery::Limit::All;
        return q;
    };
    const Case cases[] = {
        {"service and account, first", passwordQuery("mail", "alice"), {"1"}},
        {"service and account, all", all(passwordQuery("mail", "alice")), {"1", "3"}},
        {"service, account and group", passwordQuery("mail", "alice", "g2"), {"3"}},
        {"service alone", all(passwordQuery("mail")), {"1", "2", "3"}},
        {"group alone", all(passwordQuery({}, {}, "g1")), {"1", "2", "4"}},
        {"account across services", all(passwordQuery({}, "alice")), {"1", "3", "4"}},
        {"unknown account", passwordQuery("mail", "carol"), {}},
        {"unknown group", passwordQuery("mail", "alice", "g3"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto items = keychain->copyMatching(c.query);
        if (c.secrets.empty()) {
            EXPECT_EQ(statusCodeOf(items), kItemNotFound);
            continue;
        }
        ASSERT_TRUE(items);
        std::vector<std::string> secrets;
        for (const KeychainItem& item : *items) secrets.push_back(textOf(item.data));
        EXPECT_EQ(secrets, c.secrets);
    }
}

TEST_F(KeychainTest, KeyItemsAreUniqueByGroupLabelAndType) {
    auto keychain = open();
    auto rsa = PrivateKey::generateRsa(2048);
    ASSERT_TRUE(rsa);
    KeychainItem key;
    key.itemClass = ItemClass::Key;
    key.accessGroup = "identities";
    key.label = "com.example.pairing";
    key.keyType = KeyType::Rsa;
    key.keySizeInBits = 2048;
    key.accessibility = Accessibility::AlwaysThisDeviceOnly;
    key.data = rsa->toDer().value();
    ASSERT_EQ(statusCodeOf(keychain->add(key)), 0);
    EXPECT_EQ(statusCodeOf(keychain->add(key)), kDuplicateItem);
    KeychainItem ec = key;
    ec.keyType = KeyType::EcP256;
    EXPECT_EQ(statusCodeOf(keychain->add(ec)), 0);
    KeychainItem untyped = key;
    untyped.keyType.reset();
    EXPECT_EQ(statusCodeOf(keychain->add(untyped)), kParam);

    KeychainQuery query;
    query.itemClass = ItemClass::Key;
    query.accessGroup = "identities";
    query.label = "com.example.pairing";
    query.keyType = KeyType::Rsa;
    auto found = keychain->copyFirst(query);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->keySizeInBits, 2048);
    auto restored = PrivateKey::fromDer(found->data);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->publicKey() == rsa->publicKey());
    // Password and key items never match each other's queries.
    EXPECT_EQ(statusCodeOf(keychain->copyFirst(passwordQuery({}, {}, "identities"))), kItemNotFound);
}

TEST_F(KeychainTest, CertificatesAndIdentitiesAreFoundByTheirPersistentIDs) {
    testkit::TestCertificateAuthority authority;
    TlsIdentity identity = authority.issueClient("Stored Identity");
    auto keychain = open();
    auto certificateID = keychain->addReturningPersistentID(certificateItem(authority.root(), "payload-1", "certificates"));
    ASSERT_TRUE(certificateID) << certificateID.error().description();
    // Two payloads may store the same certificate: each gets an item of its own.
    auto secondID = keychain->addReturningPersistentID(certificateItem(authority.root(), "payload-1", "certificates"));
    ASSERT_TRUE(secondID);
    EXPECT_NE(*secondID, *certificateID);
    auto identityID = keychain->addReturningPersistentID(identityItem(identity, "payload-2", "identities").value());
    ASSERT_TRUE(identityID);

    KeychainQuery byID;
    byID.itemClass = ItemClass::Identity;
    byID.persistentID = *identityID;
    auto found = keychain->copyFirst(byID);
    ASSERT_TRUE(found) << found.error().description();
    EXPECT_EQ(found->persistentID, *identityID);
    EXPECT_EQ(found->label, "payload-2");
    auto restored = identityOfItem(*found);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_TRUE(restored->certificate == identity.certificate);
    EXPECT_TRUE(restored->key.publicKey() == identity.key.publicKey());
    EXPECT_TRUE(certificateOfItem(*found).value() == identity.certificate);

    // An ID names one item of its own class only, and nothing once that item went, even when the
    // next item takes its row.
    byID.itemClass = ItemClass::Certificate;
    EXPECT_EQ(statusCodeOf(keychain->copyFirst(byID)), kItemNotFound);
    byID.persistentID = *secondID;
    EXPECT_TRUE(certificateOfItem(keychain->copyFirst(byID).value()).value() == authority.root());
    ASSERT_EQ(statusCodeOf(keychain->remove(byID)), 0);
    EXPECT_EQ(statusCodeOf(keychain->copyFirst(byID)), kItemNotFound);
    byID.itemClass = ItemClass::Identity;
    byID.persistentID = *identityID;
    ASSERT_EQ(statusCodeOf(keychain->remove(byID)), 0);
    auto reused = keychain->addReturningPersistentID(identityItem(identity, "payload-2", "identities").value());
    ASSERT_TRUE(reused);
    EXPECT_NE(*reused, *identityID);
    EXPECT_EQ(statusCodeOf(keychain->copyFirst(byID)), kItemNotFound);
    byID.persistentID = common::Bytes{1, 2, 3};
    EXPECT_EQ(statusCodeOf(keychain->copyFirst(byID)), kItemNotFound);
    KeychainQuery byLabel;
    byLabel.itemClass = ItemClass::Certificate;
    byLabel.label = "payload-1";
    byLabel.limit = KeychainQuery::Limit::All;
    EXPECT_EQ(keychain->copyMatching(byLabel)->size(), 1u);
}

TEST_F(KeychainTest, OpaqueKeysAreKeptByGroupAndLabelAndEntitledGroupsBoundEveryCall) {
    auto keychain = Keychain::open({.storePath = {}, .sealingKeyPath = {}, .lockState = {},
                                    .accessGroups = std::vector<std::string>{"com.example.text"}});
    ASSERT_TRUE(keychain);
    KeychainItem salt;
    salt.itemClass = ItemClass::Key;
    salt.accessGroup = "com.example.text";
    salt.label = "salt";
    salt.keyType = KeyType::Opaque;
    salt.data = {1, 2, 3};
    ASSERT_EQ(statusCodeOf((*keychain)->add(salt)), 0);
    EXPECT_EQ(statusCodeOf((*keychain)->add(salt)), kDuplicateItem);
    KeychainQuery query;
    query.itemClass = ItemClass::Key;
    query.accessGroup = "com.example.text";
    query.label = "salt";
    query.keyType = KeyType::Opaque;
    KeychainChanges changes;
    changes.data = common::Bytes{9};
    ASSERT_EQ(statusCodeOf((*keychain)->update(query, changes)), 0);
    EXPECT_EQ((*keychain)->copyFirst(query)->data, common::Bytes{9});

    constexpr int kMissingEntitlement = -34018;
    KeychainItem elsewhere = salt;
    elsewhere.accessGroup = "com.example.other";
    EXPECT_EQ(statusCodeOf((*keychain)->add(elsewhere)), kMissingEntitlement);
    KeychainQuery other = query;
    other.accessGroup = "com.example.other";
    EXPECT_EQ(statusCodeOf((*keychain)->copyMatching(other)), kMissingEntitlement);
    EXPECT_EQ(statusCodeOf((*keychain)->remove(other)), kMissingEntitlement);
    KeychainQuery anyGroup = query;
    anyGroup.accessGroup.reset();
    EXPECT_EQ(statusCodeOf((*keychain)->copyMatching(anyGroup)), kMissingEntitlement);
    KeychainChanges move;
    move.accessGroup = "com.example.other";
    EXPECT_EQ(statusCodeOf((*keychain)->update(query, move)), kMissingEntitlement);
    // Unchecked, the same store hands the item to any query.
    auto unchecked = open();
    EXPECT_EQ(unchecked->copyFirst(anyGroup)->data, common::Bytes{9});
}

TEST_F(KeychainTest, AccessibilityFollowsTheLockState) {
    struct Case {
        Accessibility accessibility;
        LockState state;
        bool allowed;
    };
    const Case cases[] = {
        {Accessibility::WhenUnlocked, LockState::Unlocked, true},
        {Accessibility::WhenUnlocked, LockState::Locked, false},
        {Accessibility::WhenUnlockedThisDeviceOnly, LockState::Locked, false},
        {Accessibility::AfterFirstUnlock, LockState::Locked, true},
        {Accessibility::AfterFirstUnlock, LockState::LockedSinceBoot, false},
        {Accessibility::AfterFirstUnlockThisDeviceOnly, LockState::LockedSinceBoot, false},
        {Accessibility::Always, LockState::LockedSinceBoot, true},
        {Accessibility::AlwaysThisDeviceOnly, LockState::LockedSinceBoot, true},
    };
    auto keychain = open();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        std::string account = "account" + std::to_string(n++);
        lockState_ = LockState::Unlocked;
        ASSERT_EQ(statusCodeOf(keychain->add(password("svc", account, "g", "secret", c.accessibility))), 0);

        lockState_ = c.state;
        const std::int32_t expected = c.allowed ? 0 : kInteractionNotAllowed;
        EXPECT_EQ(statusCodeOf(keychain->copyFirst(passwordQuery("svc", account))), expected);
        KeychainChanges changes;
        changes.data = bytesOf("new secret");
        EXPECT_EQ(statusCodeOf(keychain->update(passwordQuery("svc", account), changes)), expected);
        EXPECT_EQ(statusCodeOf(keychain->add(password("svc", account + "-new", "g", "x", c.accessibility))), expected);
        // Deleting needs no secret.
        EXPECT_EQ(statusCodeOf(keychain->remove(passwordQuery("svc", account))), 0);
    }
}

TEST_F(KeychainTest, UpdateChangesMatchesOrNothing) {
    auto keychain = open();
    ASSERT_EQ(statusCodeOf(keychain->add(password("svc", "a", "g", "one"))), 0);
    ASSERT_EQ(statusCodeOf(keychain->add(password("svc", "b", "g", "two"))), 0);

    KeychainChanges rename;
    rename.account = "c";
    rename.data = bytesOf("three");
    ASSERT_EQ(statusCodeOf(keychain->update(passwordQuery("svc", "a"), rename)), 0);
    EXPECT_EQ(statusCodeOf(keychain->copyFirst(passwordQuery("svc", "a"))), kItemNotFound);
    EXPECT_EQ(textOf(keychain->copyFirst(passwordQuery("svc", "c"))->data), "three");

    // Both items would become ("svc", "d"): refused, and neither changes.
    KeychainChanges collide;
    collide.account = "d";
    EXPECT_EQ(statusCodeOf(keychain->update(passwordQuery("svc"), collide)), kDuplicateItem);
    EXPECT_EQ(textOf(keychain->copyFirst(passwordQuery("svc", "b"))->data), "two");
    EXPECT_EQ(textOf(keychain->copyFirst(passwordQuery("svc", "c"))->data), "three");

    // A new accessibility keeps the secret readable.
    KeychainChanges always;
    always.accessibility = Accessibility::Always;
    ASSERT_EQ(statusCodeOf(keychain->update(passwordQuery("svc", "b"), always)), 0);
    lockState_ = LockState::LockedSinceBoot;
    EXPECT_EQ(textOf(keychain->copyFirst(passwordQuery("svc", "b"))->data), "two");

    EXPECT_EQ(statusCodeOf(keychain->update(passwordQuery("none"), always)), kItemNotFound);
    EXPECT_EQ(statusCodeOf(keychain->remove(passwordQuery("none"))), kItemNotFound);
}

TEST_F(KeychainTest, EditedStoreDoesNotYieldTheSecret) {
    ASSERT_EQ(statusCodeOf(open()->add(password("svc", "a", "g", "secret", Accessibility::WhenUnlocked))), 0);
    // Someone with the store but not its key lowers the item's class to read it while locked.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(common::fs::hostPath(kKeychainDevicePath).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE items SET accessibility = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    lockState_ = LockState::Locked;
    EXPECT_EQ(statusCodeOf(open()->copyFirst(passwordQuery("svc", "a"))), kAuthFailed);
}

}  // namespace
}  // namespace platform::security
