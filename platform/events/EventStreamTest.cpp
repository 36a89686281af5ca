/*
 * Exercises the event streams end to end: the launcher's modules run in the test process, while
 * publishers and jobs are child processes driven by text lines. A typical test loads a job with
 * its subscriptions, activates a publisher, cuts the token out of the "added" line and uses it in
 * later commands. The number that ends an answer such as "fired 0" is the error number, 0 for
 * success. Calls into the broker itself go through queue_, where it lives.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "common/core/Errno.h"

#include "platform/events/EventsTestSupport.h"
#include "platform/events/LaunchEvents.h"
#include "platform/notify/Notify.h"

namespace platform::events {
namespace {

using testing::LineProcess;

constexpr const char* kStream = "com.example.stream";

// Builds the nesting that loadJob() passes to the broker, stream over name over descriptor. With
// kStream, "first" and descriptor(1) the result is {"com.example.stream": {"first": {"Mark": 1}}}.
common::Value subscriptions(std::string_view stream, std::string_view name, common::Value descriptor) {
    return common::Value(common::Dictionary{
        {std::string(stream), common::Value(common::Dictionary{{std::string(name), std::move(descriptor)}})}});
}

common::Value descriptor(std::int64_t mark) { return common::Value(common::Dictionary{{"Mark", mark}}); }

class EventStreamTest : public testing::LauncherModulesTest {};

// Covers both ways a subscription can reach a publisher: job.a is loaded before activation and
// belongs to the initial load, job.b comes afterwards and is announced on its own.
TEST_F(EventStreamTest, PublisherHearsSubscriptionsAddedBeforeAndAfterActivationAndRemoved) {
    loadJob("job.a", {"job", kStream}, subscriptions(kStream, "first", descriptor(1)));
    auto publisher = startPublisher(kStream, /*initial=*/true);
    ASSERT_TRUE(publisher);
    publisher->send("activate");
    auto added = publisher->expect("added ");
    ASSERT_TRUE(added);
    EXPECT_NE(added->find("Mark"), std::string::npos) << *added;
    // "added " is six characters long, so the token runs from index 6 to the next space. In "added
    // 12 {...}" that space is at 8, the length is 8 - 6 = 2, and the token is "12".
    std::string token = added->substr(6, added->find(' ', 6) - 6);
    // Read as the very next line: the notice has to follow the add of the one subscription that
    // existed at activation.
    EXPECT_EQ(publisher->readLine(), "initial-load");

    loadJob("job.b", {"job", kStream}, subscriptions(kStream, "second", descriptor(2)));
    EXPECT_TRUE(publisher->expect("added "));
    // The broker belongs to the launcher queue, so the unload has to run there; sync() also makes
    // sure it is finished before the next line is read.
    queue_.sync([&] { events_->jobUnloaded("job.a"); });
    EXPECT_EQ(publisher->readLine(), "removed " + token);

    publisher->send("name " + token);  // gone with its job
    EXPECT_EQ(publisher->readLine(), "name-error 2");
}

TEST_F(EventStreamTest, InitialLoadNoticeOnlyWhenAskedFor) {
    loadJob("job.a", {"job", kStream}, subscriptions(kStream, "first", descriptor(1)));
    auto publisher = startPublisher(kStream, /*initial=*/false);
    ASSERT_TRUE(publisher);
    publisher->send("activate");
    auto added = publisher->expect("added ");
    ASSERT_TRUE(added);
    std::string token = added->substr(6, added->find(' ', 6) - 6);
    // The name query makes the publisher print a line in any case. Had a notice been sent, it
    // would be read here in place of the name, so the test needs no timeout to show its absence.
    publisher->send("name " + token);
    EXPECT_EQ(publisher->readLine(), "name first");  // nothing came between
}

TEST_F(EventStreamTest, RefusedPublishersHearAnErrorNumber) {
    struct Case {
        const char* what;
        std::string stream;
        bool entitled;
        const char* error;
    };
    auto first = startPublisher(kStream, false);
    ASSERT_TRUE(first);
    first->send("activate");
    // A successful activation prints nothing, so a query for token 0, which names no subscription,
    // serves as a round trip. Its answer shows that the first publisher already holds the stream,
    // which the "already published" case depends on.
    first->send("name 0");
    ASSERT_EQ(first->readLine(), "name-error 2");  // active by now
    // Each case has one reason to be refused. The unentitled publisher asks for a stream nobody
    // else publishes, so error 1 cannot come from a clash, and the two entitled ones fail only
    // because their stream is taken.
    const Case cases[] = {
        {"no event-monitor entitlement", "com.example.other", false, "error 1"},
        {"stream already published", kStream, true, "error 17"},
        {"stream served by the launcher", std::string(kNotificationMatchingStream), true, "error 17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto publisher = startPublisher(c.stream, false, c.entitled);
        ASSERT_TRUE(publisher);
        publisher->send("activate");
        EXPECT_EQ(publisher->readLine(), c.error);
    }
}

TEST_F(EventStreamTest, AFiredEventStartsTheJobAndWaitsForItsHandler) {
    loadJob("job.a", {"job", kStream}, subscriptions(kStream, "first", descriptor(1)));
    auto publisher = startPublisher(kStream, false);
    ASSERT_TRUE(publisher);
    publisher->send("activate");
    auto added = publisher->expect("added ");
    ASSERT_TRUE(added);
    std::string token = added->substr(6, added->find(' ', 6) - 6);
    // Neither the subscription nor the publisher's activation starts the job; only a fired event
    // does.
    EXPECT_FALSE(host_.isRunning("job.a"));

    publisher->send("fire-noboost " + token);
    // The launcher accepts the event although the job has yet to be started and has no handler.
    EXPECT_EQ(publisher->readLine(), "fired 0");
    LineProcess* job = host_.waitForProcess("job.a");
    ASSERT_NE(job, nullptr);
    auto event = job->expect("event ");
    ASSERT_TRUE(event);
    EXPECT_NE(event->find("\"EventName\": \"first\""), std::string::npos) << *event;
    EXPECT_NE(event->find("fire-noboost"), std::string::npos) << *event;

    // Running now, the job gets the next event directly, and the publisher its reply.
    publisher->send("fire-reply " + token);
    EXPECT_EQ(publisher->readLine(), "fired 0");
    EXPECT_TRUE(job->expect("event "));
    auto reply = publisher->expect("reply");
    ASSERT_TRUE(reply);
    // The reply carries the pid of the process that handled the event, which ties it to the job
    // started by the first fire.
    EXPECT_NE(reply->find("\"HandledBy\": " + std::to_string(job->pid())), std::string::npos) << *reply;
    // The host counts every start request, even one for a running job, so 1 also shows that the
    // second event did not ask for another start.
    EXPECT_EQ(host_.starts("job.a"), 1);

    publisher->send("fire 999");
    EXPECT_EQ(publisher->readLine(), "fired 2");
}

TEST_F(EventStreamTest, AnEventHeldForAJobThatIsUnloadedStillAnswersThePublisher) {
    // The job never sets a handler for the stream, so the event waits for it.
    loadJob("job.a", {"job", "com.example.elsewhere"}, subscriptions(kStream, "first", descriptor(1)));
    auto publisher = startPublisher(kStream, false);
    ASSERT_TRUE(publisher);
    publisher->send("activate");
    auto added = publisher->expect("added ");
    ASSERT_TRUE(added);
    std::string token = added->substr(6, added->find(' ', 6) - 6);
    publisher->send("fire-reply " + token);
    EXPECT_EQ(publisher->readLine(), "fired 0");
    LineProcess* job = host_.waitForProcess("job.a");
    ASSERT_NE(job, nullptr);
    // Once the job reports ready it is up, yet the event stays held because its handler is for
    // another stream. The unload below therefore meets an event that was never delivered.
    ASSERT_TRUE(job->expect("ready"));
    queue_.sync([&] { events_->jobUnloaded("job.a"); });
    EXPECT_EQ(publisher->readLine(), "removed " + token);
    // Losing the job settles the pending reply as an error, after the removal has been announced.
    // The expected number goes through deviceErrno() because the protocol carries the device's
    // numbers, which need not be the host's.
    EXPECT_EQ(publisher->readLine(), "reply-error " + std::to_string(common::deviceErrno(ECONNRESET)));
}

TEST_F(EventStreamTest, KeepAliveOfAnySubscriptionKeepsItsJobRunning) {
    common::Value events = subscriptions(kStream, "first", descriptor(1));
    events.find(kStream)->set("second", descriptor(2));
    loadJob("job.a", {"job", kStream}, events);
    auto publisher = startPublisher(kStream, false);
    ASSERT_TRUE(publisher);
    publisher->send("activate");
    auto first = publisher->expect("added ");
    auto second = publisher->expect("added ");
    ASSERT_TRUE(first && second);
    // Which subscription is announced first does not matter; the test needs only two different
    // tokens of the same job.
    std::string a = first->substr(6, first->find(' ', 6) - 6), b = second->substr(6, second->find(' ', 6) - 6);

    publisher->send("keepalive " + a + " 1");
    EXPECT_EQ(publisher->readLine(), "keepalive 0");
    EXPECT_EQ(host_.waitForKeepAlive("job.a", true), true);
    // Nothing was fired here: the host starts a job when its keep-alive is turned on.
    EXPECT_NE(host_.waitForProcess("job.a"), nullptr);
    // The second hold is taken before the first is released, so the job has at least one
    // throughout.
    publisher->send("keepalive " + b + " 1");
    publisher->send("keepalive " + a + " 0");
    EXPECT_EQ(publisher->readLine(), "keepalive 0");
    EXPECT_EQ(publisher->readLine(), "keepalive 0");
    // Both requests are answered by now, so a wrongly cleared keep-alive would show as false after
    // the wait runs out. A correct one returns at once.
    EXPECT_EQ(host_.waitForKeepAlive("job.a", true), true);  // b still holds it
    publisher->send("keepalive " + b + " 0");
    EXPECT_EQ(publisher->readLine(), "keepalive 0");
    EXPECT_EQ(host_.waitForKeepAlive("job.a", false), false);
    publisher->send("keepalive 999 1");
    EXPECT_EQ(publisher->readLine(), "keepalive 2");
}

TEST_F(EventStreamTest, APostedNotificationStartsAMatchingJob) {
    common::Value watch{common::Dictionary{{std::string(kNotificationKey), "com.example.note"}}};
    common::Value events = subscriptions(kNotificationMatchingStream, "watch", watch);
    // A subscription naming no notification is kept but never fires.
    events.find(kNotificationMatchingStream)->set("broken", descriptor(1));
    loadJob("job.n", {"job", std::string(kNotificationMatchingStream)}, events);
    ASSERT_TRUE(notify::post("com.example.other"));
    EXPECT_FALSE(host_.isRunning("job.n"));
    ASSERT_TRUE(notify::post("com.example.note"));
    LineProcess* job = host_.waitForProcess("job.n");
    ASSERT_NE(job, nullptr);
    auto event = job->expect("event ");
    ASSERT_TRUE(event);
    // The payload names the notification that matched, so this also shows that the first event the
    // job printed did not come from the "com.example.other" post.
    EXPECT_NE(event->find("\"Notification\": \"com.example.note\""), std::string::npos) << *event;
    EXPECT_NE(event->find("\"EventName\": \"watch\""), std::string::npos) << *event;
}

}  // namespace
}  // namespace platform::events
