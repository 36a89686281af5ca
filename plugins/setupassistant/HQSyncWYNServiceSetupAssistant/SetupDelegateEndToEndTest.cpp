// HQSyncWYNServiceSetupAssistant as the setup assistant meets it: loaded by the assistant's
// test host (on virtual time) from the device root, asked for its request parameters, given
// the server's answer, and told of a failed setup before or after its delayed completion.

#include <gtest/gtest.h>

#include <iostream>

#include "platform/companion/AccountSetup.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/JsonLineHost.h"
#include "platform/testkit/Processes.h"

namespace wynsetup {
namespace {

namespace companion = platform::companion;
using common::Array;
using common::Dictionary;
using common::Value;

constexpr std::string_view kBundle = "/System/Library/SetupAssistantPlugins/HQSyncWYNServiceSetupAssistant.bundle";
// A distinctive text, so that the first test can search the whole host log for it and show that it
// was never written there.
constexpr const char* kToken = "secret-token-8841";

// A successful answer that the tests use whole or trim. Its handles vary what the aliases depend
// on: status 5051, 5000 or none, a visibility flag that is false, true, 0, 1 or absent, and one
// entry with no uri at all. Changing an entry changes the alias lists the first test expects.
Dictionary answer() {
    return {{std::string(companion::kResponseKeyTamsorID), "wearer@example.com"},
            {std::string(companion::kResponseKeyAuthToken), kToken},
            {std::string(companion::kResponseKeyRealmUserID), ""},
            {std::string(companion::kResponseKeyProfileID), "P:1234"},
            {std::string(companion::kResponseKeyStatus), 5000},
            {std::string(companion::kResponseKeySelfHandle), Dictionary{{"uri", "mailto:wearer@example.com"}}},
            {std::string(companion::kResponseKeyHandles),
             Array{Value(Dictionary{{"uri", "mailto:wearer@example.com"}, {"status", 5051}, {"is-user-visible", false}}),
                   Value(Dictionary{{"uri", "tel:+15550100"}, {"status", 5051}}),
                   Value(Dictionary{{"uri", "mailto:old@example.com"}, {"status", 5000}, {"is-user-visible", false}}),
                   Value(Dictionary{{"uri", "mailto:shown@example.com"}, {"is-user-visible", true}}),
                   // The flag as a boolean number.
                   Value(Dictionary{{"uri", "mailto:hidden@example.com"}, {"is-user-visible", 0}}),
                   Value(Dictionary{{"uri", "mailto:visible@example.com"}, {"is-user-visible", 1}}),
                   Value(Dictionary{{"status", 5051}})}}};
}

class SetupDelegateEndToEndTest : public ::testing::Test {
protected:
    // The device boots first because the host loads the bundle from its root. A failed assertion
    // here keeps the test body from running, so the tests use host_ without checking it.
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        auto host = platform::testkit::JsonLineHost::startSetupAssistantHost(std::string(kBundle));
        ASSERT_TRUE(host) << host.error().description();
        host_ = std::move(*host);
    }
    // The log is read while the host still exists, since the host gives its path, and the host
    // goes before the device it runs on. host_ is null when SetUp stopped early.
    void TearDown() override {
        if (HasFailure() && host_) std::cerr << "setup assistant host:\n" << platform::testkit::readText(host_->logPath()) << "\n";
        host_.reset();
        device_.shutdown();
    }
    // Static because it runs in the initializer of device_, while the fixture is still being
    // built.
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"HQSyncWYNServiceSetupAssistant"};
        return options;
    }
    // Only sends. The tests follow it with advance(), whose wait for a reply is what lets them
    // look at the results.
    void complete(const Dictionary& response) { host_->send(Value(Dictionary{{"op", "complete"}, {"response", response}})); }
    // Moves the host's virtual clock, so a test of a one-second delay need not sleep. The
    // assertion ends only this helper, not the calling test.
    void advance(double seconds) {
        host_->send(Value(Dictionary{{"op", "advance"}, {"seconds", seconds}}));
        ASSERT_TRUE(host_->next("advanced"));
    }
    // Waits until the host has noted the failure, so that a later advance() cannot overtake it.
    void fail() {
        host_->send(Value(Dictionary{{"op", "failed"}}));
        ASSERT_TRUE(host_->next("failedNoted"));
    }
    // Takes the completions out of the host's messages: a second call returns only what came since
    // the first, which the third test relies on when it expects one completion each time.
    std::vector<Value> handled() { return host_->taken("handled"); }

    // Declared before host_, so it is destroyed after it.
    platform::testkit::Device device_{options()};
    std::unique_ptr<platform::testkit::JsonLineHost> host_;
};

TEST_F(SetupDelegateEndToEndTest, AnAnswerSignsTheServiceInWithItsHandlesAndCompletesASecondLater) {
    host_->send(Value(Dictionary{{"op", "describe"}}));
    auto described = host_->next("describe");
    ASSERT_TRUE(described);
    EXPECT_EQ(*described->stringAt("identifier"), std::string(companion::kAuthenticationDictionaryKeyWYNDelegate));
    // The version is the string "4", not a number.
    EXPECT_EQ(*described->find("requestParameters"), Value(Dictionary{{"protocol-version", "4"}}));

    complete(answer());
    // Stops just short of the second: the sign-in is already recorded while the completion is
    // still outstanding.
    advance(0.9);
    EXPECT_TRUE(handled().empty()) << "not before the second is up";
    const auto signIns = companion::recordedSignIns();
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_EQ(signIns[0].accountName, "wearer@example.com");
    EXPECT_TRUE(signIns[0].hadAuthToken);
    EXPECT_EQ(signIns[0].status, 5000);
    // All seven entries are handed over, even the one without a uri; the filtering shows only in
    // the service defaults below.
    EXPECT_EQ(signIns[0].handles.size(), 7u);
    // Invisible are the entries whose flag is false or 0: wearer, old and hidden. The telephone
    // entry has no flag and counts as visible. Vetted are the entries with status 5051 and a uri:
    // wearer and the telephone number. Both lists keep the answer's order and drop the "mailto:"
    // or "tel:" prefix, while the self handle keeps its own.
    EXPECT_EQ(Value(signIns[0].serviceDefaults),
              Value(Dictionary{{std::string(companion::kServiceDefaultsTamsorIDKey), "wearer@example.com"},
                               {std::string(companion::kServiceDefaultsAuthorizationIDKey), "P:1234"},
                               {std::string(companion::kServiceDefaultsSelfHandleKey), "mailto:wearer@example.com"},
                               {std::string(companion::kServiceDefaultsInvisibleAliasesKey), Array{Value("wearer@example.com"), Value("old@example.com"),
                                                                                                   Value("hidden@example.com")}},
                               {std::string(companion::kServiceDefaultsVettedAliasesKey), Array{Value("wearer@example.com"), Value("+15550100")}}}));
    // 0.9 and 0.1 make the full second, and now the completion is due.
    advance(0.1);
    const auto calls = handled();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].boolAt("success"), true);
    EXPECT_EQ(*calls[0].find("error"), Value());

    // A failure declared after the completion changes nothing for it, and silences every later one.
    fail();
    complete(answer());
    advance(2);
    EXPECT_TRUE(handled().empty());
    EXPECT_EQ(platform::testkit::readText(host_->logPath()).find(kToken), std::string::npos) << "the token never reaches the log";
}

TEST_F(SetupDelegateEndToEndTest, ASetupDeclaredFailedWithinTheSecondGetsNoCompletion) {
    complete(answer());
    advance(0.5);
    fail();
    // Reaches 1.5 s, half a second past the time the completion was due.
    advance(1);
    EXPECT_TRUE(handled().empty());
    // The log line tells a completion that came due and was held back from one that was never
    // scheduled.
    EXPECT_NE(platform::testkit::readText(host_->logPath()).find("... not dispatching completion, cancelled"), std::string::npos);
}

TEST_F(SetupDelegateEndToEndTest, AnAnswerWithoutAProfileSignsNobodyInAndFailsItsPart) {
    Dictionary noProfile = answer();
    noProfile.erase(std::string(companion::kResponseKeyProfileID));
    complete(noProfile);
    // The failure is reported through the same completion, with an error, rather than by silence.
    advance(1);
    auto calls = handled();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].boolAt("success"), false);
    EXPECT_NE(*calls[0].find("error"), Value());
    EXPECT_TRUE(companion::recordedSignIns().empty());

    // The realm user identifier stands in for the profile; without vetted handles that key is absent.
    Dictionary realm = noProfile;
    realm[std::string(companion::kResponseKeyRealmUserID)] = "R:77";
    // The only handle has status 5000 and no visibility flag, so it is neither vetted nor
    // invisible. Both keys must then be left out, not stored as empty arrays.
    realm[std::string(companion::kResponseKeyHandles)] = Array{Value(Dictionary{{"uri", "tel:+15550199"}, {"status", 5000}})};
    complete(realm);
    advance(1);
    calls = handled();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].boolAt("success"), true);
    const auto signIns = companion::recordedSignIns();
    ASSERT_EQ(signIns.size(), 1u);
    // A missing key becomes an empty string here, so the comparison fails in the ordinary way
    // instead of dereferencing null.
    EXPECT_EQ(Value(signIns[0].serviceDefaults).stringAt(companion::kServiceDefaultsAuthorizationIDKey) ? *Value(signIns[0].serviceDefaults).stringAt(companion::kServiceDefaultsAuthorizationIDKey) : "",
              "R:77");
    EXPECT_EQ(signIns[0].serviceDefaults.count(std::string(companion::kServiceDefaultsVettedAliasesKey)), 0u);
    EXPECT_EQ(signIns[0].serviceDefaults.count(std::string(companion::kServiceDefaultsInvisibleAliasesKey)), 0u);
}

}  // namespace
}  // namespace wynsetup
