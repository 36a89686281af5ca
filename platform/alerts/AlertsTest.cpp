// wrist-alertd through its real socket: this process requests, the wrist-alert tool (another
// process) lists and answers, as the wearer would.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/alerts/AlertRequest.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/alerts/AlertsProtocol.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/ipc/ServiceDirectory.h"

// The daemon gets a copy of this environment with the socket variable added; the peer requester
// gets it as it stands.
extern char** environ;

namespace platform::alerts {
namespace {

using Outcome = common::Result<AlertResponse>;

// Gives each test its own daemon process, logging to a file under root_. Tests show alerts through
// showAlert(), answer them through the tool or answerAlert(), and wait on the outcome. Completions
// run on queue_, away from the test's thread, which show() blocks while it waits for the daemon.
class AlertsTest : public ipc::testing::DeviceRootFixture {
protected:
    // The socket is bound before the daemon starts and handed over, as the launcher does, so
    // requests made at once queue instead of failing.
    void SetUp() override {
        DeviceRootFixture::SetUp();
        auto socket = ipc::bindServiceSocket(protocol::kServiceName);
        ASSERT_TRUE(socket) << socket.error().description();
        daemonLog_ = root_ / "wrist-alertd.log";
        ::setenv("WRIST_LOG_LEVEL", "debug", 1);
        ::setenv("WRIST_LOG_PRIVATE_DATA", "1", 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 10 has to agree with the "=10" in `listen` below, which tells the daemon
        // where to find its socket.
        posix_spawn_file_actions_adddup2(&actions, socket->get(), 10);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, daemonLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string listen = std::string(ipc::kListenFdsVariable) + "=" + std::string(protocol::kServiceName) + "=10";
        // Filled after the setenv calls above, so the daemon inherits the debug level and the
        // private-data setting that the log test depends on.
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        // The array holds pointers into `listen`, not copies, so the string must stay alive and
        // unchanged until posix_spawn returns. The null entry ends the list.
        envp.push_back(listen.data());
        envp.push_back(nullptr);
        std::string program = WRIST_ALERTD;
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        children_.push_back(pid);
    }

    // The handle and the place its completion writes to. The future is shared with the completion,
    // which may run after the test has let go of its own copy.
    struct Shown {
        AlertRequest request;
        std::shared_ptr<ipc::testing::Future<Outcome>> outcome;
    };
    Shown showAlert(const Alert& alert) {
        auto outcome = std::make_shared<ipc::testing::Future<Outcome>>();
        auto request = show(alert, queue_, [outcome](Outcome result) { outcome->set(std::move(result)); });
        EXPECT_TRUE(request) << request.error().description();
        return Shown{*request, outcome};
    }

    // Runs the tool; its output (standard and error), and its exit status in `status`.
    // `prefix` runs it as another user.
    std::string runTool(const std::string& arguments, int& status, const std::string& input = {},
                        const std::string& prefix = {}) {
        // A popen pipe goes one way only, and here it feeds the tool's input, so the output goes
        // through a file. The arguments pass through a shell, which is why a text with a space is
        // quoted in them.
        std::string output = root_.string() + "/tool.out";
        std::string command = prefix + WRIST_ALERT_TOOL + " " + arguments + " >" + output + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "w");
        if (!input.empty()) std::fputs(input.c_str(), pipe);
        // pclose also closes the tool's input and waits for it to exit, so the output file is
        // complete before it is read.
        status = WEXITSTATUS(::pclose(pipe));
        std::ifstream in(output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Starts the peer requester showing an alert; its pid, and the alert's id in `id`.
    pid_t startRequester(std::uint64_t& id) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string program = ALERTS_TEST_PEER;
        char show[] = "show";
        char header[] = "From another process";
        char* argv[] = {program.data(), show, header, nullptr};
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        children_.push_back(pid);
        ::close(out[1]);
        // The parent's write end is closed by now; otherwise a peer that died without printing
        // would leave this read waiting for ever instead of meeting end of file.
        FILE* in = ::fdopen(out[0], "r");
        // Matches %llu exactly, which std::uint64_t need not do on every platform.
        unsigned long long shown = 0;
        // Blocks until the peer prints its id. The daemon gives out an id only for an alert it
        // holds, so the alert can be listed as soon as this returns.
        EXPECT_EQ(std::fscanf(in, "%llu", &shown), 1);
        std::fclose(in);
        id = shown;
        return pid;
    }

    std::string daemonLog() const {
        std::ifstream in(daemonLog_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path daemonLog_;
    Queue queue_ = Queue::serial("alerts-test");
};

// Has default and alternate buttons but no other button, text field or time-out. Tests rely on
// those gaps: they add what they need, or check that an answer using a missing part is refused.
Alert trustPrompt() {
    Alert alert;
    alert.header = "Trust the attached host?";
    alert.message = "The host asks to pair with this device";
    alert.defaultButton = "Don't Trust";
    alert.alternateButton = "Trust";
    return alert;
}

TEST_F(AlertsTest, AlertIsListedAndAnsweredThroughTheTool) {
    struct Case {
        const char* what;
        std::optional<AlertTextField> field;
        std::string answer;  // tool arguments after the id
        std::string input;   // standard input of the tool
        AlertButton button;
        std::string text;
    };
    // Covers the three buttons, with no field, a plain field and a secure one. In the last case
    // "-" makes the tool take the text from standard input, and the newline that ends "123456\n"
    // must not be part of the answer.
    const Case cases[] = {
        {"default button", std::nullopt, "default", "", AlertButton::Default, ""},
        {"alternate with plain text", AlertTextField{"Name", false}, "alternate 'my watch'", "", AlertButton::Alternate,
         "my watch"},
        {"other with secure text from input", AlertTextField{"Passcode", true}, "other -", "123456\n", AlertButton::Other,
         "123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Alert alert = trustPrompt();
        // Added so that the case answering with "other" has a button to press.
        alert.otherButton = "Details";
        alert.textField = c.field;
        Shown shown = showAlert(alert);

        int status = -1;
        std::string listed = runTool("list", status);
        ASSERT_EQ(status, 0);
        // The previous case's alert is gone by now, so this one must open the listing: its id, a
        // tab, then this process's pid as the requester.
        EXPECT_THAT(listed, ::testing::StartsWith(std::to_string(shown.request.id()) + "\tpid " + std::to_string(::getpid())));
        EXPECT_THAT(listed, ::testing::HasSubstr("\"Trust the attached host?\""));
        EXPECT_THAT(listed, ::testing::HasSubstr("alternate \"Trust\""));

        runTool("answer " + std::to_string(shown.request.id()) + " " + c.answer, status, c.input);
        ASSERT_EQ(status, 0);
        // Waits for the completion, which arrives through the requester's own connection and not
        // through the tool.
        Outcome outcome = shown.outcome->take();
        ASSERT_TRUE(outcome) << outcome.error().description();
        EXPECT_EQ(outcome->button, c.button);
        EXPECT_EQ(outcome->text, c.text);
        // An empty listing shows that answering took the alert down, and lets the next case start
        // with none waiting.
        EXPECT_EQ(runTool("list", status), "");
    }
}

TEST_F(AlertsTest, SecureTextNeverReachesTheLog) {
    Alert alert = trustPrompt();
    alert.textField = AlertTextField{"Passcode", true};
    Shown shown = showAlert(alert);
    ASSERT_TRUE(answerAlert(shown.request.id(), AlertButton::Alternate, "s3cr3t-passcode"));
    Outcome outcome = shown.outcome->take();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, "s3cr3t-passcode");
    // The daemon logs with private data shown, and did log the answer.
    const std::string log = daemonLog();
    // Keeps the next check honest: an empty or unreadable log would hold no passcode either.
    EXPECT_THAT(log, ::testing::HasSubstr("answered with the alternate button"));
    // Looks for the first part of the text only, so a shortened passcode in the log fails the test
    // too.
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("s3cr3t")));
}

TEST_F(AlertsTest, TimeOutAnswersWithTimeoutAndTakesTheAlertDown) {
    Alert alert = trustPrompt();
    // Long enough for show() to return its id, short enough not to slow the test; take() does the
    // waiting.
    alert.timeout = std::chrono::milliseconds(20);
    Shown shown = showAlert(alert);
    Outcome outcome = shown.outcome->take();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(common::PlatformError::Timeout)) << outcome.error().description();
    // No polling is needed: the daemon sends the time-out event and removes the alert in one step
    // on its queue, so a list request made after the event finds it gone.
    auto pending = listPendingAlerts();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->empty());
    // An id that has timed out is treated like one that never existed.
    auto late = answerAlert(shown.request.id(), AlertButton::Default);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(common::PlatformError::NotFound));
}

TEST_F(AlertsTest, AnUpdateShowsNewContentsUnderTheSameIdAndCountsItsTimeOutAfresh) {
    Shown shown = showAlert(trustPrompt());
    Alert changed = trustPrompt();
    changed.header = "Trust the host now?";
    shown.request.update(changed);
    std::optional<PendingAlert> listed;
    // update() gets no reply and the listing uses another connection, so the first listings may
    // still show the old header. Asks again every 5 ms, for 10 seconds at most.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !listed && std::chrono::steady_clock::now() < deadline;) {
        auto pending = listPendingAlerts();
        ASSERT_TRUE(pending);
        if (pending->size() == 1 && pending->front().alert.header == changed.header) listed = pending->front();
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->id, shown.request.id());
    // Changing the contents must not count as an answer.
    EXPECT_FALSE(shown.outcome->ready());

    // The first contents had no time-out; the new ones do.
    changed.timeout = std::chrono::milliseconds(20);
    // Only this update brings a time-out, so a Timeout outcome proves that update() starts the
    // clock and not just show().
    shown.request.update(changed);
    Outcome outcome = shown.outcome->take();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(common::PlatformError::Timeout)) << outcome.error().description();
}

TEST_F(AlertsTest, CancellationRemovesTheAlertAndAnswersCancelled) {
    // Two alerts from the same process, each on its own connection, so cancelling one must leave
    // the other alone.
    Shown kept = showAlert(trustPrompt());
    Shown cancelled = showAlert(trustPrompt());
    cancelled.request.cancel();
    Outcome outcome = cancelled.outcome->take();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(common::PlatformError::Cancelled)) << outcome.error().description();
    // Cancelled is delivered only after the daemon's reply, which follows the removal, so one
    // listing is enough.
    auto pending = listPendingAlerts();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front().id, kept.request.id());
    EXPECT_FALSE(kept.outcome->ready());
}

TEST_F(AlertsTest, AnswersTheAlertCannotTakeAreRefusedAndLeaveItUp) {
    Alert alert = trustPrompt();  // default and alternate buttons, no text field
    Shown shown = showAlert(alert);
    struct Case {
        const char* what;
        std::uint64_t id;
        AlertButton button;
        std::string text;
        common::PlatformError error;
    };
    // Each case has a single fault. Only one alert was shown, so its id plus one is not in use;
    // the last case presses a valid button, which leaves the text as the only reason to refuse.
    const Case cases[] = {
        {"no such alert", shown.request.id() + 1, AlertButton::Default, "", common::PlatformError::NotFound},
        {"button the alert lacks", shown.request.id(), AlertButton::Other, "", common::PlatformError::Malformed},
        {"text without a field", shown.request.id(), AlertButton::Default, "x", common::PlatformError::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto answered = answerAlert(c.id, c.button, c.text);
        ASSERT_FALSE(answered);
        EXPECT_TRUE(answered.error().is(c.error)) << answered.error().description();
    }
    // After three refusals the alert must still wait, with nothing delivered to its requester.
    auto pending = listPendingAlerts();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->size(), 1u);
    EXPECT_FALSE(shown.outcome->ready());
}

TEST_F(AlertsTest, AlertsOfAnEndedRequesterAreTakenDown) {
    // Belongs to this process and must survive the other requester's end.
    Shown own = showAlert(trustPrompt());
    std::uint64_t id = 0;
    const pid_t requester = startRequester(id);
    auto pending = listPendingAlerts();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 2u);
    // The listing is oldest first, so the peer's later alert is at the back.
    EXPECT_EQ(pending->back().id, id);
    EXPECT_EQ(pending->back().requester, requester);
    EXPECT_EQ(pending->back().alert.header, "From another process");

    kill(requester);
    // The daemon learns of the closed socket on its own time: wait for it, boundedly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Lists at least once, then until one alert is left or the deadline passes. If two still wait
    // by then, the size check after the loop fails.
    do {
        pending = listPendingAlerts();
        ASSERT_TRUE(pending);
        if (pending->size() == 1) break;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front().id, own.request.id());
}

TEST_F(AlertsTest, OnlyRootOrTheEntitledMayListAndAnswer) {
    Shown shown = showAlert(trustPrompt());
    // Amounts to mode 0755, so that user 501 can pass through the directory. The owner keeps write
    // access.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    const std::string commands[] = {"list", "answer " + std::to_string(shown.request.id()) + " alternate"};
    for (const std::string& arguments : commands) {
        SCOPED_TRACE(arguments);
        int status = -1;
        // The shell opens the output file before setpriv changes the user, so the file is still
        // written with this process's rights. Changing the user takes privileges that the test
        // itself must have.
        std::string errors = runTool(arguments, status, {}, "setpriv --reuid=501 --regid=501 --clear-groups ");
        EXPECT_EQ(status, 1);
        // Both commands must fail with the daemon's own words, which shows that listing is guarded
        // as well as answering.
        EXPECT_THAT(errors, ::testing::HasSubstr("answering alerts needs root"));
    }
    EXPECT_FALSE(shown.outcome->ready());
}

TEST_F(AlertsTest, MalformedAlertIsRefusedAtShow) {
    Alert alert = trustPrompt();
    // Outside the declared levels 0 to 3. The cast is well defined because the enum has a fixed
    // underlying type, so the value 9 travels to the daemon as it is.
    alert.level = static_cast<AlertLevel>(9);
    auto outcome = std::make_shared<ipc::testing::Future<Outcome>>();
    auto request = show(alert, queue_, [outcome](Outcome result) { outcome->set(std::move(result)); });
    ASSERT_FALSE(request);
    EXPECT_TRUE(request.error().is(common::PlatformError::Malformed));
    // The same failure must come twice: as the result of show() and through the completion.
    Outcome delivered = outcome->take();
    ASSERT_FALSE(delivered);
    EXPECT_TRUE(delivered.error().is(common::PlatformError::Malformed));
}

}  // namespace
}  // namespace platform::alerts
