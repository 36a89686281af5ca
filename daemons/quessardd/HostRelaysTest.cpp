// quessardd's host relays as a host meets them: started through brockeld's StartService for a
// paired host, entries sent by a process of the device on the daemon's XPC service.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/device/Device.h"
#include "platform/ipc/Connection.h"
#include "platform/testkit/Processes.h"
#include "platform/traceruntime/StreamEntry.h"
#include "platform/traceruntime/TraceRuntime.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;
using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;

rt::StreamEntry logEntry(std::string message, std::uint8_t type = rt::kLogTypeDefault) {
    rt::StreamEntry e;
    e.kind = rt::StreamEntryKind::LogMessage;
    e.type = type;
    e.pid = 4242;  // replaced by the sender's own
    e.processImagePath = "/usr/libexec/demod";
    e.senderImagePath = "/usr/lib/libdemo.dylib";
    e.wallSeconds = 1700000000;
    e.subsystem = "com.example.demo";
    e.category = "net";
    e.message = std::move(message);
    return e;
}

class HostRelaysTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
        sender_ = platform::ipc::Connection::toService("com.tamsor.quessardd");
        sender_.setEventHandler([](common::Result<platform::ipc::Message>) {});
        sender_.activate();
    }
    void TearDown() override { sender_.cancel(); }
    // Sends `entry` until the host has something to read (the relay's stream starts just after
    // its reply).
    bool sendUntilReadable(HostLinkConnection& host, const rt::StreamEntry& entry) {
        return platform::testkit::waitUntil([&] {
            pollfd ready{host.socket().get(), POLLIN, 0};
            if (::poll(&ready, 1, 0) == 1) return true;
            sender_.send(rt::encodeStreamEntry(entry));
            return false;
        });
    }
    // A type-1 reply of the byte relay.
    static Value plistReply(HostLinkConnection& host) {
        std::uint8_t type = 0;
        EXPECT_TRUE(host.receiveBytes(std::span(&type, 1)));
        EXPECT_EQ(type, 1);
        auto reply = host.receiveMessage();
        EXPECT_TRUE(reply) << reply.error().description();
        return reply ? *reply : Value();
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"quessardd"}}};
    platform::ipc::Connection sender_;
};

TEST_F(HostRelaysTest, ByteRelayStreamsEntryMessages) {
    auto host = device_.startService("com.tamsor.os_trace_relay");
    ASSERT_TRUE(host) << host.error().description();
    ASSERT_TRUE(host->sendMessage(dict({{"Request", "StartActivity"}, {"Pid", Value::int64(-1)}, {"StreamFlags", Value::int64(0x120)}})));
    EXPECT_EQ(plistReply(*host), dict({{"Status", "RequestSuccessful"}}));
    // 0x120 keeps 0x20 only: debug entries come through.
    ASSERT_TRUE(sendUntilReadable(*host, logEntry("over the relay", rt::kTypeDebug)));
    std::uint8_t header[5];
    ASSERT_TRUE(host->receiveBytes(header));
    EXPECT_EQ(header[0], 2);
    const std::uint32_t length = header[1] | header[2] << 8 | header[3] << 16 | static_cast<std::uint32_t>(header[4]) << 24;
    common::Bytes body(length);
    ASSERT_TRUE(host->receiveBytes(body));
    EXPECT_EQ(body[0], 2) << "format version";
    EXPECT_EQ(body[1], 8) << "a log message";
    const std::int32_t pid = body[9] | body[10] << 8 | body[11] << 16 | body[12] << 24;
    EXPECT_EQ(pid, ::getpid()) << "the sender's own pid";
    const std::string texts(reinterpret_cast<const char*>(body.data() + 129), body.size() - 129);
    EXPECT_EQ(texts, std::string("/usr/libexec/demod\0/usr/lib/libdemo.dylib\0over the relay\0com.example.demo\0net\0", 78));
}

TEST_F(HostRelaysTest, ByteRelayRequestsAndErrors) {
    struct Case {
        const char* what;
        Value request;
        Value reply;
    } cases[] = {
        {"no dictionary", Value(common::Array{Value("StartActivity")}), dict({{"Error", "NoInitialMessage"}})},
        {"request not text", dict({{"Request", Value::int64(1)}}), dict({{"Error", "MalformedSetupMessage"}})},
        {"unknown request", dict({{"Request", "Dance"}}), dict({{"Error", "MalformedSetupMessage"}})},
        {"no pid", dict({{"Request", "StartActivity"}}), dict({{"Error", "MalformedSetupMessage"}})},
        {"pid as text", dict({{"Request", "StartActivity"}, {"Pid", "42"}}), dict({{"Error", "MalformedSetupMessage"}})},
        {"pid not whole", dict({{"Request", "StartActivity"}, {"Pid", Value(42.5)}}), dict({{"Error", "MalformedSetupMessage"}})},
        {"pid past 64 bits", dict({{"Request", "StartActivity"}, {"Pid", Value::uint64(0x8000'0000'0000'002aULL)}}),
         dict({{"Error", "MalformedSetupMessage"}})},
    };
    for (const auto& c : cases) {
        auto host = device_.startService("com.tamsor.os_trace_relay");
        ASSERT_TRUE(host) << host.error().description();
        ASSERT_TRUE(host->sendMessage(c.request)) << c.what;
        EXPECT_EQ(plistReply(*host), c.reply) << c.what;
        std::uint8_t more;
        EXPECT_FALSE(host->receiveBytes(std::span(&more, 1))) << c.what << ": closed after one error";
    }

    auto host = device_.startService("com.tamsor.os_trace_relay");
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->sendMessage(dict({{"Request", "PidList"}})));
    Value list = plistReply(*host);
    EXPECT_EQ(*list.stringAt("Status"), "RequestSuccessful");
    const common::Dictionary* payload = list.dictionaryAt("Payload");
    ASSERT_TRUE(payload);
    EXPECT_FALSE(payload->contains("0"));
    bool sawBrockeld = false;
    for (const auto& [pid, entry] : *payload) {
        const std::string* name = entry.stringAt("ProcessName");
        ASSERT_TRUE(name) << pid;
        EXPECT_FALSE(name->starts_with("quessardd")) << "the daemon lists everybody but itself";
        sawBrockeld |= *name == "brockeld";
    }
    EXPECT_TRUE(sawBrockeld);
}

// The text relay sends log and trace messages of every process as lines; info and debug never.
TEST_F(HostRelaysTest, SyslogRelaySendsLines) {
    auto host = device_.startService("com.tamsor.syslog_relay");
    ASSERT_TRUE(host) << host.error().description();
    auto name = platform::device::Device::shared().property("DeviceName");
    ASSERT_TRUE(name && name->string());
    sender_.send(rt::encodeStreamEntry(logEntry("never info", rt::kTypeInfo)));
    ASSERT_TRUE(sendUntilReadable(*host, logEntry("a line\tfor the host \n", rt::kLogTypeError)));
    std::string line;
    for (char c = 1; c != '\0';) {
        ASSERT_TRUE(host->receiveBytes(std::span(reinterpret_cast<std::uint8_t*>(&c), 1)));
        line.push_back(c);
    }
    EXPECT_EQ(line, "Nov 14 22:13:20 " + *name->string() + " demod(libdemo.dylib)[" + std::to_string(::getpid()) +
                        "] <Error>: a line\tfor the host\n" + std::string(1, '\0'));
}

}  // namespace
}  // namespace quessardd
