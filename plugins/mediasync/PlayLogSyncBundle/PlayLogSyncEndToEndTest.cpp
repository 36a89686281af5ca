// PlayLogSyncBundle as the media-sync host meets it: loaded by the host harness from the
// device root, fed the peer's play-activity streams in chosen chunks, and exchanging the
// wearer's store settings with the peer over the message link.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "platform/playactivity/PlayActivityController.h"
#include "platform/playactivity/StoreAccount.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/JsonLineHost.h"
#include "platform/testkit/Processes.h"
#include "plugins/mediasync/PlayLogSyncBundle/PASRecordParser.h"
#include "plugins/mediasync/PlayLogSyncBundle/testing/PlayActivityStreams.h"
#include "plugins/mediasync/PlayLogSyncBundle/PASSyncClient.h"

namespace playlogsync {
namespace {

using testing::appendRecord;
using testing::playEvent;

namespace pa = platform::playactivity;
using common::Dictionary;
using common::Value;

// The path as seen inside the device root, from which the host loads the bundle.
constexpr std::string_view kBundle = "/System/Library/MediaSyncBundles/PlayLogSyncBundle.bundle";

// Gives each test a device and a host of its own. Tests drive the client by sending the host JSON
// operations and waiting for named replies, then check the outcome from outside: through the
// controller's static functions, the preferences and the host's log.
class PlayLogSyncEndToEndTest : public ::testing::Test {
protected:
    // Static because it runs in the initialiser of device_, before the rest of the fixture exists.
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"PlayLogSyncBundle"};
        return options;
    }
    void SetUp() override {
        // The device has to be up first, since the host loads the bundle from it.
        ASSERT_TRUE(device_.boot());
        auto host = platform::testkit::JsonLineHost::startMediaSyncHost(std::string(kBundle));
        ASSERT_TRUE(host) << host.error().description();
        host_ = std::move(*host);
    }
    void TearDown() override {
        // The log is printed only for a failed test, and before the host is released, as its path
        // comes from the host. host_ is null when SetUp stopped early.
        if (HasFailure() && host_) std::cerr << "media-sync host:\n" << platform::testkit::readText(host_->logPath()) << "\n";
        // The host goes before the device it runs on.
        host_.reset();
        device_.shutdown();
    }

    // Each stream gets a file of its own, stream-0, stream-1 and so on, and the host is given the
    // path. The temporary ofstream closes at the end of its statement, so the bytes are written
    // out before the path is returned.
    std::string writeStream(const common::Bytes& bytes) {
        const auto path = device_.root() / ("stream-" + std::to_string(streams_++));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // Runs one applyChanges in the host and returns its "applied" reply, with the error and the
    // revisions before and after. The chunks are the piece sizes in which the stream is delivered:
    // {1} means single bytes. Without a stream the key is left out, and if no reply comes the test
    // fails and a null value is returned.
    Value apply(const std::optional<std::string>& stream, std::vector<std::int64_t> chunks, Dictionary params, std::int64_t endpointType = 1) {
        Dictionary request{{"op", "apply"}, {"syncType", 1}, {"endpointType", endpointType}, {"params", std::move(params)}};
        if (stream) request["stream"] = *stream;
        common::Array sizes;
        for (std::int64_t size : chunks) sizes.push_back(Value::int64(size));
        request["chunks"] = std::move(sizes);
        host_->send(Value(std::move(request)));
        auto applied = host_->next("applied", std::chrono::seconds(60));
        EXPECT_TRUE(applied);
        return applied.value_or(Value());
    }
    // Delivers a settings update as if the peer had sent it and returns the client's inner
    // response. A response without an "error" key is a success.
    Value settingsRequest(Dictionary parameters) {
        host_->send(Value(Dictionary{{"op", "request"},
                                     {"request", Dictionary{{"command", std::string(kUpdateSettingsCommand)},
                                                            {"dataclass", std::string(kMessagesDataclass)},
                                                            {"parameters", std::move(parameters)}}}}));
        auto response = host_->next("response");
        EXPECT_TRUE(response);
        return response ? *response->find("response") : Value();
    }
    // Opens the domain anew on each call, to see what the host has written. A missing key and a
    // domain that cannot be opened both give nullopt.
    std::optional<Value> preference(std::string_view key) {
        auto prefs = common::prefs::Preferences::forDomain(kPreferencesDomain);
        return prefs ? prefs->copyValue(key) : std::nullopt;
    }
    // Counts over the whole log, so the result is a running total for the test and not the number
    // since the last call.
    std::size_t postsLogged() {
        const std::string text = platform::testkit::readText(host_->logPath());
        const std::string line = "Posting " + std::string(kDefaultsDidChangeNotification);
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    // Declared before host_, so it is also destroyed after it.
    platform::testkit::Device device_{options()};
    std::unique_ptr<platform::testkit::JsonLineHost> host_;
    int streams_ = 0;
};

// Follows one sync from stream to paired-device revision: three events on an empty device take the
// revision from 0 to 3, and completing the sync writes that revision with its token.
TEST_F(PlayLogSyncEndToEndTest, AStreamCutIntoSingleBytesRecordsItsEventsInOrderAndTheRevisionGoesToThePairedDevice) {
    host_->send(Value(Dictionary{{"op", "describe"}}));
    auto described = host_->next("describe");
    ASSERT_TRUE(described);
    EXPECT_EQ(*described->find("dataclasses"), Value(common::Array{Value("PlayActivity-Sync")}));

    common::Bytes stream;
    const std::vector<pa::PlayActivityEvent> events{playEvent("one"), playEvent("two"), playEvent("three")};
    // A record of another type and an empty event record stand between the events; both must be
    // skipped without losing the place in the stream, even when headers arrive byte by byte.
    appendRecord(stream, kPlayEventMessageType, events[0].dataRepresentation());
    appendRecord(stream, 7, {9, 9, 9, 9});
    appendRecord(stream, kPlayEventMessageType, events[1].dataRepresentation());
    appendRecord(stream, kPlayEventMessageType, {});
    appendRecord(stream, kPlayEventMessageType, events[2].dataRepresentation());
    // Announces two events although three follow, to show the cap on the progress.
    const Value applied = apply(writeStream(stream), {1}, {{"PASTEC", 2}});
    EXPECT_EQ(*applied.find("error"), Value());
    EXPECT_EQ(applied.int64At("before"), 0);
    EXPECT_EQ(applied.int64At("after"), 3);
    EXPECT_EQ(pa::PlayActivityController::recordedEvents().value_or(std::vector<pa::PlayActivityEvent>{}), events);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    for (const Value& p : host_->taken("progress")) progress.emplace_back(*p.int64At("completed"), *p.int64At("total"));
    // The third event would be 3 of 2 and is reported as 2 of 2. The skipped records cause no call
    // and do not lower the total.
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 2}, {2, 2}}));
    // The events themselves are logged (the host shows private data), and the new revision as the recording read it.
    const std::string logged = platform::testkit::readText(host_->logPath());
    // The fields as the log renders them, in stream order.
    const std::string listed = R"([{"item": "one"}, {"item": "two"}, {"item": "three"}])";
    for (const std::string& line : {"Finished reading play activity events: " + listed + " with error: (null)",
                                    "Finished recording play activity events: " + listed + " with error: (null) newRevision: 3",
                                    std::string("Returning currentRevision: 3")})
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;

    // Asks the client again after the apply, to get the token that the completed sync must write.
    host_->send(Value(Dictionary{{"op", "revision"}}));
    auto revision = host_->next("revision");
    ASSERT_TRUE(revision);
    EXPECT_EQ(revision->int64At("revision"), 3);
    const std::string token = *revision->stringAt("token");
    EXPECT_FALSE(token.empty());
    host_->send(Value(Dictionary{{"op", "complete"}}));
    ASSERT_TRUE(host_->next("completed"));
    auto written = pa::PlayActivityController::endpointRevision(pa::kEndpointIdentifierPairedDevice);
    // Two checks: the lookup worked, and a revision is stored for the endpoint.
    ASSERT_TRUE(written && *written);
    EXPECT_EQ((*written)->revision, 3u);
    EXPECT_EQ((*written)->revisionVersionToken, token);
}

// Checks each way an apply can end without recording. One event is recorded first, so an unchanged
// revision is 1 and cannot be confused with the 0 of an empty device.
TEST_F(PlayLogSyncEndToEndTest, AppliesWithoutEventsOrWithFailuresKeepTheRevision) {
    common::Bytes one;
    appendRecord(one, kPlayEventMessageType, playEvent("kept").dataRepresentation());
    ASSERT_EQ(apply(writeStream(one), {64}, {}).int64At("after"), 1);

    // failed tells whether the reply must carry an error; before and after are expected to be 1 in
    // each case.
    struct Case {
        const char* name;
        std::optional<common::Bytes> stream;
        std::int64_t endpointType;
        bool injectRecordingFailure;
        bool failed;
    };
    common::Bytes othersOnly, huge, good;
    appendRecord(othersOnly, 3, {1, 2});
    appendRecord(othersOnly, kPlayEventMessageType, {});
    // Only 8 + 4096 = 4104 bytes exist, so the failure has to come from the announced length, not
    // from reading that much. The patched length bytes 01 10 00 00 are 17825792, above the limit
    // of 16777216.
    appendRecord(huge, kPlayEventMessageType, common::Bytes(4096, 0));
    huge[4] = 0x01, huge[5] = 0x10, huge[6] = 0, huge[7] = 0;  // announces 17 MiB
    appendRecord(good, kPlayEventMessageType, playEvent("lost").dataRepresentation());
    // The same good stream is used twice: refused for endpoint type 0, and parsed in full but lost
    // when the recording fails.
    const Case cases[] = {
        {"endpoint type 0", good, 0, false, false},
        {"no stream", std::nullopt, 1, false, false},
        {"no event in the stream", othersOnly, 1, false, false},
        {"a record above 16 MiB", huge, 1, false, true},
        {"a recording that fails", good, 1, true, true},
    };
    for (const Case& c : cases) {
        if (c.injectRecordingFailure) {
            // Applies to the next recording only. The cases before it never reach the recording,
            // so it is used up by its own case.
            ASSERT_TRUE(pa::PlayActivityController::failNextRecordings(1));
        }
        const Value applied = apply(c.stream ? std::optional<std::string>(writeStream(*c.stream)) : std::nullopt, {512}, {}, c.endpointType);
        EXPECT_EQ(applied.int64At("before"), 1) << c.name;
        EXPECT_EQ(applied.int64At("after"), 1) << c.name;
        // Streams that are ignored or hold no events are not failures; only the oversized record
        // and the failed recording report an error.
        EXPECT_EQ(*applied.find("error") != Value(), c.failed) << c.name;
    }
    // Still just "kept": neither the ignored stream nor the failed recording left an event behind.
    EXPECT_EQ(pa::PlayActivityController::recordedEvents().value_or(std::vector<pa::PlayActivityEvent>{}).size(), 1u);
    // The client still remembers revision 1 from the first apply, so it is the error alone that
    // stops syncCompleted from writing it.
    host_->send(Value(Dictionary{{"op", "complete"}, {"error", common::Error("SXError", 2, "sync failed").toValue()}}));
    ASSERT_TRUE(host_->next("completed"));
    EXPECT_EQ(pa::PlayActivityController::endpointRevision(pa::kEndpointIdentifierPairedDevice).value_or(std::nullopt), std::nullopt)
        << "a failed sync writes no revision";
}

// The steps build on each other: each request is compared with what the one before it left stored,
// and the expected post counts add up through the test.
TEST_F(PlayLogSyncEndToEndTest, SettingsFromThePeerAreStoredAndAnnouncedOnlyWhenTheyChange) {
    // The client registers its request handler when the link opens, so this has to precede the
    // requests.
    host_->send(Value(Dictionary{{"op", "open"}, {"endpointType", 1}}));
    ASSERT_TRUE(host_->next("opened"));
    // Subscribed before the request, so that the post cannot slip by unseen.
    auto changed = device_.notification(kDefaultsDidChangeNotification);
    Value response = settingsRequest({{"PASM-US-SAID", Value::uint64(42)}, {"PASM-US-SFID", "143441-1,29"}, {"PASM-US-SRPAE", true}});
    EXPECT_EQ(response.find("error"), nullptr);
    EXPECT_TRUE(changed.get());
    EXPECT_EQ(preference(kActiveStoreAccountIDKey).value_or(Value()).asUInt64(), 42u);
    EXPECT_EQ(preference(kActiveStoreFrontIDKey), Value("143441-1,29"));
    EXPECT_EQ(preference(kShouldReportKey), Value(true));
    // Three values changed, but they share one notification.
    EXPECT_EQ(postsLogged(), 1u);

    settingsRequest({{"PASM-US-SAID", Value::uint64(42)}, {"PASM-US-SFID", "143441-1,29"}, {"PASM-US-SRPAE", true}});
    EXPECT_EQ(postsLogged(), 1u) << "the same values: no announcement";

    // Account 0 and no reporting flag: both keys go, and the change is announced.
    settingsRequest({{"PASM-US-SAID", Value::uint64(0)}, {"PASM-US-SFID", "143441-1,29"}});
    EXPECT_EQ(preference(kActiveStoreAccountIDKey), std::nullopt);
    EXPECT_EQ(preference(kShouldReportKey), std::nullopt);
    // Kept because the request repeated it; left out, it would have been removed as well.
    EXPECT_EQ(preference(kActiveStoreFrontIDKey), Value("143441-1,29"));
    EXPECT_EQ(postsLogged(), 2u);

    // A reporting flag sent as a number counts as present, as a boolean would.
    struct FlagCase {
        Value sent;
        std::optional<Value> stored;
        std::size_t posts;
    };
    // With the flag unset at the start, 1 stores true (post 3), a second 1 changes nothing (still
    // 3), and 0 removes the key (post 4).
    const FlagCase flags[] = {
        {Value::int64(1), Value(true), 3u},
        {Value::int64(1), Value(true), 3u},  // unchanged: no announcement
        {Value::int64(0), std::nullopt, 4u},
    };
    for (const FlagCase& c : flags) {
        // The store front is repeated and the account, already unset, is left out, so only the
        // flag can cause a post.
        settingsRequest({{"PASM-US-SFID", "143441-1,29"}, {"PASM-US-SRPAE", c.sent}});
        EXPECT_EQ(preference(kShouldReportKey), c.stored) << c.sent.description();
        EXPECT_EQ(postsLogged(), c.posts) << c.sent.description();
    }

    // Any other command is refused with the framework's error 21.
    host_->send(Value(Dictionary{{"op", "request"}, {"request", Dictionary{{"command", "PASM-XX"}, {"dataclass", std::string(kMessagesDataclass)}}}}));
    // Refused, yet answered: the response arrives and carries the error.
    auto refused = host_->next("response");
    ASSERT_TRUE(refused);
    auto error = common::Error::fromValue(*refused->find("response")->find("error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "SXError");
    EXPECT_EQ(error->code(), 21);
}

// Takes the client through a link of the wrong endpoint type, a failed send and two good rounds,
// then checks that only one sync was asked for, and finally that getChanges and reset complete
// without error.
TEST_F(PlayLogSyncEndToEndTest, AnInitialisedLinkOfEndpointOneSendsTheSettingsAndAsksForOneSyncOnly) {
    // Set before a link is initialised, because the client reads account, store front and
    // permission at that moment. The store front is looked up by the account number, here 7.
    ASSERT_TRUE(pa::setStoreAccountState(
        {{"ActiveAccountID", Value::uint64(7)}, {"StoreFronts", Dictionary{{"7", "143444-2,29"}}}, {"ReportingAllowed", true}}));
    // Endpoint 2: nothing is sent.
    host_->send(Value(Dictionary{{"op", "open"}, {"endpointType", 2}}));
    host_->send(Value(Dictionary{{"op", "initialize"}}));
    ASSERT_TRUE(host_->next("initialized"));
    EXPECT_TRUE(host_->taken("request").empty());

    // A failed send asks for no sync.
    host_->send(Value(Dictionary{{"op", "open"}, {"endpointType", 1}}));
    // Arranged before the initialisation, since that is what makes the client send its request.
    host_->send(Value(Dictionary{{"op", "answer"}, {"fail", true}}));
    host_->send(Value(Dictionary{{"op", "initialize"}}));
    ASSERT_TRUE(host_->next("initialized"));
    ASSERT_TRUE(host_->next("request"));
    // The failed send leaves the client free to ask later, which the first round below depends on.
    EXPECT_TRUE(host_->taken("hasChanges").empty());

    // Both rounds must send the full settings; only the first may lead to a request for a sync.
    for (int round = 0; round < 2; ++round) {
        host_->send(Value(Dictionary{{"op", "open"}, {"endpointType", 1}}));
        host_->send(Value(Dictionary{{"op", "initialize"}}));
        ASSERT_TRUE(host_->next("initialized"));
        auto sent = host_->next("request");
        ASSERT_TRUE(sent);
        const Value* request = sent->find("request");
        // Command, data class and keys are written out here, so changing a constant in the header,
        // and with it what the peer receives, fails the test.
        EXPECT_EQ(*request->stringAt("command"), "PASM-US");
        EXPECT_EQ(*request->stringAt("dataclass"), "PlayActivity-SyncMessages");
        EXPECT_EQ(*request->find("parameters"),
                  Value(Dictionary{{"PASM-US-SAID", Value::uint64(7)}, {"PASM-US-SFID", "143444-2,29"}, {"PASM-US-SRPAE", true}}));
    }
    // Collected after both rounds, so a second request for a sync would show up here.
    const auto asks = host_->taken("hasChanges");
    ASSERT_EQ(asks.size(), 1u) << "one sync asked for in the client's life";
    EXPECT_EQ(asks[0].int64At("priority"), 1);

    // The client has no changes to give, but the host must still see a start and an end without
    // error.
    host_->send(Value(Dictionary{{"op", "getChanges"}}));
    ASSERT_TRUE(host_->next("started"));
    auto got = host_->next("gotChanges");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got->find("error"), Value());
    const std::string logged = platform::testkit::readText(host_->logPath());
    // The address differs from run to run, so the pattern accepts any hexadecimal number, while
    // the controller's name and writing style are fixed.
    EXPECT_TRUE(std::regex_search(logged, std::regex("getChangesForSyncType: syncType:[0-9]+ endpointType:[0-9]+ requestSyncParams:.* "
                                                     "fromRevision:[0-9]+ toRevision:[0-9]+ <PlayActivityController: 0x[0-9a-f]+; writing style 1>")))
        << "the line names the controller\n" << logged;
    host_->send(Value(Dictionary{{"op", "reset"}}));
    auto reset = host_->next("reset");
    ASSERT_TRUE(reset);
    // A null error means the reset was acknowledged.
    EXPECT_EQ(*reset->find("error"), Value());
}

}  // namespace
}  // namespace playlogsync
