#include "daemons/brockeld/pairing/PairRecords.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"

namespace brockeld {
namespace {

using common::Value;
using testing::dict;
namespace stdfs = std::filesystem;

bool writePlist(const stdfs::path& file, const Value& value) {
    auto bytes = common::plist::writeBinary(value);
    return bytes && common::fs::writeFileAtomically(file, *bytes).has_value();
}

TEST(PairRecordVerifyTest, HostIdMustBeACanonicalUuidOrDigits) {
    struct Case {
        Value host;
        bool accepted;
    } cases[] = {
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", true},
        {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", false},
        {"1234-5678", true},
        {"12ab", false},
        {"", true},
        {5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify_pair_record(dict({{"HostID", c.host}})) == 0, c.accepted) << c.host.description();
    EXPECT_EQ(verify_pair_record(dict({})), -1);
}

class PairRecordTest : public testing::PairingTest {};

TEST_F(PairRecordTest, StoredUnderTheLastPathComponentPrivatelyAndDated) {
    const Value record = dict({{"HostID", "../../etc/1234"}, {"SystemBUID", "system-1"}});
    pairing_queue().sync([] { add_untrusted_host("system-1"); });
    ASSERT_EQ(store_pair_record(store_, record), 0);
    const auto file = common::fs::hostPath(kPairRecordsPath) / "1234.plist";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(load_pair_record("1234"), record);
    EXPECT_TRUE(copy_pair_record_exists(Value("x/1234")));
    double date = 0;
    EXPECT_TRUE(get_last_paired_date("../../etc/1234", &date));
    pairing_queue().sync([] { EXPECT_FALSE(is_untrusted_host("system-1")) << "pairing forgives a refusal"; });

    for (const char* refused : {"..", "a/..", "a/"}) {
        EXPECT_EQ(store_pair_record(store_, dict({{"HostID", refused}})), -1) << refused;
        EXPECT_FALSE(copy_pair_record_exists(Value(refused))) << refused;
    }
    destroy_pair_record("1234");
    EXPECT_FALSE(stdfs::exists(file));
}

TEST_F(PairRecordTest, UntrustedListKeepsTheNewestHundredAndGoesWithTheLast) {
    const auto file = common::fs::hostPath(kUntrustedHostsPath);
    stdfs::create_directories(file.parent_path());
    // Refusal times in the past, the oldest first, and one entry that is not a date at all.
    common::Dictionary hosts;
    for (int i = 0; i < 99; ++i) hosts["host-" + std::to_string(i)] = Value::int64(1000 + i);
    hosts["broken"] = Value("yesterday");
    ASSERT_TRUE(writePlist(file, Value(hosts)));
    pairing_queue().sync([] {
        add_untrusted_host("newest");
        EXPECT_FALSE(is_untrusted_host("broken")) << "an entry without a time goes first";
        EXPECT_TRUE(is_untrusted_host("host-0"));
        add_untrusted_host("newer");
        EXPECT_FALSE(is_untrusted_host("host-0")) << "then the oldest refusal";
        EXPECT_TRUE(is_untrusted_host("host-1"));
        EXPECT_TRUE(is_untrusted_host("newer"));
    });
    auto stored = common::plist::readFile(file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), kMaxUntrustedHosts);

    ASSERT_TRUE(writePlist(file, Value(common::Dictionary{{"only", Value::int64(5)}})));
    pairing_queue().sync([] { remove_untrusted_host("only"); });
    EXPECT_FALSE(stdfs::exists(file));
}

}  // namespace
}  // namespace brockeld
