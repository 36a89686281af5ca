/*
 * Exercises proxy calls end to end, with client and server in one process joined by an anonymous
 * listener. SetUp builds a calculator object, exports it on the connection the listener accepts,
 * and gives the client a delegate object so that calls can also flow back. The tests cover
 * checking against the interface, synchronous and one-way calls, a server that calls its client,
 * and a connection lost in mid-call. Handlers run on queues while the test thread waits, so
 * results cross over through Future members and shared counters.
 */
#include "platform/ipc/ProxyConnection.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ipc/IpcTestSupport.h"
#include "platform/ipc/Listener.h"

namespace platform::ipc {
namespace {

using common::Array;
using common::Error;
using common::PlatformError;
using common::Value;
using testing::Future;

// Declares one method per behaviour under test: integer arguments, an optional archive limited to
// Widget, a one-way call, and two whose handlers do not answer before they return.
const ProxyInterface& calculatorInterface() {
    static const ProxyInterface interface(
        "Calculator", {
                          {"add:to:", {{ArgumentKind::Integer}, {ArgumentKind::Integer}}},
                          {"store:", {{ArgumentKind::Archived, {"Widget"}, Presence::Optional}}},
                          {"note:", {{ArgumentKind::String}}, CallStyle::OneWay},
                          {"hang", {}},
                          {"askClient", {}},
                      });
    return interface;
}

const ProxyInterface& delegateInterface() {
    static const ProxyInterface interface("CalculatorDelegate", {{"ping", {}}});
    return interface;
}

// Builds the smallest archive the interface check can judge. The first entry is a bare string
// without a class name, which the check skips; the second names the class that is compared with
// the allowed ones.
Value archiveOf(const char* className) {
    Value archive;
    archive.set("$objects", Array{Value("$null"), Value(common::Dictionary{{"$classname", Value(className)}})});
    return archive;
}

// A calculator served in this process through a real anonymous listener.
class ProxyConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto listener = Listener::anonymous();
        ASSERT_TRUE(listener);
        listener_ = *listener;
        auto object = std::make_shared<ExportedObject>(calculatorInterface());
        object->on("add:to:", [](const ProxyCall& call, Array args, common::Completion<Value> reply) {
            // The connection of the call is at hand for checks on the caller.
            EXPECT_EQ(call.peer.pid(), ::getpid());
            EXPECT_TRUE(call.connection);
            std::move(reply)(Value(*args[0].asInt64() + *args[1].asInt64()));
        });
        object->on("store:", [](const ProxyCall&, Array, common::Completion<Value> reply) { std::move(reply)(Value(true)); });
        object->on("note:", [this](const ProxyCall&, Array args, common::Completion<Value>) { notes_.set(*args[0].string()); });
        object->on("hang", [this](const ProxyCall& call, Array, common::Completion<Value> reply) {
            // Keeping the completion holds the reply open, so the client's error comes from the
            // cancelled connection and not from a dropped reply.
            hung_ = std::move(reply);
            call.connection.cancel();  // the server goes away mid-call
        });
        object->on("askClient", [this](const ProxyCall&, Array, common::Completion<Value> reply) {
            // The answer is passed on when the client's pong arrives. Until then this handler has
            // returned and left queue_ free to receive it.
            server_->remoteProxy().call(
                "ping", {}, [reply = std::make_shared<common::Completion<Value>>(std::move(reply))](Value v) mutable {
                    std::move(*reply)(std::move(v));
                },
                [](Error) {});
        });
        listener_.setConnectionHandler(queue_, [this, object](Connection peer) {
            peer.setTargetQueue(queue_);
            // The object and interface are set before activate(), because a call served earlier
            // would find no exported object and be refused.
            server_.emplace(peer);
            server_->setExportedObject(object);
            server_->setRemoteInterface(delegateInterface());
            server_->activate();
        });
        listener_.activate();

        client_.emplace(Connection::toEndpoint(*listener_.endpoint()));
        client_->setRemoteInterface(calculatorInterface());
        auto delegate = std::make_shared<ExportedObject>(delegateInterface());
        delegate->on("ping", [](const ProxyCall&, Array, common::Completion<Value> reply) { std::move(reply)(Value("pong")); });
        client_->setExportedObject(delegate);
        client_->setInvalidationHandler([this] { invalidated_.set(true); });
        client_->activate();
    }

    void TearDown() override {
        client_->invalidate();
        // The invalidation handler, which refers to the fixture, has run once this returns.
        client_->connection().queue().sync([] {});
        listener_.cancel();
    }

    // One asynchronous call: the reply's value or the error handler's error.
    common::Result<Value> call(std::string selector, Array args) {
        // The callbacks capture this by reference, which relies on take() waiting for a report
        // before the frame can end. The counter is shared instead, so a callback that outlives the
        // frame still holds a valid one.
        Future<common::Result<Value>> outcome;
        auto calls = std::make_shared<std::atomic<int>>(0);
        client_->remoteProxy().call(
            std::move(selector), std::move(args),
            [&, calls](Value v) {
                ++*calls;
                outcome.set(std::move(v));
            },
            [&, calls](Error e) {
                ++*calls;
                outcome.set(common::fail(std::move(e)));
            });
        auto result = outcome.take();
        // A second report would be a fault; give it the chance to show by a round trip.
        (void)client_->remoteProxy().callSync("add:to:", {Value(0), Value(0)});
        EXPECT_EQ(calls->load(), 1);
        return result;
    }

    // The listener's connection handler and the server end both use this serial queue, so
    // accepting the peer and serving its calls do not overlap.
    Queue queue_ = Queue::serial("test.calculator");
    Listener listener_;
    std::optional<ProxyConnection> server_;
    std::optional<ProxyConnection> client_;
    Future<std::string> notes_;
    Future<bool> invalidated_;
    common::Completion<Value> hung_;
};

// Runs a table of calls through the real connection. For "add:to:" with 2 and the string "3", the
// count of two matches and argument 0 passes as an Integer, but argument 1 does not, so the server
// refuses before the handler can dereference an empty asInt64().
TEST_F(ProxyConnectionTest, CallsAreCheckedAgainstTheInterface) {
    struct Case {
        const char* what;
        const char* selector;
        Array args;
        std::optional<Value> answer;  // none: the error handler runs
    };
    const Case cases[] = {
        {"a declared call", "add:to:", {Value(2), Value(3)}, Value(5)},
        {"an argument of another kind", "add:to:", {Value(2), Value("3")}, std::nullopt},
        {"too few arguments", "add:to:", {Value(2)}, std::nullopt},
        {"an unknown selector", "divide:by:", {Value(1), Value(2)}, std::nullopt},
        {"an archive of allowed classes", "store:", {archiveOf("Widget")}, Value(true)},
        {"an archive naming another class", "store:", {archiveOf("Gadget")}, std::nullopt},
        {"null for an optional argument", "store:", {Value()}, Value(true)},
        {"null for a required argument", "add:to:", {Value(), Value(3)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = call(c.selector, c.args);
        if (c.answer) {
            ASSERT_TRUE(result) << result.error().description();
            EXPECT_EQ(*result, *c.answer);
        } else {
            // Any error satisfies a refused case; which code or message came back is not compared.
            EXPECT_FALSE(result);
        }
    }
}

// The sum of 40 and 2 comes back in a reply. The note has none, so its arrival is seen through
// notes_, which the server's handler sets.
TEST_F(ProxyConnectionTest, SynchronousAndOneWayCalls) {
    auto sum = client_->remoteProxy().callSync("add:to:", {Value(40), Value(2)});
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, Value(42));
    client_->remoteProxy().call("note:", {Value("hello")}, [](Value) { ADD_FAILURE() << "one-way calls have no reply"; },
                                [](Error e) { ADD_FAILURE() << e.description(); });
    EXPECT_EQ(notes_.take(), "hello");
}

// While the test thread waits in callSync, "ping" travels the same connection in the opposite
// direction. The wait must not be on the client connection's queue, since the delegate answers
// there.
TEST_F(ProxyConnectionTest, TheServerCallsTheClientsDelegate) {
    auto answer = client_->remoteProxy().callSync("askClient", {});
    ASSERT_TRUE(answer) << answer.error().description();
    EXPECT_EQ(*answer, Value("pong"));
}

// The "hang" handler stores its completion and cancels the server's end. The client must then see
// two separate effects: the pending call fails with Invalid, and the invalidation handler runs.
TEST_F(ProxyConnectionTest, FailingConnectionRunsTheErrorHandlerOnceAndInvalidates) {
    Future<Error> failure;
    auto reports = std::make_shared<std::atomic<int>>(0);
    client_->remoteProxy().call(
        "hang", {}, [reports](Value) { ++*reports; },
        [&, reports](Error e) {
            ++*reports;
            failure.set(std::move(e));
        });
    Error e = failure.take();
    EXPECT_TRUE(e.is(PlatformError::Invalid)) << e.description();
    EXPECT_TRUE(invalidated_.take());
    // Cleared on queue_, where the handler stored it; sync waits for that, so the count below is
    // read after the completion is gone.
    queue_.sync([this] { hung_ = {}; });  // the late answer goes nowhere
    EXPECT_EQ(reports->load(), 1);
}

}  // namespace
}  // namespace platform::ipc
