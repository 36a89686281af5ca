#include "daemons/brockeld/DataArk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"

namespace brockeld {
namespace {

class DataArkTest : public ::testing::Test {
protected:
    void SetUp() override { store_ = load(); }
    void TearDown() override { data_ark_free(store_); }
    data_ark* load() {
        return data_ark_load({.post = [this](const std::string& name) { posted_.push_back(name); }, .computed = {}});
    }
    std::filesystem::path file() const { return common::fs::hostPath(kDataArkPath); }
    common::Dictionary fileContents() const { return *common::plist::readFile(file())->dictionary(); }

    common::testing::TempDeviceRoot root_;
    std::vector<std::string> posted_;
    data_ark* store_ = nullptr;
};

TEST_F(DataArkTest, EqualSetDoesNotDirtyButPostsOnSetAgain) {
    data_ark_register_notification(store_, "d", "k", "on-set", kNotifyOnSet);
    data_ark_register_notification(store_, "d", "k", "on-change", kNotifyOnChange);
    data_ark_set(store_, "d", "k", 5);
    data_ark_store(store_);
    EXPECT_FALSE(data_ark_dirty(store_));
    data_ark_set(store_, "d", "k", 5L);
    EXPECT_FALSE(data_ark_dirty(store_));
    EXPECT_EQ(posted_, (std::vector<std::string>{"on-change", "on-set", "on-set"}));
}

TEST_F(DataArkTest, NewKeysInheritTheDomainKeysAttributes) {
    data_ark_set_attr(store_, "d", std::nullopt, kAttrImmutable);
    data_ark_set(store_, "d", "new", "v");
    EXPECT_TRUE(data_ark_has_attr(store_, "d", "new", kAttrImmutable));
    EXPECT_FALSE(data_ark_dirty(store_));
    EXPECT_FALSE(data_ark_has_attr(store_, "other", "new", kAttrImmutable));
}

TEST_F(DataArkTest, SaveWritesOnlySavedKeysAtomicallyWithMode0600) {
    data_ark_set_attr(store_, std::nullopt, "Quiet", kAttrNeverDirties);
    data_ark_set_attr(store_, std::nullopt, "Gone", kAttrUnsaved);
    data_ark_set(store_, std::nullopt, "Quiet", 1);
    EXPECT_FALSE(data_ark_dirty(store_));
    data_ark_set(store_, std::nullopt, "Gone", 2);
    data_ark_set(store_, "dom", "Kept", 3);
    data_ark_store(store_);
    EXPECT_EQ(fileContents(), (common::Dictionary{{"-Quiet", 1}, {"dom-Kept", 3}}));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    data_ark* reloaded = load();
    EXPECT_EQ(data_ark_copy(reloaded, "dom", "Kept"), common::Value(3));
    EXPECT_FALSE(data_ark_copy(reloaded, std::nullopt, "Gone"));
    data_ark_free(reloaded);
}

TEST_F(DataArkTest, StoreOfOnlyUnsavedKeysDeletesTheFile) {
    data_ark_set(store_, std::nullopt, "A", 1);
    data_ark_store(store_);
    ASSERT_TRUE(std::filesystem::exists(file()));
    data_ark_remove(store_, std::nullopt, "A");
    data_ark_set_attr(store_, std::nullopt, "B", kAttrImmutable);
    data_ark_set(store_, std::nullopt, "B", 1);
    data_ark_store(store_);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(DataArkTest, FailedSaveKeepsTheStoreDirty) {
    std::filesystem::create_directories(file());  // a directory where the file goes
    data_ark_set(store_, std::nullopt, "A", 1);
    data_ark_store(store_);
    EXPECT_TRUE(data_ark_dirty(store_));
    std::filesystem::remove(file());
    data_ark_store(store_);
    EXPECT_FALSE(data_ark_dirty(store_));
    EXPECT_EQ(fileContents(), (common::Dictionary{{"-A", 1}}));
}

TEST_F(DataArkTest, DomainCopyMatchesTheDomainExactly) {
    data_ark_set(store_, "a", "k", 1);
    data_ark_set(store_, "a-b", "k", 2);
    data_ark_set(store_, std::nullopt, "top", 3);
    data_ark_set(store_, "", "empty", 4);
    EXPECT_EQ(data_ark_copy(store_, "a", std::nullopt), common::Value(common::Dictionary{{"k", 1}}));
    EXPECT_EQ(data_ark_copy(store_, "a-b", std::nullopt), common::Value(common::Dictionary{{"k", 2}}));
    EXPECT_EQ(data_ark_copy(store_, std::nullopt, std::nullopt), common::Value(common::Dictionary{{"top", 3}}));
}

TEST_F(DataArkTest, DashesInDomainsAndKeysSurviveAReload) {
    const std::pair<Name, Name> pairs[] = {
        {"a-b", "k"}, {"a", "b-k"}, {"a-b-c", "d-e"}, {"a-b", "c-d"}, {std::nullopt, "top-level"}, {"plain", "k"},
    };
    for (std::size_t i = 0; i < std::size(pairs); ++i)
        data_ark_set(store_, pairs[i].first, pairs[i].second, static_cast<std::int64_t>(i));
    data_ark_store(store_);
    data_ark* reloaded = load();
    for (std::size_t i = 0; i < std::size(pairs); ++i)
        EXPECT_EQ(data_ark_copy(reloaded, pairs[i].first, pairs[i].second), common::Value(static_cast<std::int64_t>(i)))
            << pairs[i].first.value_or("(none)") << " / " << pairs[i].second.value_or("(none)");
    EXPECT_EQ(data_ark_copy(reloaded, "a", std::nullopt), common::Value(common::Dictionary{{"b-k", 1}}));
    data_ark_free(reloaded);
}

TEST_F(DataArkTest, FilesWrittenBeforeDashedDomainsWereSavedApartSplitAtTheFirstDash) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(
        file(), *common::plist::writeBinary(common::Value(common::Dictionary{{"dom-key-x", 1}, {"-Top", 2}, {"nodash", 3}})),
        0600));
    data_ark* reloaded = load();
    EXPECT_EQ(data_ark_copy(reloaded, "dom", "key-x"), common::Value(1));
    EXPECT_EQ(data_ark_copy(reloaded, std::nullopt, "Top"), common::Value(2));
    EXPECT_FALSE(data_ark_exists(reloaded, "nodash", std::nullopt));
    data_ark_free(reloaded);
}

TEST_F(DataArkTest, IntegerReads) {
    struct Case {
        common::Value stored;
        std::int64_t expected;
    } cases[] = {{true, 1}, {false, 0}, {42, 42}, {"17", 17}, {common::Dictionary{{"a", 1}}, 0}, {2.9, 2}};
    for (const auto& c : cases) {
        data_ark_set(store_, std::nullopt, "n", c.stored);
        EXPECT_EQ(data_ark_get_int64(store_, std::nullopt, "n"), c.expected) << c.stored.description();
    }
    EXPECT_EQ(data_ark_get_int(store_, std::nullopt, "absent"), 0);
}

TEST_F(DataArkTest, RemovalNotifiesAndDirtiesOnlyWhenSomethingWentAway) {
    data_ark_register_notification(store_, "d", "k", "removed", kNotifyOnRemoval);
    data_ark_remove(store_, "d", "k");
    EXPECT_TRUE(posted_.empty());
    EXPECT_FALSE(data_ark_dirty(store_));
    data_ark_set(store_, "d", "k", 1);
    data_ark_store(store_);
    data_ark_remove(store_, "d", "k");
    EXPECT_EQ(posted_, std::vector<std::string>{"removed"});
    EXPECT_TRUE(data_ark_dirty(store_));
    EXPECT_FALSE(data_ark_exists(store_, "d", "k"));
}

TEST_F(DataArkTest, ComputedValuesShadowStoredOnes) {
    data_ark* store = data_ark_load({.post = {}, .computed = [](data_ark*, Name, Name key) -> std::optional<common::Value> {
                                         if (key == "Live") return common::Value("live");
                                         return std::nullopt;
                                     }});
    data_ark_set(store, std::nullopt, "Live", "stored");
    EXPECT_EQ(data_ark_copy(store, std::nullopt, "Live"), common::Value("live"));
    EXPECT_TRUE(data_ark_exists(store, std::nullopt, "Live"));
    data_ark_free(store);
}

TEST_F(DataArkTest, AttributeNumbersOutsideTheTableAreRefused) {
    EXPECT_EQ(data_ark_set_attr(store_, std::nullopt, "k", 10), -1);
    EXPECT_EQ(data_ark_set_attr(store_, std::nullopt, "k", -1), -1);
    EXPECT_FALSE(data_ark_has_attr(store_, std::nullopt, "k", 10));
}

}  // namespace
}  // namespace brockeld
