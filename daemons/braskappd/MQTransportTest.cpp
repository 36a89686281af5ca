// The transport over recording channels: channel choice by security type, send options, the
// no-space stop, outcomes and their completions, the completions' expiry, the hold-back and
// resends after the first unlock, the Wi-Fi preference. Time is virtual.

#include <gtest/gtest.h>

#include <vector>

#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "daemons/braskappd/MQTransport.h"
#include "daemons/braskappd/MQUtils.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/dispatch/VirtualTime.h"

namespace braskappd {
namespace {

namespace companion = platform::companion;
using namespace std::chrono_literals;

struct Sent {
    std::string identifier;
    common::Dictionary options;
};

class RecordingChannel final : public MQChannel {
public:
    explicit RecordingChannel(std::string name) : name_(std::move(name)) {}
    const std::string& serviceName() const override { return name_; }
    common::Result<std::string> sendProtobuf(const companion::Protobuf&, std::int64_t, const common::Dictionary& options) override {
        return record(options);
    }
    common::Result<std::string> sendData(const common::Bytes&, std::int64_t, const common::Dictionary& options) override {
        return record(options);
    }
    void setPreferInfraWiFi(bool prefer) override { wifi.push_back(prefer); }

    std::vector<Sent> sent;
    std::vector<bool> wifi;
    std::optional<common::Error> refuse;

private:
    common::Result<std::string> record(const common::Dictionary& options) {
        if (refuse) return common::Unexpected(*refuse);
        sent.push_back({name_ + "-" + std::to_string(sent.size() + 1), options});
        return sent.back().identifier;
    }
    std::string name_;
};

class Delegate final : public MQTransportDelegate {
public:
    bool unlockedSinceBoot() override { return unlocked; }
    std::optional<common::Date> dateOfFirstUnlock() override { return firstUnlock; }
    bool unlocked = true;
    std::optional<common::Date> firstUnlock;
};

common::Error linkError(companion::LinkError code) {
    return common::Error(std::string(companion::kErrorDomain), static_cast<std::int64_t>(code), "link");
}

class MQTransportTest : public ::testing::Test {
protected:
    MQTransportTest() {
        auto secure = std::make_unique<RecordingChannel>(kMQSecureChannel);
        auto insecure = std::make_unique<RecordingChannel>(kMQInsecureChannel);
        secure_ = secure.get();
        insecure_ = insecure.get();
        transport_ = std::make_unique<MQTransport>(std::move(secure), std::move(insecure));
        transport_->setTransportDelegate(delegate_);
    }
    ~MQTransportTest() override {
        transport_.reset();
        time_.runUntilIdle();
    }

    // Sends and records the completion's outcome under `name`.
    bool send(const std::string& name, std::int32_t security = kMQSecureWhenUnlocked, double timeOut = 60.0,
              std::optional<std::string> sender = "com.example.app") {
        return transport_->sendProtobuf(companion::Protobuf({1, 2}, 1, false), sender, timeOut, security,
                                        [this, name](std::optional<common::Error> error) {
                                            completions_.push_back({name, error ? error->code() : 0});
                                        });
    }
    void outcome(RecordingChannel& channel, const std::string& identifier, std::optional<common::Error> error) {
        transport_->didSend(channel, identifier, !error, error);
        time_.runUntilIdle();
    }

    platform::VirtualTime time_;
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    RecordingChannel* secure_ = nullptr;
    RecordingChannel* insecure_ = nullptr;
    std::unique_ptr<MQTransport> transport_;
    std::vector<std::pair<std::string, std::int64_t>> completions_;
};

TEST_F(MQTransportTest, TheSecurityTypeChoosesTheChannel) {
    delegate_->unlocked = false;
    common::log::Capture capture;
    EXPECT_FALSE(send("secure-only", kMQSecureOnly));
    EXPECT_TRUE(capture.contains("Tossing send request."));
    EXPECT_TRUE(send("when-unlocked", kMQSecureWhenUnlocked));
    EXPECT_TRUE(send("insecure", kMQInsecureOnly));
    EXPECT_EQ(secure_->sent.size(), 0u);
    EXPECT_EQ(insecure_->sent.size(), 2u);
    delegate_->unlocked = true;
    EXPECT_TRUE(send("unlocked", kMQSecureWhenUnlocked));
    EXPECT_TRUE(send("unlocked-secure", kMQSecureOnly));
    EXPECT_EQ(secure_->sent.size(), 2u);
    EXPECT_FALSE(send("no such type", 7));
    EXPECT_EQ(completions_, (decltype(completions_){{"secure-only", 16}, {"no such type", 16}}));
}

TEST_F(MQTransportTest, OptionsNameTheSenderAndATimeOutOnlyWhenItIsTheLongest) {
    ASSERT_TRUE(send("plain"));
    ASSERT_TRUE(send("longest", kMQSecureWhenUnlocked, companion::kMaxMessageTimeout - 1.0));
    ASSERT_TRUE(send("tool", kMQSecureWhenUnlocked, 60.0, ".BR"));
    ASSERT_TRUE(send("daemon", kMQSecureWhenUnlocked, 60.0, std::nullopt));
    const auto& sent = secure_->sent;
    ASSERT_EQ(sent.size(), 4u);
    auto option = [&](std::size_t i, std::string_view key) {
        auto found = sent[i].options.find(std::string(key));
        return found == sent[i].options.end() ? common::Value() : found->second;
    };
    EXPECT_EQ(option(0, companion::kSendMessageOptionEncryptPayloadKey), common::Value(true));
    EXPECT_EQ(option(0, companion::kSendMessageOptionMarionelKey), common::Value(true));
    EXPECT_EQ(option(0, companion::kSendMessageOptionForceLocalDeliveryKey), common::Value(false));
    EXPECT_EQ(option(0, companion::kSendMessageOptionTandrelIdentifiersOverrideKey), common::Value(common::Array{"com.example.app"}));
    EXPECT_TRUE(option(0, companion::kSendMessageOptionTimeoutKey).isNull());
    EXPECT_EQ(option(1, companion::kSendMessageOptionTimeoutKey), common::Value(companion::kMaxMessageTimeout - 1.0));
    EXPECT_EQ(option(2, companion::kSendMessageOptionBypassTandrelKey), common::Value(true));
    EXPECT_EQ(option(2, companion::kSendMessageOptionTandrelIdentifiersOverrideKey), common::Value(common::Array{"com.tamsor.braskappd"}));
    EXPECT_TRUE(option(3, companion::kSendMessageOptionBypassTandrelKey).isNull());
    EXPECT_EQ(option(3, companion::kSendMessageOptionTandrelIdentifiersOverrideKey), common::Value(common::Array{"com.tamsor.braskappd"}));
}

TEST_F(MQTransportTest, NoSpaceStopsSendsUntilSpaceIsReported) {
    ASSERT_TRUE(send("first"));
    outcome(*secure_, secure_->sent[0].identifier, linkError(companion::LinkError::NoSpace));
    EXPECT_FALSE(send("refused"));
    EXPECT_EQ(secure_->sent.size(), 1u);
    transport_->spaceDidBecomeAvailable(*secure_);
    time_.runUntilIdle();
    EXPECT_TRUE(send("again"));
    EXPECT_EQ(completions_, (decltype(completions_){{"first", 27}, {"refused", 14}}));
}

TEST_F(MQTransportTest, AnImmediateRefusalAndAnUnknownOutcome) {
    secure_->refuse = linkError(companion::LinkError::NotEntitled);
    EXPECT_FALSE(send("refused"));
    secure_->refuse.reset();
    common::log::Capture capture;
    outcome(*secure_, "never-sent", std::nullopt);
    EXPECT_TRUE(capture.contains("Error - cannot find message for (never-sent)"));
    EXPECT_EQ(completions_, (decltype(completions_){{"refused", 7}}));
}

// The link may report a failure without saying why: the sender still learns it failed.
TEST_F(MQTransportTest, AFailureWithoutAnErrorStillFailsTheCompletion) {
    std::optional<std::optional<common::Error>> result;
    ASSERT_TRUE(transport_->sendProtobuf(companion::Protobuf({1, 2}, 1, false), std::string("com.example.app"), 60.0,
                                         kMQSecureWhenUnlocked,
                                         [&](std::optional<common::Error> error) { result = std::move(error); }));
    ASSERT_EQ(secure_->sent.size(), 1u);
    transport_->didSend(*secure_, secure_->sent[0].identifier, false, std::nullopt);
    time_.runUntilIdle();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value());
    EXPECT_NE((*result)->code(), 0) << "a code of 0 counts as a success";
}

TEST_F(MQTransportTest, ACompletionWithoutOutcomeExpiresWithATimeOut) {
    ASSERT_TRUE(send("lost", kMQSecureWhenUnlocked, 60.0));
    time_.advance(std::chrono::seconds(60 + static_cast<int>(kMQCompletionExpiryMarginSeconds)) - 1s);
    EXPECT_TRUE(completions_.empty());
    time_.advance(2s);
    EXPECT_EQ(completions_, (decltype(completions_){{"lost", 20}}));
    EXPECT_EQ(transport_->pendingCompletionCount(), 0u);
}

TEST_F(MQTransportTest, ASendSoonAfterTheFirstUnlockHoldsLaterOnesUntilItsOutcome) {
    delegate_->firstUnlock = common::Date{mqUtils_now().seconds - 5};
    ASSERT_TRUE(send("first"));
    ASSERT_TRUE(send("held"));
    EXPECT_EQ(secure_->sent.size(), 1u);
    EXPECT_EQ(transport_->outgoingMessageBlockedUntil(), secure_->sent[0].identifier);
    // The first is saved: the held one waits for its success, and is then saved and blocking.
    outcome(*secure_, secure_->sent[0].identifier, std::nullopt);
    ASSERT_EQ(secure_->sent.size(), 2u);
    outcome(*secure_, secure_->sent[1].identifier, std::nullopt);
    EXPECT_EQ(completions_, (decltype(completions_){{"first", 0}, {"held", 0}}));
    EXPECT_FALSE(transport_->outgoingMessageBlockedUntil());
}

TEST_F(MQTransportTest, AProtectedDataFailureIsResentWithGrowingDelaysUntilTheWindowEnds) {
    delegate_->firstUnlock = common::Date{mqUtils_now().seconds - 5};
    ASSERT_TRUE(send("first"));
    ASSERT_TRUE(send("held"));
    const double delays[] = {0, 0.25, 2, 2};
    for (double delay : delays) {
        const std::size_t before = secure_->sent.size();
        outcome(*secure_, secure_->sent.back().identifier, linkError(companion::LinkError::DataProtection));
        if (delay > 0) {
            EXPECT_EQ(secure_->sent.size(), before);
            time_.advance(std::chrono::milliseconds(static_cast<int>(delay * 1000)));
        }
        time_.runUntilIdle();
        ASSERT_EQ(secure_->sent.size(), before + 1) << delay;
        // The block moves to every resend.
        EXPECT_EQ(transport_->outgoingMessageBlockedUntil(), secure_->sent.back().identifier);
    }
    EXPECT_TRUE(completions_.empty());
    // Past the first attempt's window the caller hears the error and the held send goes out.
    time_.advance(20s);
    const std::size_t before = secure_->sent.size();
    outcome(*secure_, secure_->sent.back().identifier, linkError(companion::LinkError::DataProtection));
    EXPECT_EQ(completions_, (decltype(completions_){{"first", 31}}));
    EXPECT_EQ(secure_->sent.size(), before + 1);
}

TEST_F(MQTransportTest, NoWindowMeansNoSaving) {
    delegate_->firstUnlock = common::Date{mqUtils_now().seconds - 25};
    ASSERT_TRUE(send("old window"));
    ASSERT_TRUE(send("insecure", kMQInsecureOnly));
    EXPECT_FALSE(transport_->outgoingMessageBlockedUntil());
    outcome(*secure_, secure_->sent[0].identifier, linkError(companion::LinkError::DataProtection));
    EXPECT_EQ(completions_, (decltype(completions_){{"old window", 31}}));
}

TEST_F(MQTransportTest, TheWiFiPreferenceFollowsTheAnnouncedBytes) {
    transport_->enableWiFiIfNeededForDataOfSize(3 * 1024 * 1024);
    EXPECT_FALSE(transport_->isWiFiEnabled());
    EXPECT_FALSE(transport_->isWiFiRequiredForSize(2 * 1024 * 1024));
    transport_->enableWiFiIfNeededForDataOfSize(2 * 1024 * 1024);
    EXPECT_TRUE(transport_->isWiFiEnabled());
    EXPECT_EQ(secure_->wifi, std::vector<bool>{true});
    EXPECT_EQ(insecure_->wifi, std::vector<bool>{true});
    transport_->disableWiFiIfNeededForDataOfSize(9 * 1024 * 1024);
    EXPECT_FALSE(transport_->isWiFiEnabled());
    EXPECT_FALSE(transport_->isWiFiRequiredForSize(kMQWiFiThreshold));
    EXPECT_TRUE(transport_->isWiFiRequiredForSize(kMQWiFiThreshold + 1));
    // The keep-alive timer ends the preference 60 seconds later.
    transport_->enableWiFiIfNeededForDataOfSize(kMQWiFiThreshold);
    transport_->keepWiFiAliveIfNeeded();
    time_.advance(61s);
    EXPECT_FALSE(transport_->isWiFiEnabled());
    EXPECT_EQ(secure_->wifi, (std::vector<bool>{true, false, true, false}));
}

class CountingDelegate final : public MQTransportDelegate {
public:
    bool unlockedSinceBoot() override { return true; }
    void incomingData(const common::Bytes&) override { ++received; }
    void incomingProtobuf(const companion::Protobuf&) override { ++received; }
    int received = 0;
};

// Each incoming message's context is kept half a second past its delivery; more than 20 kept
// after one goes is logged. A message nobody took keeps nothing.
TEST_F(MQTransportTest, IncomingContextsAreKeptHalfASecond) {
    common::log::Capture capture;
    auto counting = std::make_shared<CountingDelegate>();
    transport_->setTransportDelegate(counting);
    companion::MessageContext context;
    context.outgoingResponseIdentifier = "in-1";
    transport_->incomingData(*secure_, std::nullopt, context);
    EXPECT_EQ(transport_->retainedMessageContextCount(), 0u);
    for (int i = 0; i < 11; ++i) transport_->incomingData(*secure_, common::Bytes{1}, context);
    time_.advance(250ms);
    for (int i = 0; i < 11; ++i) {
        companion::Protobuf protobuf({1}, 1, false);
        protobuf.setContext(context);
        transport_->incomingProtobuf(*insecure_, protobuf);
    }
    EXPECT_EQ(counting->received, 22);
    EXPECT_EQ(transport_->retainedMessageContextCount(), 22u);
    time_.advance(250ms);
    EXPECT_EQ(transport_->retainedMessageContextCount(), 11u);
    EXPECT_TRUE(capture.contains("21 retained WYNMessageContexts"));
    EXPECT_FALSE(capture.contains("20 retained WYNMessageContexts"));
    time_.advance(250ms);
    EXPECT_EQ(transport_->retainedMessageContextCount(), 0u);
}

}  // namespace
}  // namespace braskappd
