// Feature prompts through the service: a notification of two or three buttons before the
// wearer, the button pressed answered as a restricted boolean, and a cancelled prompt as 50000.

#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/testkit/Future.h"

namespace tavrind::testing {
namespace {

using common::Dictionary;
using platform::alerts::AlertButton;

// Raises feature prompts from a probe client and checks both the alert shown and the value the
// caller gets back. The request is answered only once the alert is settled, so prompt() sends it
// from a serial queue and returns a future, which leaves the test thread free to find the alert
// and then press a button or send a cancel. A test that raises a prompt looks for the alert first
// and reads the future last; reading it earlier would wait for an answer that nobody has given.
class TavrindFeaturePromptTest : public TavrindDeviceTest {
protected:
    void SetUp() override {
        TavrindDeviceTest::SetUp();
        boot({}, [](platform::testkit::DeviceOptions& options) { options.alerts = true; });
        client_ = probe("tavrin-prompter", {{std::string(profiles::kSetEntitlement), common::Value(common::Array{Value("UserSettings")})}});
        startDaemon(client_);
    }

    // Asks for a prompt on another queue; the future gets the reply.
    platform::testkit::Future<Value> prompt(bool alwaysAllow, const char* identifier = "camera") {
        platform::testkit::Future<Value> replied;
        const Value options(Dictionary{{std::string(profiles::kFeaturePromptTitleKey), Value("Camera")},
                                       {std::string(profiles::kFeaturePromptMessageKey), Value("Allow the camera?")},
                                       {std::string(profiles::kFeaturePromptShowAlwaysAllowButtonKey), Value(alwaysAllow)}});
        // The lambda sets its own copy of the future and the caller sees the result through the
        // returned one, so the copies share one state. Only the pointer in identifier is captured,
        // so the text must outlive the queued call, as string literals do.
        queue_.async([this, replied, options, identifier] {
            replied.set(reply(client_, {profiles::kShowFeaturePrompt, {Value("TGFeatureCameraAllowed"), Value(), options, Value(identifier)}}));
        });
        return replied;
    }
    std::string client_;
    platform::Queue queue_ = platform::Queue::serial("prompt test");
};

TEST_F(TavrindFeaturePromptTest, TheButtonPressedBecomesTheAnswer) {
    struct Case {
        bool alwaysAllow;
        AlertButton button;
        // 1 stands for allowed and 2 for denied, whichever button gave it.
        std::int64_t answer;
    } const cases[] = {
        {false, AlertButton::Default, 2},  // deny
        {false, AlertButton::Alternate, 1},
        {true, AlertButton::Other, 1},  // always allow
    };
    for (const Case& c : cases) {
        auto replied = prompt(c.alwaysAllow);
        auto alert = shownAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alert.header, "Camera");
        EXPECT_EQ(alert->alert.message, "Allow the camera?");
        EXPECT_EQ(alert->alert.defaultButton, profiles::localizedString("FEATURE_PROMPT_DENY_BUTTON_TITLE"));
        EXPECT_EQ(alert->alert.alternateButton, profiles::localizedString("FEATURE_PROMPT_ALLOW_BUTTON_TITLE"));
        EXPECT_EQ(alert->alert.otherButton.has_value(), c.alwaysAllow);
        ASSERT_TRUE(platform::alerts::answerAlert(alert->id, c.button));
        auto answer = replied.get();
        ASSERT_TRUE(answer);
        // A settled prompt answers a pair: the number, then an empty error slot.
        EXPECT_EQ(*answer, Value(common::Array{Value::int64(c.answer), Value()})) << json(*answer);
    }
}

TEST_F(TavrindFeaturePromptTest, ACancelledPromptAnswers50000AndACancelWithoutIdentifier50002) {
    auto replied = prompt(false, "mic");
    // The cancels below must find the prompt already up, so its alert is looked for first.
    ASSERT_TRUE(shownAlert());
    // Another identifier leaves the prompt up.
    EXPECT_EQ(reply(client_, {profiles::kCancelFeaturePrompt, {Value("camera")}}), Value(common::Array{Value()}));
    EXPECT_FALSE(replied.ready());
    EXPECT_EQ(reply(client_, {profiles::kCancelFeaturePrompt, {Value("mic")}}), Value(common::Array{Value()}));
    auto answer = replied.get();
    ASSERT_TRUE(answer);
    // Neither 1 nor 2, so a cancelled prompt cannot be taken for a choice; the error carries the
    // reason.
    EXPECT_EQ(answer->array()->front(), Value::int64(0));
    EXPECT_EQ(errorOf(profiles::kShowFeaturePrompt, *answer)->code(), profiles::kFeaturePromptErrorCanceled);

    // An identifier that matches no prompt passes without an error, as above, but a null one is an
    // error.
    const Value none = reply(client_, {profiles::kCancelFeaturePrompt, {Value()}});
    EXPECT_EQ(errorOf(profiles::kCancelFeaturePrompt, none)->code(), profiles::kFeaturePromptErrorInvalidIdentifier);
}

TEST_F(TavrindFeaturePromptTest, APromptNeedsUserSettings) {
    // This probe is given no entitlements, unlike client_.
    const std::string other = probe("tavrin-no-prompts");
    const Value refused = reply(other, {profiles::kShowFeaturePrompt, {Value(), Value(), Value(Dictionary{}), Value("x")}});
    EXPECT_EQ(refused.array()->front(), Value::int64(0));
    EXPECT_EQ(errorOf(profiles::kShowFeaturePrompt, refused)->code(), profiles::kXPCErrorLacksEntitlement);
}

}  // namespace
}  // namespace tavrind::testing
