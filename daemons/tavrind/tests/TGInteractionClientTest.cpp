// The interaction client against a user interface served in this process: what each asking
// call returns for each kind of answer, the preflight loop, the status notices, and the
// time-outs, reached by moving the device's uptime clock ahead.

#include "daemons/tavrind/tests/TGInteractionTestSupport.h"

namespace tavrind::testing {
namespace {

class TGInteractionClientTest : public InProcessInterfaceTest {};

TEST_F(TGInteractionClientTest, WarningsAndPasscodeReturnWhatTheReplyCarried) {
    struct Case {
        const char* name;
        Array warningsReply;
        bool warningsReturn, outAfter;
        Array passcodeReply;
        bool passcodeReturn;
        std::string passcodeAfter;
    };
    const Case cases[] = {
        // An error in the warnings reply leaves the out value as it was (true here).
        {"error", {Value(true), profiles::encodeOptionalError(someError(4004))}, false, true, {Value(false), Value("1234")}, false, "untouched"},
        {"continue", {Value(true), Value()}, true, true, {Value(true), Value("1234")}, true, "1234"},
        {"stop", {Value(false), Value()}, true, false, {Value(true), Value()}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect({{profiles::kDidRequestShowUserWarnings, replying(c.warningsReply)}, {profiles::kDidRequestCurrentPasscode, replying(c.passcodeReply)}});
        bool out = true;
        EXPECT_EQ(client_->showUserWarnings({Value("w1")}, out), c.warningsReturn);
        EXPECT_EQ(out, c.outAfter);
        EXPECT_EQ(received(profiles::kDidRequestShowUserWarnings), (std::vector<Array>{{Value(Array{Value("w1")})}}));
        std::string passcode = "untouched";
        EXPECT_EQ(client_->requestCurrentPasscode(&passcode), c.passcodeReturn);
        EXPECT_EQ(passcode, c.passcodeAfter);
        TearDown();
        arrived_.clear();
    }
}

TEST_F(TGInteractionClientTest, PreflightPassesGoBackUntilTheFinalAnswerWhichAloneIsReturned) {
    // The user interface answers the request and each preflight result with a preflight pass,
    // three in all, then with the final answer.
    int passes = 0;
    const auto pass = [&passes](Array, Answer answer) {
        if (++passes <= 3) {
            std::move(answer)(Value(Array{Value(Array{Value("typed " + std::to_string(passes))}), Value(true), Value(7), Value()}));
        } else {
            std::move(answer)(Value(Array{Value(Array{Value("final")}), Value(false), Value(0), Value()}));
        }
    };
    connect({{profiles::kDidRequestUserInput, pass}, {profiles::kDidFinishPreflight, pass}});
    struct Checker : TGInteractionClientDelegate {
        std::vector<std::pair<Array, std::uint32_t>> seen;
        bool interactionClient(TGInteractionClient&, const Array& responses, std::uint32_t index, std::optional<Error>& outError) override {
            seen.emplace_back(responses, index);
            // The second pass passes; the others are refused.
            if (seen.size() != 2) outError = someError(static_cast<std::int64_t>(4000 + seen.size()));
            return !outError;
        }
    } checker;
    Array responses;
    EXPECT_TRUE(client_->requestUserInput({Value(Array{})}, &checker, responses));
    EXPECT_EQ(responses, (Array{Value("final")}));
    ASSERT_EQ(checker.seen.size(), 3u);
    EXPECT_EQ(checker.seen[0].first, (Array{Value("typed 1")}));
    EXPECT_EQ(checker.seen[2].second, 7u);
    const auto results = received(profiles::kDidFinishPreflight);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(profiles::decodeOptionalError(results[0][0])->code(), 4001);
    EXPECT_TRUE(results[1][0].isNull());
    EXPECT_EQ(profiles::decodeOptionalError(results[2][0])->code(), 4003);
}

TEST_F(TGInteractionClientTest, ARequestThatEndsWhileItsCheckRunsReturnsOnlyAfterTheCheck) {
    // The interface's first answer is a preflight pass; the time-out ends the request while the
    // delegate is still checking it, and the delegate lives only as long as the request.
    std::shared_ptr<Answer> pending;
    connect({{profiles::kDidRequestUserInput, [&pending](Array, Answer answer) { pending = std::make_shared<Answer>(std::move(answer)); }},
             {profiles::kDidFinishPreflight, [](Array, Answer) {}}});
    struct Checker : TGInteractionClientDelegate {
        Future<bool> entered;
        Future<bool> release;
        std::shared_ptr<std::atomic<bool>> requestReturned;
        bool returnedDuringCheck = false;
        bool interactionClient(TGInteractionClient&, const Array&, std::uint32_t, std::optional<Error>&) override {
            entered.set(true);
            (void)release.get();
            returnedDuringCheck = requestReturned->load();
            return true;
        }
    };
    auto checker = std::make_shared<Checker>();
    checker->requestReturned = std::make_shared<std::atomic<bool>>(false);
    auto client = client_;
    auto result = onWorker<bool>([client, checker] {
        Array out;
        const bool returned = client->requestUserInput({Value(Array{})}, checker.get(), out);
        checker->requestReturned->store(true);
        return returned && out.empty();
    });
    ASSERT_TRUE(arrivals_.get());
    (void)received(profiles::kDidRequestUserInput);
    ASSERT_TRUE(pending);
    std::move(*pending)(Value(Array{Value(Array{Value("typed")}), Value(true), Value(0), Value()}));
    ASSERT_TRUE(checker->entered.get());
    advanceUptime(TGInteractionClient::kUserInputTimeout);
    checker->release.set(true);
    auto returned = result.get();
    ASSERT_TRUE(returned);
    EXPECT_TRUE(*returned);
    EXPECT_FALSE(checker->returnedDuringCheck);
}

TEST_F(TGInteractionClientTest, AStatusWithoutTextShowsTheDefaultAndOnlyThenDoesANewDefaultShowAtOnce) {
    connect({{profiles::kDidUpdateStatus, replying({Value()})}, {profiles::kDidFinishInstallation, replying({Value()})}});
    client_->setDefaultStatus("Installing");  // nothing explicit shows: sent at once
    client_->didUpdateStatus(std::nullopt);    // the default again
    client_->setDefaultStatus("Preparing");
    client_->didUpdateStatus("Step 2");
    client_->setDefaultStatus("Later");  // only stored: an explicit status shows
    client_->didUpdateStatus(std::nullopt);
    // The installation-finished notice follows everything sent before on the connection.
    EXPECT_TRUE(client_->didFinishInstallationWithIdentifier("com.example.p", std::nullopt));
    std::vector<Array> expected;
    for (const char* shown : {"Installing", "Installing", "Preparing", "Step 2", "Later"}) expected.push_back({Value(shown)});
    EXPECT_EQ(received(profiles::kDidUpdateStatus), expected);
    EXPECT_EQ(received(profiles::kDidFinishInstallation), (std::vector<Array>{{Value("com.example.p"), Value()}}));
}

TEST_F(TGInteractionClientTest, AnInterfaceThatNeverAnswersLetsEachCallGoAtItsTimeOut) {
    struct Case {
        std::string_view selector;
        platform::Duration timeout;
        std::function<std::string(TGInteractionClient&)> call;
        std::string expected;
    };
    const Case cases[] = {
        {profiles::kDidRequestUserInput, TGInteractionClient::kUserInputTimeout,
         [](TGInteractionClient& c) {
             Array out{Value("stale")};
             const bool returned = c.requestUserInput({Value(Array{})}, nullptr, out);
             return std::to_string(returned) + " " + std::to_string(out.size());
         },
         "1 0"},
        {profiles::kDidRequestShowUserWarnings, TGInteractionClient::kWarningsTimeout,
         [](TGInteractionClient& c) {
             bool out = true;
             const bool returned = c.showUserWarnings({}, out);
             return std::to_string(returned) + " " + std::to_string(out);
         },
         "1 0"},
        {profiles::kDidRequestCurrentPasscode, TGInteractionClient::kPasscodeTimeout,
         [](TGInteractionClient& c) {
             std::string passcode = "none";
             const bool returned = c.requestCurrentPasscode(&passcode);
             return std::to_string(returned) + " " + passcode;
         },
         "0 none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selector));
        std::vector<std::shared_ptr<Answer>> unanswered;
        connect({{c.selector, [&unanswered](Array, Answer answer) { unanswered.push_back(std::make_shared<Answer>(std::move(answer))); }},
                 {profiles::kDidUpdateStatus, replying({Value()})}});
        auto client = client_;
        auto result = onWorker<std::string>([client, call = c.call] { return call(*client); });
        ASSERT_TRUE(arrivals_.get());
        advanceUptime(c.timeout - std::chrono::seconds(30));
        // A round trip on the connection, then the call must still be waiting.
        client_->didUpdateStatus("still waiting");
        (void)received(profiles::kDidUpdateStatus);
        EXPECT_FALSE(result.ready());
        advanceUptime(std::chrono::seconds(30));
        auto returned = result.get();
        ASSERT_TRUE(returned);
        EXPECT_EQ(*returned, c.expected);
        TearDown();
        arrived_.clear();
        arrivals_ = {};
    }
    // The installation-finished notice waits 10 ms of real time at most.
    std::vector<std::shared_ptr<Answer>> unanswered;
    connect({{profiles::kDidFinishInstallation, [&unanswered](Array, Answer answer) { unanswered.push_back(std::make_shared<Answer>(std::move(answer))); }}});
    auto client = client_;
    EXPECT_TRUE(onWorker<bool>([client] { return client->didFinishInstallationWithIdentifier(std::nullopt, someError(4001)); }).get());
}

TEST_F(TGInteractionClientTest, ALostConnectionEndsEveryWaitWithoutAnError) {
    const auto hangUp = [this](Array, Answer) { platform::Queue::global().async([this] { ui_->invalidate(); }); };
    connect({{profiles::kDidRequestUserInput, hangUp}});
    Array responses{Value("stale")};
    EXPECT_TRUE(client_->requestUserInput({}, nullptr, responses));
    EXPECT_TRUE(responses.empty());
    bool proceed = true;
    EXPECT_TRUE(client_->showUserWarnings({}, proceed));
    EXPECT_FALSE(proceed);
    EXPECT_FALSE(client_->requestCurrentPasscode(nullptr));
    EXPECT_TRUE(client_->didFinishInstallationWithIdentifier(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tavrind::testing
