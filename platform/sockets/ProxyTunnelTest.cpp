#include "platform/sockets/ProxyTunnel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"

namespace platform::sockets {
namespace {

using Bytes = common::Bytes;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The proxy's side: reads exactly what it expects, then answers.
struct Exchange {
    Bytes expect;
    Bytes answer;
};

struct Case {
    const char* name;
    ProxyKind kind;
    std::string host;
    std::vector<Exchange> script;
    bool succeeds;
    std::string errorText;  // part of the failure's description
};

Bytes readExactly(int fd, std::size_t count) {
    Bytes out(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, out.data() + got, count - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each case: the bytes the tunnel sends the proxy, what the proxy answers, and the outcome; a
// target byte sent right behind a successful answer is left for the caller.
TEST(ProxyTunnelTest, SpeaksEachProxysHandshakeAndLeavesTheTargetsBytes) {
    const Bytes socksDomain = concat({Bytes{5, 1, 0, 3, 12}, bytesOf("push.example"), Bytes{0x14, 0x6d}});
    const Bytes socksOk{5, 0, 0, 1, 10, 0, 0, 1, 0x14, 0x6d};
    const Case cases[] = {
        {"CONNECT accepted", ProxyKind::HttpsConnect, "push.example",
         {{bytesOf("CONNECT push.example:5229 HTTP/1.1\r\nHost: push.example:5229\r\n\r\n"),
           bytesOf("HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\nT")}},
         true, ""},
        {"CONNECT refused", ProxyKind::HttpsConnect, "push.example",
         {{bytesOf("CONNECT push.example:5229 HTTP/1.1\r\nHost: push.example:5229\r\n\r\n"),
           bytesOf("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")}},
         false, "407"},
        {"not HTTP", ProxyKind::HttpsConnect, "push.example",
         {{bytesOf("CONNECT push.example:5229 HTTP/1.1\r\nHost: push.example:5229\r\n\r\n"), bytesOf("SSH-2.0-x\r\n\r\n")}},
         false, "not HTTP"},
        {"SOCKS by name", ProxyKind::Socks5, "push.example", {{Bytes{5, 1, 0}, Bytes{5, 0}}, {socksDomain, concat({socksOk, bytesOf("T")})}},
         true, ""},
        {"SOCKS by address", ProxyKind::Socks5, "127.0.0.9",
         {{Bytes{5, 1, 0}, Bytes{5, 0}}, {Bytes{5, 1, 0, 1, 127, 0, 0, 9, 0x14, 0x6d}, concat({socksOk, bytesOf("T")})}}, true, ""},
        {"SOCKS wants authentication", ProxyKind::Socks5, "push.example", {{Bytes{5, 1, 0}, Bytes{5, 0xFF}}}, false, "authentication"},
        {"SOCKS refuses", ProxyKind::Socks5, "push.example",
         {{Bytes{5, 1, 0}, Bytes{5, 0}}, {socksDomain, Bytes{5, 5, 0, 1, 0, 0, 0, 0, 0, 0}}}, false, "refused the connection: 5"},
        {"the proxy hangs up", ProxyKind::Socks5, "push.example", {{Bytes{5, 1, 0}, Bytes{}}}, false, "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        common::UniqueFd ours(pair[0]);
        common::UniqueFd proxy(pair[1]);
        ASSERT_EQ(::fcntl(ours.get(), F_SETFL, O_NONBLOCK), 0);
        std::vector<Bytes> sent;
        std::thread peer([&] {
            for (const Exchange& step : c.script) {
                sent.push_back(readExactly(proxy.get(), step.expect.size()));
                if (sent.back() != step.expect) break;
                if (step.answer.empty()) break;
                (void)::write(proxy.get(), step.answer.data(), step.answer.size());
            }
            if (!c.succeeds) ::shutdown(proxy.get(), SHUT_RDWR);
        });
        Queue queue = Queue::serial("test.proxy-tunnel");
        Semaphore done(0);
        std::optional<common::Result<common::UniqueFd>> result;
        std::unique_ptr<ProxyTunnel> tunnel;
        queue.sync([&] {
            tunnel = ProxyTunnel::start(std::move(ours), c.kind, c.host, 5229, queue, [&](common::Result<common::UniqueFd> fd) {
                result = std::move(fd);
                done.signal();
            });
        });
        done.wait();
        peer.join();
        queue.sync([&] { tunnel.reset(); });
        ASSERT_EQ(sent.size(), c.script.size());
        for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], c.script[i].expect) << "step " << i;
        ASSERT_TRUE(result);
        EXPECT_EQ(result->has_value(), c.succeeds) << (result->has_value() ? "" : result->error().description());
        if (c.succeeds && result->has_value()) {
            char next = 0;
            EXPECT_EQ(::read((*result)->get(), &next, 1), 1);
            EXPECT_EQ(next, 'T');
        }
        if (!c.succeeds && !result->has_value()) {
            EXPECT_NE(result->error().description().find(c.errorText), std::string::npos) << result->error().description();
        }
    }
}

}  // namespace
}  // namespace platform::sockets
