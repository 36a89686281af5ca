#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/zepd/protocol/KeepAliveMetadata.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/metrics/ZEPAppLaunchStats.h"
#include "daemons/zepd/metrics/ZEPMetricLoggers.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "daemons/zepd/metrics/ZEPMetricRecords.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/launchstats/LaunchStats.h"
#include "platform/pb/DataReader.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/Processes.h"

namespace zepd {
namespace {

using common::Value;

// Field number -> varint of a wireless-metrics message (the text fields are not varints).
std::map<std::uint32_t, std::uint64_t> varints(const common::Bytes& message) {
    std::map<std::uint32_t, std::uint64_t> out;
    platform::pb::DataReader reader(message);
    while (reader.remaining() > 0 && !reader.error) {
        const platform::pb::Tag tag = platform::pb::readTag(reader);
        if (tag.wireType == platform::pb::WireType::Varint) out[tag.fieldNumber] = platform::pb::readVarint(reader);
        else platform::pb::skipValueWithTag(reader, tag.fieldNumber, tag.wireType);
    }
    return out;
}

TEST(ZEPMetricRecordsTest, TheDictionaryAlwaysHoldsScalarsTheMessageOnlySetOnes) {
    // connectionType 0, linkQuality 0, no flushes; error 3, topic "t".
    auto record = ZEPPushSentMetric(std::nullopt, 0, 0.0, 5, std::nullopt, 12.9, 100, 3, std::string("t"));
    EXPECT_EQ(record.name(), "PushSent");
    EXPECT_EQ(record.tlmIdentifier(), 0x130003u);
    EXPECT_EQ(record.rtcType(), BWKReportingTypePushSent);
    const common::Dictionary d = record.dictionaryRepresentation();
    EXPECT_EQ(d.at("connectionType"), Value::uint32(0));
    EXPECT_EQ(d.at("linkQuality"), Value(0.0));
    EXPECT_FALSE(d.contains("flushes"));
    EXPECT_FALSE(d.contains("guid"));
    EXPECT_EQ(d.at("topic"), Value("t"));
    // Message fields 1 connectionType, 2 linkQuality, 3 dualChannelState, 4 flushes,
    // 5 sendDuration, 6 payloadSize, 7 error, 8 topic.
    auto fields = varints(record.tlmRepresentation());
    EXPECT_FALSE(fields.contains(1));
    EXPECT_EQ(fields.at(2), 0u);  // a present number is set even when it is zero
    EXPECT_EQ(fields.at(3), 5u);
    EXPECT_FALSE(fields.contains(4));
    EXPECT_EQ(fields.at(5), 12u);  // truncated
    EXPECT_EQ(fields.at(7), 3u);
}

TEST(ZEPMetricRecordsTest, BoolsAndReasonsUseTheirOwnKeysAndFields) {
    auto policy = ZEPPushTopicPolicyChangedMetric(std::nullopt, std::string("t"), 4, false);
    EXPECT_EQ(policy.dictionaryRepresentation().at("didCauseFilterChange"), Value(false));
    EXPECT_EQ(policy.dictionaryRepresentation().at("reason"), Value::int32(4));
    auto fields = varints(policy.tlmRepresentation());
    EXPECT_EQ(fields.at(2), 4u);      // change
    EXPECT_FALSE(fields.contains(3));  // false is not set
    auto changed = ZEPPushFilterChangedMetric(std::nullopt, 8, 2.0, std::string("t"));
    EXPECT_EQ(changed.dictionaryRepresentation().at("reason"), Value::int32(8));
    EXPECT_EQ(changed.dictionaryRepresentation().at("topicsCount"), Value(2.0));
    // A negative link quality travels as a signed 32-bit value.
    auto filter = ZEPPushFilterSentMetric(std::nullopt, 2, -2.0, 3);
    EXPECT_EQ(static_cast<std::int32_t>(varints(filter.tlmRepresentation()).at(2)), -2);
    EXPECT_FALSE(filter.rtcType());
}

TEST(ZEPMetricRecordsTest, OnlyTheSentKeepAliveCarriesItsAcknowledgementDuration) {
    auto sent = ZEPPushKeepAliveMetric(true, std::nullopt, 2, 1, 50.0, 3, 1.0, 2.0, 3.0, 4.0, 5.0);
    auto failed = ZEPPushKeepAliveMetric(false, std::nullopt, 2, 1, 50.0, 3, 1.0, 2.0, 3.0, 4.0, 5.0);
    EXPECT_EQ(sent.dictionaryRepresentation().at("keepAliveAckDuration"), Value(4.0));
    EXPECT_FALSE(failed.dictionaryRepresentation().contains("keepAliveAckDuration"));
    EXPECT_EQ(sent.dictionaryRepresentation().at("growthStage"), Value(5.0));
    EXPECT_EQ(failed.name(), "PushKeepAliveFailed");
    EXPECT_EQ(failed.rtcType(), BWKReportingTypePushKeepAliveFailed);
}

TEST(ZEPMetricFieldsTest, ErrorCodesAndDualChannelStates) {
    for (auto [code, expected] : std::vector<std::pair<std::int64_t, std::uint32_t>>{{0, 0}, {1, 1}, {6, 6}, {7, 0}, {-3, 0}})
        EXPECT_EQ(ZEPMetricPushMessageErrorFromZEPErrorCode(code), expected) << code;
    EXPECT_EQ(ZEPMetricPushConnectionSSLErrorFromErrorCode(9), 0u);
    struct Case {
        ZEPDualChannelFacts facts;
        std::uint32_t state;
    };
    for (const Case& c : std::vector<Case>{{{false, true, true, true}, 0},
                                           {{true, true, false, true}, 2},
                                           {{true, false, true, true}, 3},
                                           {{true, true, true, true}, 4},
                                           {{true, true, true, false}, 5},
                                           {{true, false, false, false}, 1}})
        EXPECT_EQ(ZEPPTLMPushDualChannelStateFromCourier(c.facts), c.state);
    EXPECT_EQ(NSStringDescriptionFromZEPTLMMetricType(0x13001B), "ZEPTLMMetricTypePushTopicPolicyChanged");
    EXPECT_EQ(NSStringDescriptionFromZEPTLMMetricType(0x130008), "Unknown");
}

TEST(ZEPMetricLoggingTest, EachEventReachesAnalyticsAsDomainDotNameAndTheWirelessMetrics) {
    common::testing::TempDeviceRoot root;
    ZEPTLMLogPushFilterSent(std::nullopt, 2, 10.0, 3);
    auto events = platform::telemetry::analyticsEvents("com.tamsor.ZEPD.PushFilterSent");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().payload.find("reason")->asUInt64(), 3u);
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        auto metrics = platform::telemetry::wirelessMetrics(0x130019);
        return metrics && metrics->size() == 1;
    }));
}

TEST(ZEPSymptomReporterTest, PostsConnectionSymptomsAndSnapshotsOfTheDaemonsSignature) {
    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
    {
        ZEPSymptomReporter reporter;
        reporter.reportConnectionFailureOnInterface(0);
        reporter.reportConnectionSuccessOnInterface(1);
        reporter.reportSymptomToAutoBugCapture(std::string(ZEPSymptomTypePerAppToken), std::string(ZEPSymptomSubTypeRemovedToken));
        reporter.reportSymptomToAutoBugCapture("Other", "Kind");
    }  // work queued before the reporter went away still runs
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return capture.count({.text = "got response from diagnosticReporter"}) == 2; }));
    EXPECT_TRUE(capture.contains("Posted connection failure to symptom over interface " + ZEPInterfaceToNSString(0)));
    EXPECT_TRUE(capture.contains("Posted connection success to symptom over interface " + ZEPInterfaceToNSString(1)));
    EXPECT_EQ(capture.count({.text = "Creating Symptom diagnostic reporter"}), 1u);
    EXPECT_EQ(capture.count({.text = "Successfully sent snapshot to Symptoms"}), 2u);

    auto symptoms = platform::telemetry::symptomReports("symptom");
    ASSERT_TRUE(symptoms);
    ASSERT_EQ(symptoms->size(), 2u);
    EXPECT_EQ((*symptoms)[0].name, "com.tamsor.zepd.connection-failure");
    EXPECT_EQ((*symptoms)[1].name, "com.tamsor.zepd.connection-ok");
    EXPECT_EQ((*symptoms)[1].payload, Value(common::Dictionary{{"qualifiers", common::Array{Value(1)}}}));
    auto snapshots = platform::telemetry::symptomReports("snapshot");
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->size(), 2u);
    const Value& signature = snapshots->front().payload;
    EXPECT_EQ(snapshots->front().name, "TamsorPushService");
    EXPECT_EQ(*signature.find("type"), Value("PerAppToken"));
    EXPECT_EQ(*signature.find("subType"), Value("RemovedTokenIsUnexpectedlyValid"));
    EXPECT_EQ(*signature.find("detectedProcess"), Value("zepd"));
}

class KeepAliveMetadataTest : public platform::device::testing::InProcessDeviceTest {};

TEST_F(KeepAliveMetadataTest, TheCarrierFollowsTheInterfaceAndTheDeviceFactsComeFromTheDevice) {
    struct Case {
        bool usingWWAN;
        std::optional<std::string> networkCode;
        const char* carrier;
    } cases[] = {{false, std::string("31026"), "WiFi"},
                 {true, std::string("31026"), "31026"},
                 {true, std::string(), "Unknown"},
                 {true, std::nullopt, "Unknown"}};
    auto product = device().property("ProductType");
    ASSERT_TRUE(product && product->string());
    for (const Case& c : cases) {
        const KeepAliveMetadata m = KeepAliveMetadata::make(device(), c.usingWWAN, c.networkCode, 15, 2);
        EXPECT_EQ(m.carrier, c.carrier) << c.usingWWAN << " " << c.networkCode.value_or("(none)");
        EXPECT_EQ(m.hardwareVersion, *product->string());
        EXPECT_EQ(m.keepAliveInterval, 15);
        EXPECT_EQ(m.delayedResponseInterval, 2);
    }
    const KeepAliveMetadata m = KeepAliveMetadata::make(device(), false, std::nullopt, 0, 0, std::string("Tiklo9,9"));
    EXPECT_EQ(m.hardwareVersion, "Tiklo9,9");
    EXPECT_NE(m.softwareVersion, "Unknown");
    EXPECT_NE(m.softwareBuild, "Unknown");
    // A system version dictionary that cannot be read leaves both versions unknown.
    ASSERT_TRUE(device().setProperties({{"SystemVersion", Value("not a dictionary")}}));
    const KeepAliveMetadata unread = KeepAliveMetadata::make(device(), false, std::nullopt, 0, 0);
    EXPECT_EQ(unread.softwareVersion, "Unknown");
    EXPECT_EQ(unread.softwareBuild, "Unknown");
}

class ZEPAppLaunchStatsTest : public testing::ZepdUnitFixture {
protected:
    struct Delegate final : ZEPAppLaunchStatsDelegate {
        void resourceUpdate(std::uint32_t type, std::uint32_t status) override { updates.emplace_back(type, status); }
        void pendingWorkCanProcess(const std::string& item) override { items.push_back(item); }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> updates;
        std::vector<std::string> items;
    };
    // Service callbacks arrive through the notification broker, on the main queue.
    bool settleUntil(const std::function<bool()>& condition) {
        return platform::testkit::waitUntil([&] {
            settle();
            return condition();
        });
    }
};

TEST_F(ZEPAppLaunchStatsTest, TheServiceGetsTheUnionOfEveryDelegatesWorkAndItsCallbacksReachEachDelegate) {
    Delegate a, b;
    ZEPAppLaunchStats gate;
    gate.addDelegate(&a);
    gate.setPendingWorkQueue({"x", "y"}, &a);
    gate.setPendingWorkQueue({"z"}, &b);
    EXPECT_EQ(gate.globalPendingWork(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(platform::launchstats::pendingWork(), (std::vector<std::string>{"x", "y", "z"}));
    gate.addDelegate(&a);  // already there: keeps its work
    EXPECT_EQ(gate.globalPendingWork(), (std::vector<std::string>{"x", "y", "z"}));
    gate.setPendingWorkQueue({}, &a);
    EXPECT_EQ(platform::launchstats::pendingWork(), std::vector<std::string>{"z"});

    ASSERT_TRUE(platform::launchstats::postResourceUpdate(3, 5));
    ASSERT_TRUE(settleUntil([&] { return !a.updates.empty() && !b.updates.empty(); }));
    EXPECT_EQ(a.updates, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}}));
    ASSERT_TRUE(platform::launchstats::postPendingWorkCanProcess("z"));
    ASSERT_TRUE(settleUntil([&] { return !b.items.empty(); }));
    EXPECT_EQ(b.items, std::vector<std::string>{"z"});
    EXPECT_EQ(a.updates.size(), 1u);  // each event once
    gate.removeDelegate(&b);
    EXPECT_TRUE(gate.globalPendingWork().empty());
}

TEST_F(ZEPAppLaunchStatsTest, TheServicesAnswerPerTopicIsTranslated) {
    ZEPAppLaunchStats gate;
    ASSERT_TRUE(platform::launchstats::setTopicStatus("com.example.kept", 3));
    ASSERT_TRUE(platform::launchstats::setTopicStatus("com.example.odd", 7));
    std::map<std::string, ZEPALSMessageStatus> answers;
    for (const char* topic : {"com.example.kept", "com.example.odd", "com.example.unscripted"})
        gate.okToPassPushMessageForTopic(topic, [&answers, topic](ZEPALSMessageStatus s) { answers[topic] = s; });
    EXPECT_TRUE(answers.empty());  // answered later, on the main queue
    settle();
    EXPECT_EQ(answers, (std::map<std::string, ZEPALSMessageStatus>{
                           {"com.example.kept", 3}, {"com.example.odd", 4}, {"com.example.unscripted", 1}}));
    EXPECT_EQ(ZEPAppLaunchStats::resourceTypeForALSResourceType(0), 0u);
    EXPECT_EQ(ZEPAppLaunchStats::resourceStatusForALSResourceStatus(1), 1u);
}

}  // namespace
}  // namespace zepd
