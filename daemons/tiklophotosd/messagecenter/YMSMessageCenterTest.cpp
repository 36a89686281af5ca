// The message centre on a channel of its own, in this process (as root, which needs no
// entitlements), against the phone scripted on the link of a device booted in a temporary root.

#include <gtest/gtest.h>

#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessageCenter.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace tiklophotosd {
namespace {

namespace companion = platform::companion;
using platform::testkit::Succeeded;

constexpr const char* kTestChannel = "com.tamsor.private.ferrit.centre-test";

// What the centre handed to the test, kept for it to wait on.
struct Heard : YMSMessageCenterDelegate {
    void didReceiveUnknownRequest(YMSMessageCenter&, const std::shared_ptr<YMSIncomingRequest>& request) override {
        std::lock_guard lock(mutex);
        unknown.push_back(request->messageID);
    }
    template <class T>
    void add(std::vector<T>& list, T item) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(item));
    }
    template <class T>
    std::vector<T> taken(const std::vector<T>& list) {
        std::lock_guard lock(mutex);
        return list;
    }
    std::mutex mutex;
    std::vector<std::uint16_t> unknown;
    std::vector<std::shared_ptr<YMSIncomingRequest>> requests;
    std::vector<std::shared_ptr<YMSIncomingResponse>> responses;
    std::vector<common::Error> errors;
};

class YMSMessageCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.companion = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->boot(), Succeeded());
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, kTestChannel);
            if (connected) phone_ = std::move(*connected);
            return phone_ != nullptr;
        }));
        center_ = YMSMessageCenter::create(kTestChannel, "");
        center_->setDelegate(heard_);
        auto heard = heard_;
        center_->addRequestHandler([heard](const std::shared_ptr<YMSIncomingRequest>& r) { heard->add(heard->requests, r); }, 5);
        center_->addResponseHandler([heard](const std::shared_ptr<YMSIncomingResponse>& r) { heard->add(heard->responses, r); }, 1);
        center_->addErrorHandler([heard](const common::Error& e) { heard->add(heard->errors, e); }, 1);
        center_->addErrorHandler([heard](const common::Error& e) { heard->add(heard->errors, e); }, 2);
        ASSERT_TRUE(center_->resume());
    }
    void TearDown() override {
        center_.reset();
        phone_.reset();
        device_->shutdown();
    }

    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
    std::shared_ptr<YMSMessageCenter> center_;
};

TEST_F(YMSMessageCenterTest, RequestFramesReachTheirHandlerAndShortOnesAreDropped) {
    ASSERT_TRUE(phone_->sendData(common::Bytes{5, 0}));           // 2 bytes: no request
    ASSERT_TRUE(phone_->sendData(common::Bytes{9, 0, 1}));        // no handler: the delegate hears it
    ASSERT_TRUE(phone_->sendData(common::Bytes{5, 0, 2}));        // empty payload
    ASSERT_TRUE(phone_->sendData(common::Bytes{5, 0, 1, 'h', 'i'}, {{std::string(companion::kSendMessageOptionExpectsPeerResponseKey), true}}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heard_->taken(heard_->requests).size() == 2; }));
    auto requests = heard_->taken(heard_->requests);
    EXPECT_TRUE(requests[0]->data.empty());
    EXPECT_EQ(requests[0]->priority, 2u);
    EXPECT_FALSE(requests[0]->expectsResponse);
    EXPECT_EQ(requests[1]->data, (common::Bytes{'h', 'i'}));
    EXPECT_TRUE(requests[1]->expectsResponse);
    EXPECT_EQ(requests[1]->response->priority, 1u);
    EXPECT_EQ(heard_->taken(heard_->unknown), std::vector<std::uint16_t>{9});

    // The answer travels as the id and the payload, to the identifier the phone expects it under.
    requests[1]->response->data = common::Bytes{'o', 'k'};
    requests[1]->response->send();
    auto answer = phone_->awaitMessage([](const peers::phone::IncomingMessage& m) { return m.context.incomingResponseIdentifier.has_value(); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, (common::Bytes{5, 0, 'o', 'k'}));
}

TEST_F(YMSMessageCenterTest, ARequestIsAnsweredOrExpiresAndALateAnswerFindsNoRecord) {
    auto answered = YMSOutgoingRequest::requestWithMessageID(1);
    answered->priority = 258;  // travels as 2; the service priority maps the whole value
    answered->data = common::Bytes{'q'};
    answered->persistentUserInfo = common::Dictionary{{"k", "v"}};
    center_->sendRequest(answered);
    auto request = phone_->awaitMessage([](const peers::phone::IncomingMessage& m) { return !m.data.empty() && m.data[0] == 1; });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->data, (common::Bytes{1, 0, 2, 'q'}));
    EXPECT_EQ(request->priority, companion::kPriorityUrgent);
    EXPECT_TRUE(request->context.expectsPeerResponse);
    ASSERT_TRUE(phone_->sendData(common::Bytes{1, 0, 'a'}, {{std::string(companion::kSendMessageOptionPeerResponseIdentifierKey), request->context.outgoingResponseIdentifier}}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heard_->taken(heard_->responses).size() == 1; }));
    auto response = heard_->taken(heard_->responses)[0];
    EXPECT_EQ(response->messageID, 1);
    EXPECT_EQ(response->data, common::Bytes{'a'});
    EXPECT_EQ(response->requestPersistentUserInfo, (common::Dictionary{{"k", "v"}}));

    // A request of an id with only an error handler is forgotten once sent: nothing expires.
    auto unanswerable = YMSOutgoingRequest::requestWithMessageID(2);
    unanswerable->responseTimeout = 0.001;
    center_->sendRequest(unanswerable);
    // One still waiting for its response is reported when its time is up, with code 2 and its
    // record.
    auto expiring = YMSOutgoingRequest::requestWithMessageID(1);
    expiring->responseTimeout = 0.001;
    expiring->persistentUserInfo = common::Dictionary{{"n", 7}};
    center_->sendRequest(expiring);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heard_->taken(heard_->errors).size() == 1; }));
    const common::Error expired = heard_->taken(heard_->errors)[0];
    EXPECT_TRUE(expired.is(kYMSErrorDomain, kYMSErrorExpired));
    EXPECT_EQ(messageIDOf(expired), 1);
    EXPECT_TRUE(isFromRequest(expired));
    EXPECT_EQ(persistentUserInfoOf(expired), (common::Dictionary{{"n", 7}}));

    // Its answer, late, finds no record and reaches no handler; a later exchange still works.
    auto late = phone_->awaitMessage([](const peers::phone::IncomingMessage& m) { return !m.data.empty() && m.data[0] == 1; });
    ASSERT_TRUE(late);
    ASSERT_TRUE(phone_->sendData(common::Bytes{1, 0}, {{std::string(companion::kSendMessageOptionPeerResponseIdentifierKey), late->context.outgoingResponseIdentifier}}));
    auto again = YMSOutgoingRequest::requestWithMessageID(1);
    center_->sendRequest(again);
    auto second = phone_->awaitMessage([&](const peers::phone::IncomingMessage& m) {
        return !m.data.empty() && m.data[0] == 1 && m.context.outgoingResponseIdentifier != late->context.outgoingResponseIdentifier;
    });
    ASSERT_TRUE(second);
    ASSERT_TRUE(phone_->sendData(common::Bytes{1, 0}, {{std::string(companion::kSendMessageOptionPeerResponseIdentifierKey), second->context.outgoingResponseIdentifier}}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heard_->taken(heard_->responses).size() == 2; }));
    EXPECT_EQ(heard_->taken(heard_->responses)[1]->requestWYNIdentifier, second->context.outgoingResponseIdentifier);
    EXPECT_EQ(heard_->taken(heard_->errors).size(), 1u);
}

}  // namespace
}  // namespace tiklophotosd
