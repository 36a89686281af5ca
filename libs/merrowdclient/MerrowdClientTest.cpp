/*
 * Runs the client against an in-process service bound to the real service name and checks the
 * returned codes, the log lines and the requests sent. A test scripts the replies, calls the
 * client, then reads back what the service recorded. The script and the recorded requests are
 * shared between the test thread and the service, so both reach them through one serial queue,
 * which also runs the connection handlers.
 */
#include "libs/merrowdclient/MerrowdClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/ipc/Listener.h"

namespace merrowd {
namespace {

// A key-rolling service that answers every command with a scripted series of messages and
// remembers the requests it got.
class FakeService {
public:
    FakeService() {
        auto bound = platform::ipc::Listener::bindService(kServiceName);
        if (!bound) throw std::runtime_error(bound.error().localizedDescription());
        listener_ = std::move(*bound);
        listener_.setConnectionHandler(queue_, [this](platform::ipc::Connection connection) {
            // Set before activate(), so events run on the queue that guards `requests_` and
            // `replies_`.
            connection.setTargetQueue(queue_);
            // The handler keeps its own copy of the connection, since the parameter is gone by the
            // time a request arrives.
            connection.setEventHandler([this, connection](common::Result<platform::ipc::Message> event) {
                if (!event) return;
                // Recorded before the replies go out, so a client that has its final answer can
                // already find its request in requests().
                requests_.push_back(event->body());
                for (const auto& reply : replies_) connection.send(reply);
            });
            connection.activate();
        });
        listener_.activate();
    }
    ~FakeService() { listener_.cancel(); }

    // The answer to the next commands; forgets the requests so far.
    void script(std::vector<common::Value> replies) {
        queue_.sync([&] {
            replies_ = std::move(replies);
            requests_.clear();
        });
    }
    std::vector<common::Value> requests() {
        return queue_.syncValue([this] { return requests_; });
    }

private:
    platform::Queue queue_ = platform::Queue::serial("test.merrowd");  // owns the script and the requests
    std::vector<common::Value> replies_;
    platform::ipc::Listener listener_;
    std::vector<common::Value> requests_;
};

common::Value status(const char* text) { return common::Dictionary{{"IPCStatus", text}}; }
common::Value complete(common::Value results) {
    return common::Dictionary{{"IPCStatus", "Complete"}, {"Results", std::move(results)}};
}

class MerrowdClientTest : public ::testing::Test {
protected:
    void createWorkFile() {
        const auto work = common::fs::hostPath(kWorkFile);
        std::filesystem::create_directories(work.parent_path());
        std::ofstream(work) << "";
    }
    common::testing::TempDeviceRoot root;
    FakeService service;
};

TEST_F(MerrowdClientTest, MigrateFSAnswersFromTheServiceReplies) {
    struct Case {
        const char* name;
        std::vector<common::Value> replies;
        std::int32_t expected;
        const char* logged;  // an error line, or null
    };
    // merrowdMigrateFS passes no callback, so the two "Callback" replies are passed over and the
    // third message decides. A "Complete" without "Results" leaves a null value, which counts as
    // 0.
    const Case cases[] = {
        {"results number", {complete(5)}, 5, nullptr},
        {"negative results", {complete(-7)}, -7, nullptr},
        {"callbacks before the end", {status("Callback"), status("Callback"), complete(0)}, 0, nullptr},
        {"complete without a number", {status("Complete")}, 0, nullptr},
        {"failed", {status("Failed")}, kCommandFailed, "Failed Status from Server"},
        {"error", {status("Error")}, kCommandError, "Error from server"},
        {"refused", {status("PermFail")}, kCommandNotPermitted, "Entitlement check failed in merrowd for  program("},
        {"unknown status", {status("Maybe")}, kCommandError, "Unrecognized return status"},
        {"no status", {common::Value(common::Dictionary{})}, kCommandError, "Status missing from response"},
    };
    createWorkFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.script(c.replies);
        // A fresh capture for each case, so a line logged by an earlier one cannot satisfy this
        // one's checks.
        common::log::Capture capture;
        EXPECT_EQ(merrowdMigrateFS(), c.expected);
        if (c.logged) {
            EXPECT_TRUE(capture.contains({.text = c.logged, .level = common::log::Level::Error}));
        }
        EXPECT_TRUE(capture.contains("Ending merrowdMigrator:" + std::to_string(c.expected)));
        // script() emptied the list, so a count of 1 shows that one call sends one request however
        // many replies follow.
        ASSERT_EQ(service.requests().size(), 1u);
        EXPECT_EQ(service.requests()[0], common::Value(common::Dictionary{{"Command", "MigrateAB"}}));
    }
}

TEST_F(MerrowdClientTest, WithoutTheWorkFileNothingIsAsked) {
    // Were the service asked after all, the result would be 5 and a request would be recorded.
    service.script({complete(5)});
    common::log::Capture capture;
    EXPECT_EQ(merrowdMigrateFS(), 0);
    EXPECT_TRUE(capture.contains("Merrowd not running as workfile does not exist, exiting"));
    EXPECT_TRUE(service.requests().empty());
}

// A plain TEST without the fixture, so no FakeService holds the name; the client gets an error
// instead of a message and returns kCommandError.
TEST(MerrowdClientWithoutService, AnAbsentServiceIsAnError) {
    common::testing::TempDeviceRoot root;
    const auto work = common::fs::hostPath(kWorkFile);
    std::filesystem::create_directories(work.parent_path());
    std::ofstream(work) << "";
    common::log::Capture capture;
    EXPECT_EQ(merrowdMigrateFS(), kCommandError);
    EXPECT_TRUE(capture.contains({.text = "Could not receive response from proxy", .level = common::log::Level::Error}));
}

TEST_F(MerrowdClientTest, PerformCommandSendsItsPairsAndRunsTheCallbackPerCallbackReply) {
    service.script({status("Callback"), status("Callback"), complete("done")});
    common::Value result;
    int callbacks = 0;
    // Adds 1 only when the callback is given the address of `result`, so a total of 2 proves both
    // the number of calls and the slot passed.
    EXPECT_EQ(perform_command("Roll", &result, [&](common::Value* slot) { callbacks += slot == &result; },
                              {{"Volume", common::Value("data")}, {"Skipped", std::nullopt}}),
              0);
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(result, common::Value("done"));
    EXPECT_EQ(service.requests().at(0), common::Value(common::Dictionary{{"Command", "Roll"}, {"Volume", "data"}}));
}

}  // namespace
}  // namespace merrowd
