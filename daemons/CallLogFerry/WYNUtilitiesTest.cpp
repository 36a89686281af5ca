#include "daemons/CallLogFerry/WYNUtilities.h"

#include <gtest/gtest.h>

#include "daemons/CallLogFerry/ApplyLocalTransactions.h"

namespace calllogferry {
namespace {

namespace ch = platform::callhistory;

ch::CHRecentCall call(std::string id) {
    ch::CHRecentCall c;
    c.uniqueId = std::move(id);
    c.callerId = "5550100";
    c.date = 100;
    return c;
}

ch::CHRecentCall roundTrip(const ch::CHRecentCall& record, ch::CHTransactionType type = ch::CHTransactionType::Insert) {
    auto batch = TransactionsPbFromTransactions({*ch::CHTransaction::withCall(type, record)});
    auto decoded = calllog::TransactionsPb::fromData(batch->data());
    auto back = ch::DeserializeTransactions(TransactionsFromTransactionsPb(*decoded));
    EXPECT_EQ(back.size(), 1u);
    return back.empty() ? ch::CHRecentCall{} : back[0].call;
}

TEST(WYNUtilitiesTest, AnEmptyBatchIsZeroBytesAndBack) {
    auto batch = TransactionsPbFromTransactions({});
    EXPECT_TRUE(batch->data().empty());
    auto decoded = calllog::TransactionsPb::fromData(common::Bytes{});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(TransactionsFromTransactionsPb(*decoded).empty());
}

TEST(WYNUtilitiesTest, RecordsCrossTheWireWithTheirValuesAsTheMessagesCarryThem) {
    struct Case {
        const char* what;
        std::function<void(ch::CHRecentCall&)> set;
        std::function<void(const ch::CHRecentCall&)> check;
    } cases[] = {
        {"a byte count past a float's precision", [](auto& c) { c.bytesOfDataUsed = 16777217; },
         [](const auto& c) { EXPECT_EQ(c.bytesOfDataUsed, 16777216.0); }},
        {"a fractional byte count", [](auto& c) { c.bytesOfDataUsed = 3.7; }, [](const auto& c) { EXPECT_EQ(c.bytesOfDataUsed, 3.0); }},
        {"no time to establish", [](auto& c) { c.timeToEstablish.reset(); }, [](const auto& c) { EXPECT_FALSE(c.timeToEstablish); }},
        {"a time to establish", [](auto& c) { c.timeToEstablish = 0.5; }, [](const auto& c) { EXPECT_EQ(c.timeToEstablish, 0.5); }},
        {"a handle type that is not the address's", [](auto& c) { c.handleType = 2, c.callerId = "someone@example.com"; },
         [](const auto& c) { EXPECT_EQ(c.handleType, 2u); }},
        {"the read state", [](auto& c) { c.read = true; }, [](const auto& c) { EXPECT_TRUE(c.read); }},
        {"participant UUIDs", [](auto& c) { c.outgoingLocalParticipantUUID = *common::Uuid::parse("4D1F0C2A-0000-4000-8000-000000000001"); },
         [](const auto& c) { EXPECT_EQ(c.outgoingLocalParticipantUUID->string(), "4D1F0C2A-0000-4000-8000-000000000001"); }},
        {"remote handles", [](auto& c) { c.remoteParticipantHandles = {ch::CHHandle(ch::CHHandleType::PhoneNumber, "555", "+1555")}; },
         [](const auto& c) {
             ASSERT_EQ(c.remoteParticipantHandles.size(), 1u);
             EXPECT_EQ(c.remoteParticipantHandles.begin()->normalizedValue, "+1555");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ch::CHRecentCall record = call("A");
        c.set(record);
        c.check(roundTrip(record));
    }
}

TEST(WYNUtilitiesTest, AMessageWithoutAHandleTypeTakesTheOneItsAddressShows) {
    calllog::TransactionsPb batch;
    auto message = std::make_shared<calllog::CHRecentCallPb>();
    message->setUniqueId("A");
    message->setCallerId("someone@example.com");
    message->setTransaction("Update");
    message->setTimeToEstablish(0.0);
    batch.addCalls(message);
    auto transactions = TransactionsFromTransactionsPb(batch);
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].type, 1);
    auto record = ch::DeserializeTransactions(transactions)[0].call;
    EXPECT_EQ(record.handleType, static_cast<std::uint32_t>(ch::CHHandleType::EmailAddress));
    EXPECT_FALSE(record.timeToEstablish);
}

TEST(WYNUtilitiesTest, HandlesAndUuidsConvertAsTheMessagesDefineThem) {
    EXPECT_EQ(calllog::CHHandlePb::StringAsType("phonenumber"), calllog::CHHandlePbType::Unknown);
    EXPECT_EQ(calllog::CHHandlePb::StringAsType("EmailAddress"), calllog::CHHandlePbType::EmailAddress);
    EXPECT_EQ(calllog::CHHandlePb::typeAsString(static_cast<calllog::CHHandlePbType>(7)), "(unknown: 7)");

    auto odd = handleWithCHHandle(ch::CHHandle(static_cast<ch::CHHandleType>(5), "x", std::nullopt));
    EXPECT_EQ(odd->type(), calllog::CHHandlePbType::Unknown);
    EXPECT_TRUE(odd->hasType());
    EXPECT_FALSE(handleWithCHHandle(std::nullopt));
    auto full = handleWithCHHandle(ch::CHHandle(ch::CHHandleType::PhoneNumber, "555", "+1555"));
    EXPECT_EQ(full->type(), calllog::CHHandlePbType::PhoneNumber);
    EXPECT_EQ(full->normalizedValue(), "+1555");

    calllog::CHHandlePb valueOnly;
    valueOnly.setValue("555");
    auto handle = chHandle(valueOnly);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->type, ch::CHHandleType::Unknown);
    EXPECT_FALSE(handle->normalizedValue);
    EXPECT_FALSE(chHandle(calllog::CHHandlePb{}));

    calllog::CHRecentCallPb message;
    message.setLocalParticipantUUIDString("not-a-uuid");
    EXPECT_FALSE(localParticipantUUID(message));
    setLocalParticipantUUID(message, std::nullopt);
    EXPECT_FALSE(message.hasLocalParticipantUUIDString());
}

TEST(WYNUtilitiesTest, UnknownFieldsAreSkipped) {
    calllog::CHRecentCallPb message;
    message.setUniqueId("A");
    message.setCallStatus(8);
    common::Bytes bytes = message.data();
    // Field 30 as a varint (its key 240 is two bytes), value 1.
    for (std::uint8_t byte : {0xF0, 0x01, 0x01}) bytes.push_back(byte);
    auto decoded = calllog::CHRecentCallPb::fromData(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->uniqueId(), "A");
    EXPECT_EQ(decoded->callStatus(), 8u);
}

TEST(ApplyLocalTransactionsTest, InsertsComeFirstAndDeletesLast) {
    auto of = [](ch::CHTransactionType type, const char* id) { return *ch::CHTransaction::withCall(type, call(id)); };
    auto sorted = ApplyLocalTransactions::sortTransactionsByType(
        {of(ch::CHTransactionType::Delete, "A"), of(ch::CHTransactionType::Update, "B"), of(ch::CHTransactionType::Insert, "C"),
         of(ch::CHTransactionType::Delete, "D"), of(ch::CHTransactionType::Insert, "E")});
    std::string order;
    for (const auto& t : ch::DeserializeTransactions(sorted)) order += *t.call.uniqueId;
    EXPECT_EQ(order, "CEBAD");
}

}  // namespace
}  // namespace calllogferry
