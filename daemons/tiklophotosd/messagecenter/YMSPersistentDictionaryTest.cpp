#include <gtest/gtest.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessagePersistentContext.h"
#include "daemons/tiklophotosd/messagecenter/YMSPersistentDictionary.h"
#include "platform/dispatch/Queue.h"
#include "platform/sqlite/Database.h"

namespace tiklophotosd {
namespace {

constexpr const char* kStore = "/var/mobile/Library/Caches/com.tamsor.TikloPhotos/yms.test.db";

YMSMessagePersistentContext contextNamed(const std::string& identifier, std::uint16_t id) {
    YMSMessagePersistentContext context;
    context.messageID = id;
    context.wynIdentifier = identifier;
    context.userInfo = common::Dictionary{{"n", 1}, {"s", "text"}, {"d", common::Date{3}}, {"b", common::Bytes{1}}};
    context.date = common::Date{100};
    context.fromRequest = true;
    return context;
}

class YMSPersistentDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override { registerPersistentContextClass(); }

    // Runs `body` on a queue of its own, as the centre does.
    void onQueue(const std::function<void()>& body) { queue_.sync([&] { body(); }); }

    std::vector<std::string> walk(YMSPersistentDictionary& store, std::size_t stopAfter = 1000) {
        std::vector<std::string> keys;
        store.enumerateObjectsSortedByExpirationDate([&](const std::string& key, const common::archive::ObjectPtr&, common::Date, bool& stop) {
            keys.push_back(key);
            stop = keys.size() >= stopAfter;
        });
        return keys;
    }

    common::testing::TempDeviceRoot root_;
    platform::Queue queue_ = platform::Queue::serial("test.store");
};

TEST_F(YMSPersistentDictionaryTest, RecordsComeBackByKeyAndInExpiryOrderAndReplaceTheirKey) {
    onQueue([&] {
        YMSPersistentDictionary store(kStore, kPersistentContextClassName);
        store.setObject(contextNamed("b", 2), "b", common::Date{20});
        store.setObject(contextNamed("a", 1), "a", common::Date{30});
        store.setObject(contextNamed("c", 3), "c", common::Date{10});
        store.setObject(contextNamed("a", 4), "a", common::Date{5});  // replaces a, now first
        EXPECT_EQ(walk(store), (std::vector<std::string>{"a", "c", "b"}));
        auto a = std::dynamic_pointer_cast<YMSMessagePersistentContext>(store.objectForKey("a"));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->messageID, 4);
        EXPECT_EQ(a->userInfo, contextNamed("a", 4).userInfo);
        EXPECT_EQ(a->date, common::Date{100});
        EXPECT_TRUE(a->fromRequest);
        EXPECT_EQ(walk(store, 1), std::vector<std::string>{"a"});  // a stopped walk
        store.removeObjectForKey("a");
        EXPECT_FALSE(store.objectForKey("a"));
    });
    onQueue([&] {  // records outlive the store object
        YMSPersistentDictionary reopened(kStore, kPersistentContextClassName);
        EXPECT_EQ(walk(reopened), (std::vector<std::string>{"c", "b"}));
        reopened.removeAllObjects();
        EXPECT_TRUE(walk(reopened).empty());
    });
}

TEST_F(YMSPersistentDictionaryTest, UnreadableRowsAreSkippedAndDeletedByTheWalk) {
    onQueue([&] {
        YMSPersistentDictionary store(kStore, kPersistentContextClassName);
        store.setObject(contextNamed("good", 1), "good", common::Date{20});
    });
    onQueue([&] {
        platform::sqlite::Database db(kStore, platform::sqlite::DatabaseOptions{});
        ASSERT_TRUE(db.execute("INSERT INTO kvs (k0, d0, v0) VALUES ('empty', 1, x'')"));
        ASSERT_TRUE(db.execute("INSERT INTO kvs (k0, d0, v0) VALUES ('junk', 2, x'0102')"));
    });
    onQueue([&] {
        YMSPersistentDictionary store(kStore, kPersistentContextClassName);
        EXPECT_FALSE(store.objectForKey("junk"));
        EXPECT_EQ(walk(store), std::vector<std::string>{"good"});
    });
    onQueue([&] {
        platform::sqlite::Database db(kStore, platform::sqlite::DatabaseOptions{});
        auto rows = db.prepare("SELECT count(*) FROM kvs");
        ASSERT_TRUE(rows);
        ASSERT_TRUE(rows->step());
        EXPECT_EQ(*rows->integer(0), 1);
    });
}

TEST_F(YMSPersistentDictionaryTest, AFileSQLiteCannotReadIsReplacedByAnEmptyStore) {
    const auto host = common::fs::hostPath(kStore);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << std::string(4096, 'x');
    onQueue([&] {
        YMSPersistentDictionary store(kStore, kPersistentContextClassName);
        EXPECT_TRUE(walk(store).empty());
        store.setObject(contextNamed("a", 1), "a", common::Date{1});
        EXPECT_TRUE(store.objectForKey("a"));
    });
}

}  // namespace
}  // namespace tiklophotosd
