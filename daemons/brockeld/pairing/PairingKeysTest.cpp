#include "daemons/brockeld/pairing/PairingKeys.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"

namespace brockeld {
namespace {

namespace stdfs = std::filesystem;

common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

TEST(PemTest, DecodesOnlyBetweenWellOrderedMarkers) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"plain", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n", "hello"},
        {"lines of any length and CR LF", "x-----BEGIN CERTIFICATE-----\naG\r\nVsb\r\nG8=\n-----END CERTIFICATE-----\n", "hello"},
        {"no end line", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n", std::nullopt},
        {"no begin line", "aGVsbG8=\n-----END CERTIFICATE-----\n", std::nullopt},
        {"end before begin", "\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\naGVsbG8=\n", std::nullopt},
        {"another label", "-----BEGIN RSA PUBLIC KEY-----\naGVsbG8=\n-----END RSA PUBLIC KEY-----\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = brockelcrypto_decode_pem(bytesOf(c.text), kPemCertificate);
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.name;
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded) << c.name;
        }
    }
}

TEST(PemTest, EncodingRoundTripsEveryPaddingAndWrapsLines) {
    for (std::size_t length : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 200u}) {
        common::Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const common::Bytes pem = brockelcrypto_encode_pem(data, kPemPublicKey);
        const std::string text(pem.begin(), pem.end());
        EXPECT_EQ(brockelcrypto_decode_pem(pem, kPemPublicKey), data) << length;
        std::size_t longest = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
            if (text.compare(at, 5, "-----") != 0) longest = std::max(longest, end - at);
            at = end + 1;
        }
        EXPECT_LE(longest, 64u) << length;
    }
}

class PairingKeyTest : public testing::PairingTest {
protected:
    void storeRecord() { ASSERT_EQ(store_pair_record(store_, host_->deviceRecord()), 0); }
    bool paired() const { return copy_pair_record_exists(common::Value(host_->hostId)); }
    static void forgetKey() {
        with_pairing_keychain([](platform::security::Keychain* keychain) {
            platform::security::KeychainQuery query;
            query.itemClass = platform::security::ItemClass::Key;
            query.label = std::string(kPairingKeyLabel);
            ASSERT_TRUE(keychain->remove(query));
        });
    }
    // The keychain goes on reading and deleting, but refuses (or again takes) every new or
    // changed item.
    static void refuseNewKeys(bool refuse) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(common::fs::hostPath(platform::security::kKeychainDevicePath).c_str(), &db), SQLITE_OK);
        const char* sql = refuse
            ? "CREATE TRIGGER no_insert BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END;"
              "CREATE TRIGGER no_update BEFORE UPDATE ON items BEGIN SELECT RAISE(ABORT, 'refused'); END;"
            : "DROP TRIGGER no_insert; DROP TRIGGER no_update;";
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // A paired host, and the pairing key only in the old key files; the public key they hold.
    common::Bytes pairedWithTheKeyInOldFiles() {
        storeRecord();
        auto key = platform::security::PrivateKey::generateRsa(2048);
        EXPECT_TRUE(key);
        if (!key) return {};
        const auto pem = brockelcrypto_encode_pem(*key->toDer(), kPemPrivateKey);
        stdfs::create_directories(common::fs::hostPath(kOldPrivateKeyPath).parent_path());
        EXPECT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(kOldPrivateKeyPath), pem));
        EXPECT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(kOldPublicKeyPath), std::string_view("old")));
        forgetKey();
        return brockelcrypto_encode_pem(*key->publicKey().toDer(), kPemPublicKey);
    }
};

TEST_F(PairingKeyTest, WorkerKeepsThePresentKeyUnlessForced) {
    storeRecord();
    const auto key = copy_pairing_public_key();
    _pairing_keypair_worker(false);
    EXPECT_EQ(copy_pairing_public_key(), key);
    EXPECT_TRUE(paired());

    pairing_queue().sync([] { add_untrusted_host("refused"); });
    _pairing_keypair_worker(true);
    EXPECT_NE(copy_pairing_public_key(), key);
    EXPECT_FALSE(paired()) << "a new key invalidates every device certificate";
    pairing_queue().sync([] { EXPECT_TRUE(is_untrusted_host("refused")); });
}

TEST_F(PairingKeyTest, EmptyKeychainImportsTheOldFileAndKeepsRecords) {
    const auto oldPublic = pairedWithTheKeyInOldFiles();

    _pairing_keypair_worker(false);
    EXPECT_EQ(copy_pairing_public_key(), oldPublic);
    EXPECT_TRUE(paired());
    EXPECT_FALSE(stdfs::exists(common::fs::hostPath(kOldPrivateKeyPath)));
    EXPECT_FALSE(stdfs::exists(common::fs::hostPath(kOldPublicKeyPath)));
}

TEST_F(PairingKeyTest, OldKeyFilesStayUntilTheirKeyIsStored) {
    const auto oldPublic = pairedWithTheKeyInOldFiles();
    refuseNewKeys(true);
    _pairing_keypair_worker(false);
    EXPECT_TRUE(stdfs::exists(common::fs::hostPath(kOldPrivateKeyPath)));
    EXPECT_TRUE(stdfs::exists(common::fs::hostPath(kOldPublicKeyPath)));
    EXPECT_TRUE(paired());

    refuseNewKeys(false);
    _pairing_keypair_worker(false);
    EXPECT_EQ(copy_pairing_public_key(), oldPublic);
    EXPECT_TRUE(paired());
    EXPECT_FALSE(stdfs::exists(common::fs::hostPath(kOldPrivateKeyPath)));
}

TEST_F(PairingKeyTest, EmptyKeychainWithoutOldFileMakesANewKeyAndDropsRecords) {
    storeRecord();
    const auto key = copy_pairing_public_key();
    forgetKey();
    _pairing_keypair_worker(false);
    auto made = copy_pairing_public_key();
    ASSERT_TRUE(made);
    EXPECT_NE(made, key);
    EXPECT_FALSE(paired());
}

TEST_F(PairingKeyTest, KeyCopyThatFindsNoKeyMakesOneAndAnswersIt) {
    storeRecord();
    const auto old = copy_pairing_public_key();
    forgetKey();
    auto privatePem = copy_pairing_private_key();
    ASSERT_TRUE(privatePem);
    auto made = brockelcrypto_private_key_from_pem_data(*privatePem);
    ASSERT_TRUE(made);
    EXPECT_EQ(copy_pairing_public_key(), brockelcrypto_encode_pem(*made->publicKey().toDer(), kPemPublicKey));
    EXPECT_NE(copy_pairing_public_key(), old);
    EXPECT_FALSE(paired());

    // Copies that miss the key together share the one key made for them.
    forgetKey();
    auto first = std::async(std::launch::async, [] { return copy_pairing_public_key(); });
    auto second = std::async(std::launch::async, [] { return copy_pairing_public_key(); });
    const auto a = first.get(), b = second.get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(copy_pairing_public_key(), a);
}

TEST_F(PairingKeyTest, KeyThatCannotBeStoredLeavesTheOldKeyAndThePairings) {
    storeRecord();
    const auto key = copy_pairing_public_key();
    refuseNewKeys(true);
    EXPECT_EQ(brockelcrypto_genenerate_keypair(2048), -1);
    _pairing_keypair_worker(true);
    EXPECT_EQ(copy_pairing_public_key(), key);
    EXPECT_TRUE(paired());
}

TEST_F(PairingKeyTest, UnavailableKeychainNeverCostsThePairings) {
    storeRecord();
    // A store path beneath a regular file can never be opened.
    const auto blocker = root_.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    pairing_environment environment = pairing_env();
    environment.keychain.storePath = "/not-a-folder/keychain.db";
    pairing_environment_install(environment);

    EXPECT_FALSE(copy_pairing_private_key());
    EXPECT_FALSE(copy_pairing_public_key());
    _pairing_keypair_worker(true);
    EXPECT_EQ(brockelcrypto_genenerate_keypair(2048), -1);
    EXPECT_TRUE(paired());
}

}  // namespace
}  // namespace brockeld
