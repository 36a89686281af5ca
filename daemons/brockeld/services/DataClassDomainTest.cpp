#include "daemons/brockeld/services/DataClassDomain.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"
#include "daemons/brockeld/services/ServiceArk.h"

namespace brockeld {
namespace {

using common::Value;

class DataClassDomainTest : public ::testing::Test {
protected:
    void TearDown() override {
        service_ark_free(ark_);
        data_ark_free(store_);
    }
    void start() {
        store_ = lockstart_local(platform_);
        ark_ = _prepare_data_class_domain(store_, platform_);
    }

    common::testing::TempDeviceRoot root_;
    testing::FakePlatform platform_;
    data_ark* store_ = nullptr;
    service_ark* ark_ = nullptr;
};

TEST_F(DataClassDomainTest, DeviceWithAClassNamesTheDataClassesItHandlesAsFixedValues) {
    platform_.properties = {{"DeviceClass", "Pennok"}};
    start();
    ASSERT_NE(ark_, nullptr);
    EXPECT_EQ(data_ark_copy(store_, kSyncDataClassDomain, "Contacts"), Value(common::Dictionary{}));
    EXPECT_EQ(data_ark_copy(store_, kSyncDataClassDomain, "Mail Accounts"),
              Value(common::Dictionary{{"ReadOnly", Value(true)}}));
    EXPECT_EQ(data_ark_copy(store_, kSyncDataClassDomain, "SupportsEncryptedBackups"), Value(true));
    // Fixed for the process: no request changes them and they are never saved.
    EXPECT_TRUE(data_ark_has_attr(store_, kSyncDataClassDomain, "Contacts", kAttrImmutable));
}

TEST_F(DataClassDomainTest, DeviceWithoutAClassGetsNoDomainButAServiceMap) {
    start();
    ASSERT_NE(ark_, nullptr);
    EXPECT_FALSE(data_ark_copy(store_, kSyncDataClassDomain, "Contacts"));
    EXPECT_FALSE(data_ark_copy(store_, kSyncDataClassDomain, "DeviceSupportsClearingData"));
}

}  // namespace
}  // namespace brockeld
