// The profile handler over payload handlers that record what they are asked to do: the order of
// staging, installation and the rollbacks, the one prompt for all payloads with its fine print,
// and the preflight by payload index; the base payload handler's defaults and the restrictions
// payload handler's refusals.

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "daemons/tavrind/NewHandlers/TGNewRestrictionsPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/tests/TGInteractionTestSupport.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/UserInput.h"

namespace tavrind::testing {
namespace {

using common::Dictionary;

using Journal = std::shared_ptr<std::vector<std::string>>;

// A payload handler that logs "<step> <payload identifier>" and fails the step its payload's
// "Fail" entry names; its prompts come from the payload's "Prompts".
class RecordingHandler : public TGNewPayloadHandler {
public:
    // The link to the owner is weak because the profile handler holds its payload handlers; a
    // strong link back would keep both alive for good. The journal is shared with the test, which
    // reads it after the steps have run.
    RecordingHandler(profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner, Journal journal)
        : TGNewPayloadHandler(std::move(payload), std::move(owner)), journal_(std::move(journal)) {}

    // A missing "Prompts" entry, or one that isn't an array, means that the payload asks nothing.
    Array userInputFields() override {
        auto prompts = payload().content.find("Prompts");
        return prompts != payload().content.end() && prompts->second.array() ? *prompts->second.array() : Array{};
    }
    // Logs before it judges, so a refused preflight still shows in the journal. An empty list of
    // answers is refused with 4006; anything else passes, whatever it contains.
    common::Result<void> preflightUserInputResponses(const Array& responses) override {
        log("preflight");
        if (responses.empty()) return common::Unexpected(someError(4006));
        return {};
    }
    common::Result<void> stageForInstallationWithInstaller(TGInstaller&, const InteractionClientRef&) override { return step("stage"); }
    common::Result<void> installWithInstaller(TGInstaller&, const Dictionary&, const InteractionClientRef&) override { return step("install"); }
    void unstageFromInstallationWithInstaller(TGInstaller&) override { log("unstage"); }
    void remove() override { log("remove"); }
    void setAside() override { log("setAside"); }
    void unsetAside() override { log("unsetAside"); }
    // The presence of "NotInstalled" decides, not its value: {"NotInstalled", false} would also
    // answer false. The call is logged first so that a test can tell who was asked.
    bool isInstalled() override {
        log("isInstalled");
        return payload().content.count("NotInstalled") == 0;
    }
    // The entry "Certificate" makes the payload pass for one that carries a certificate, again by
    // presence alone. For P1 the identifier is the bytes of "pid-P1".
    std::optional<common::Bytes> certificatePersistentID() const override {
        if (!payload().content.count("Certificate")) return std::nullopt;
        const std::string id = "pid-" + payload().identifier;
        return common::Bytes(id.begin(), id.end());
    }

private:
    void log(const std::string& what) { journal_->push_back(what + " " + payload().identifier); }
    // Logs the step, then what the payload can see, and fails last, so a failing step leaves its
    // full trace. P3 failing to install writes "install P3", "sees P1 P3" and "sees P2 P3" before
    // it returns 7000.
    common::Result<void> step(const std::string& what) {
        log(what);
        // A payload installed later sees the certificates installed before it, and only those.
        if (auto owner = profileHandler(); owner && what == "install")
            for (const char* sibling : {"P1", "P2"})
                if (owner->persistentIDForCertificateUUID(std::string(sibling) + "-UUID")) log(std::string("sees ") + sibling);
        // The entry must equal the step's name, so a payload with "Fail" set to "install" still
        // stages without error.
        auto fail = payload().content.find("Fail");
        if (fail != payload().content.end() && fail->second.string() && *fail->second.string() == what) return common::Unexpected(someError(7000));
        return {};
    }
    Journal journal_;
};

// Replaces just the choice of payload handler. The order of steps, the rollbacks and the prompts
// under test remain those of TGProfileHandler.
class RecordingProfileHandler : public TGProfileHandler {
public:
    // Construction takes two steps: weak_from_this() is empty until a shared_ptr owns the object,
    // so the payload handlers, which need that link, can't be made in the constructor. The
    // constructor is private, hence new instead of make_shared.
    static std::shared_ptr<RecordingProfileHandler> make(profiles::Profile profile, Journal journal) {
        std::shared_ptr<RecordingProfileHandler> handler(new RecordingProfileHandler(std::move(profile), std::move(journal)));
        EXPECT_TRUE(handler->makePayloadHandlers());
        return handler;
    }

protected:
    // All payload handlers get the same journal, which puts their steps into one sequence.
    std::unique_ptr<TGNewPayloadHandler> handlerForPayload(const profiles::Payload& payload) override {
        return std::make_unique<RecordingHandler>(payload, weak_from_this(), journal_);
    }

private:
    RecordingProfileHandler(profiles::Profile profile, Journal journal) : TGProfileHandler(std::move(profile)), journal_(std::move(journal)) {}
    Journal journal_;
};

// A profile of payloads P1, P2, ... with the extra entries each is given.
profiles::Profile profileOf(std::vector<Dictionary> extras) {
    Array payloads;
    // Numbering starts at 1: extras[0] becomes identifier "P1" with UUID "P1-UUID". The recording
    // handler looks its siblings up by these UUIDs, so the two forms must stay in step.
    for (std::size_t i = 0; i < extras.size(); ++i) {
        const std::string id = "P" + std::to_string(i + 1);
        Dictionary payload{{"PayloadType", "com.example.recorded"}, {"PayloadIdentifier", id}, {"PayloadUUID", id + "-UUID"}};
        // The extras go in last and by assignment, so a case may also replace an entry of the
        // envelope.
        for (auto& [key, value] : extras[i]) payload[key] = value;
        payloads.emplace_back(std::move(payload));
    }
    // The display name matters to the prompt test, which expects "Recorded" in the fine print.
    Dictionary top{{"PayloadType", "Configuration"},   {"PayloadIdentifier", "com.example.recorded"}, {"PayloadUUID", "R-UUID"},
                   {"PayloadDisplayName", "Recorded"}, {"PayloadContent", Value(std::move(payloads))}};
    // Goes through the serialised form, since a Profile is made by parsing data.
    auto bytes = common::plist::write(Value(std::move(top)), common::plist::Format::Binary);
    auto profile = profiles::Profile::profileWithData(*bytes);
    EXPECT_TRUE(profile);
    return *profile;
}

// One journal serves all handlers made in a test, so a test that loops over cases has to clear it
// between them.
class TGProfileHandlerTest : public InProcessInterfaceTest {
protected:
    Journal journal_ = std::make_shared<std::vector<std::string>>();
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

// Traces two failures among four payloads. When P3 fails to stage, P2 and P1 are unstaged and P4
// is never touched. When P3 fails to install, the installed P2 and P1 are removed, last first;
// then P3 and P4, which were staged but not installed, are unstaged in forward order.
TEST_F(TGProfileHandlerTest, AFailureUndoesTheStepsBeforeItLastFirstAndNothingAfterIt) {
    struct Case {
        const char* name;
        std::vector<Dictionary> payloads;
        std::vector<std::string> journal;
    };
    const Dictionary none;
    const Case cases[] = {
        {"third of four fails to stage",
         {none, none, {{"Fail", "stage"}}, none},
         {"stage P1", "stage P2", "stage P3", "unstage P2", "unstage P1"}},
        // The certificates installed before a payload are known to it while it installs.
        {"third of four fails to install",
         {{{"Certificate", true}}, {{"Certificate", true}}, {{"Fail", "install"}}, none},
         {"stage P1", "stage P2", "stage P3", "stage P4", "install P1", "install P2", "sees P1 P2", "install P3", "sees P1 P3", "sees P2 P3",
          "remove P2", "remove P1", "unstage P3", "unstage P4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_->clear();
        auto handler = RecordingProfileHandler::make(profileOf(c.payloads), journal_);
        // Without an interface client no prompt stands between the call and the staging steps.
        auto outcome = handler->stageForInstallationWithInstaller(installer_, nullptr);
        // Installation follows successful staging only, so outcome holds the error of whichever
        // step failed.
        if (outcome) outcome = handler->installWithInstaller(installer_, {}, nullptr);
        ASSERT_FALSE(outcome);
        // The payload's error arrives wrapped once, in the profile domain.
        EXPECT_EQ(outcome.error().domain(), profiles::kProfileErrorDomain);
        // 1009 is the profile handler's own code in both cases; the 7000 beneath it comes from the
        // recording handler. Checking both shows that the cause survives the wrapping.
        EXPECT_EQ(outcome.error().code(), 1009);
        ASSERT_TRUE(outcome.error().underlying());
        EXPECT_EQ(outcome.error().underlying()->code(), 7000);
        EXPECT_EQ(*journal_, c.journal);
        // Outside an installation no certificate is known.
        EXPECT_FALSE(handler->persistentIDForCertificateUUID(std::string("P1-UUID")));
    }
}

// Setting aside runs from first to last, while restoring and removing run from last to first. P2
// answers that it isn't installed, which makes the whole profile not installed, yet P3 is still
// asked.
TEST_F(TGProfileHandlerTest, SetAsideRestoreRemovalAndIsInstalledReachEveryPayloadInTheirOrder) {
    auto handler = RecordingProfileHandler::make(profileOf({{}, {{"NotInstalled", true}}, {}}), journal_);
    handler->setAsideWithInstaller(installer_);
    EXPECT_TRUE(handler->isSetAside());
    handler->unsetAside();
    // Every payload is asked, also after one answered false.
    EXPECT_FALSE(handler->isInstalled());
    handler->remove();
    EXPECT_EQ(*journal_, (std::vector<std::string>{"setAside P1", "setAside P2", "setAside P3", "unsetAside P3", "unsetAside P2", "unsetAside P1",
                                                   "isInstalled P1", "isInstalled P2", "isInstalled P3", "remove P3", "remove P2", "remove P1"}));
    // A profile without payloads has none that could answer false, so it counts as installed.
    EXPECT_TRUE(RecordingProfileHandler::make(profileOf({}), journal_)->isInstalled());
}

// Payloads 1 and 3 have prompts and payload 2 has none, so the single request must keep an empty
// list in the middle: answers are matched to payloads by position.
TEST_F(TGProfileHandlerTest, OnePromptAsksForEveryPayloadsFieldsWithTheProfilesFinePrint) {
    const auto prompt = [](const char* key, std::int64_t flags, std::optional<std::string> finePrint = std::nullopt) {
        return Value(profiles::promptDictionary({.key = key, .finePrint = std::move(finePrint), .flags = flags}));
    };
    // The flags choose the wording: 1 and 4 lead to "Requested by", 0 and 2 to "Required by".
    // Prompt "e" brings its own fine print, which must be left as it is.
    const Array first{prompt("a", 1), prompt("b", 4)};
    const Array third{prompt("c", 0), prompt("d", 2), prompt("e", 1, "Given")};
    // The reply of the interface: one list of answers per payload, then false for a final answer
    // rather than a preflight, then 0 and an empty value.
    const auto answers = [](Array lists) {
        return replying({Value(std::move(lists)), Value(false), Value(0), Value()});
    };
    struct Case {
        const char* name;
        UIHandler interface;
        bool staged;
    };
    const Array response{Value(Dictionary{{std::string(profiles::kIDUUIDKey), "a"}, {std::string(profiles::kIDResponseKey), "yes"}})};
    // Three payloads need three lists, even where a list is empty. Two lists for three payloads
    // are refused as a whole, although the first holds a valid answer.
    const Case cases[] = {
        {"answered", answers({Value(response), Value(Array{}), Value(Array{})}), true},
        {"one answer short", answers({Value(response), Value(Array{})}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_->clear();
        connect({{profiles::kDidRequestUserInput, c.interface}});
        auto handler = RecordingProfileHandler::make(profileOf({{{"Prompts", Value(first)}}, {}, {{"Prompts", Value(third)}}}), journal_);
        auto staged = handler->stageForInstallationWithInstaller(installer_, client_);
        const auto asked = received(profiles::kDidRequestUserInput);
        ASSERT_EQ(asked.size(), 1u) << (staged ? "staged" : staged.error().description());
        // The first argument of the first request holds the lists of prompts.
        const Array& lists = *asked[0][0].array();
        ASSERT_EQ(lists.size(), 3u);  // one list per payload, empty ones included
        EXPECT_TRUE(lists[1].array()->empty());
        const auto finePrint = [&](std::size_t list, std::size_t at) { return *(*lists[list].array())[at].stringAt(profiles::kIDFinePrintKey); };
        EXPECT_EQ(finePrint(0, 0), "Requested by the profile “Recorded”");
        EXPECT_EQ(finePrint(0, 1), "Requested by the profile “Recorded”");
        EXPECT_EQ(finePrint(2, 0), "Required by the profile “Recorded”");
        EXPECT_EQ(finePrint(2, 1), "Required by the profile “Recorded”");
        EXPECT_EQ(finePrint(2, 2), "Given");
        if (c.staged) {
            ASSERT_TRUE(staged);
            // The answers reach the handler at the same index, here the first list for P1. The
            // three journal lines are the staging of the three payloads.
            EXPECT_EQ(handler->payloadHandlers()[0]->userInputResponses(), response);
            EXPECT_EQ(journal_->size(), 3u);
        } else {
            // Nothing is staged, and the user is said to have cancelled.
            ASSERT_FALSE(staged);
            EXPECT_EQ(staged.error().code(), 4004);
            // The streamed front() is evaluated only when the expectation fails, that is, when the
            // journal has an entry to show.
            EXPECT_TRUE(journal_->empty()) << journal_->front();
        }
        // Both cases expect exactly one request, so the fixture is taken down by hand and what
        // arrived is forgotten before the next case connects.
        TearDown();
        arrived_.clear();
    }
}

// Covers the two reasons for not asking separately: a client is there but no payload has prompts,
// and a payload has prompts but there is no client. Staging succeeds both times; without an
// interface the prompts go unanswered and are no error.
TEST_F(TGProfileHandlerTest, PayloadsWithoutPromptsOrNoInterfaceAskNothing) {
    connect({});
    auto quiet = RecordingProfileHandler::make(profileOf({{}, {}}), journal_);
    EXPECT_TRUE(quiet->stageForInstallationWithInstaller(installer_, client_));
    const Array prompts{Value(profiles::promptDictionary({.key = "a"}))};
    auto prompting = RecordingProfileHandler::make(profileOf({{{"Prompts", Value(prompts)}}}), journal_);
    EXPECT_TRUE(prompting->stageForInstallationWithInstaller(installer_, nullptr));
    EXPECT_TRUE(received(profiles::kDidRequestUserInput).empty());
}

// The index counts from 0, so 1 reaches P2. Index 2 of two payloads returns false and leaves the
// error unset, so a caller can't take a missing error for success and must look at the result.
TEST_F(TGProfileHandlerTest, APreflightGoesToThePayloadOfItsIndexAndAnIndexOutOfRangeIsRefusedWithoutError) {
    auto handler = RecordingProfileHandler::make(profileOf({{}, {}}), journal_);
    std::optional<Error> error;
    EXPECT_TRUE(handler->preflightUserInputResponses({Value("x")}, 1, error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(handler->preflightUserInputResponses({}, 0, error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4006);
    // The 4006 of the call before would otherwise still be there and hide whether the next call
    // sets an error.
    error.reset();
    EXPECT_FALSE(handler->preflightUserInputResponses({Value("x")}, 2, error));
    EXPECT_FALSE(error);
    EXPECT_EQ(*journal_, (std::vector<std::string>{"preflight P2", "preflight P1"}));
}

// The payload is named by its UUID, not by its identifier "P2". Its handler is told to remove
// first, then both the profile's payload and the handler in its place carry the unknown mark. P1
// logs nothing.
TEST_F(TGProfileHandlerTest, APayloadTurnedUnknownIsRemovedAndReplacedByAPlainHandler) {
    auto handler = RecordingProfileHandler::make(profileOf({{}, {}}), journal_);
    handler->convertPayloadWithUUIDToUnknownPayload("P2-UUID");
    EXPECT_EQ(*journal_, (std::vector<std::string>{"remove P2"}));
    EXPECT_TRUE(handler->profile().payloads()[1].unknown);
    EXPECT_TRUE(handler->payloadHandlers()[1]->payload().unknown);
}

TEST_F(TGProfileHandlerTest, APayloadWithoutAHandlerOfItsOwnDoesNothingAndReportsItselfInstalled) {
    // Uses the real factory instead of the recording one. No handler is registered for the type
    // "com.example.recorded", so the payload gets the base class with its defaults.
    auto handler = TGProfileHandler::createHandler(profileOf({{}}));
    ASSERT_TRUE(handler);
    TGNewPayloadHandler& plain = *handler->payloadHandlers()[0];
    EXPECT_TRUE(plain.userInputFields().empty());
    EXPECT_TRUE(plain.stageForInstallationWithInstaller(installer_, nullptr));
    EXPECT_TRUE(plain.installWithInstaller(installer_, {}, nullptr));
    EXPECT_TRUE(plain.isInstalled());
    // The weak link to the owner must lead back to the very handler that made this one.
    EXPECT_EQ(plain.profileHandler(), handler);
    EXPECT_FALSE(TGNewPayloadHandler::hasHandlerForPayloadType("com.example.recorded"));
    EXPECT_TRUE(TGNewPayloadHandler::hasHandlerForPayloadType(profiles::kRestrictionsPayloadType));
}

// With the device locked to an app, 3002 means that an app-lock list leaves it out, 3003 that the
// blocked list names it, and 3004 that a feature it depends on is off. No locked app, or no list
// at all, gives no conflict.
TEST(TGNewRestrictionsPayloadHandlerTest, ARestrictionThatShutsOutTheLockedAppIsAConflict) {
    // List features keep their content under "values", unlike the single "value" of a boolean
    // feature such as the camera's below.
    const auto values = [](profiles::Category category, const char* feature, Array apps) {
        return Dictionary{{std::string(profiles::categoryKey(category)), Value(Dictionary{{feature, Value(Dictionary{{"values", Value(std::move(apps))}})}})}};
    };
    const Dictionary cameraOff{{std::string(profiles::kRestrictedBoolKey),
                                Value(Dictionary{{std::string(profiles::kFeatureCameraAllowed), Value(Dictionary{{"value", false}})}})}};
    struct Case {
        const char* name;
        Dictionary restrictions;
        std::optional<std::string> lockedTo;
        std::optional<std::int64_t> code;
    };
    const Case cases[] = {
        {"no single-app mode", values(profiles::Category::Intersection, "TGFeatureAppLockBundleIDs", {Value("com.example.other")}), std::nullopt, std::nullopt},
        {"app-lock list without the app", values(profiles::Category::Intersection, "TGFeatureAppLockBundleIDs", {Value("com.example.other")}), "com.tamsor.camera", 3002},
        {"app-lock list with the app", values(profiles::Category::Intersection, "TGFeatureAppLockBundleIDs", {Value("com.tamsor.camera")}), "com.tamsor.camera", std::nullopt},
        {"no app-lock list", {}, "com.tamsor.camera", std::nullopt},
        {"blocked", values(profiles::Category::Union, "TGFeatureBlacklistedAppBundleIDs", {Value("com.tamsor.camera")}), "com.tamsor.camera", 3003},
        {"feature that switches the app off", cameraOff, "com.tamsor.camera", 3004},
        {"the same feature for another app", cameraOff, "com.example.other", std::nullopt},
    };
    for (const Case& c : cases) {
        auto conflict = TGNewRestrictionsPayloadHandler::singleAppConflict(c.restrictions, c.lockedTo);
        // Comparing optionals catches a missing conflict and an unexpected one as well as a wrong
        // code.
        EXPECT_EQ(conflict ? std::optional(conflict->code()) : std::nullopt, c.code) << c.name;
        if (conflict) {
            EXPECT_EQ(conflict->domain(), profiles::kRestrictionsErrorDomain) << c.name;
        }
    }
}

}  // namespace
}  // namespace tavrind::testing
