// HTTP/2 of the test server over nghttp2's server session: each request is answered when its
// stream ends, one at a time; a dropped reply closes the whole connection.

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <map>

#include "tests/peers/http/Connection.h"
#include "tests/peers/http/TestServer.h"

namespace peers::http {

namespace {

struct Http2Connection {
    explicit Http2Connection(ConnectionContext& c) : context(c) {}

    ConnectionContext& context;
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, RecordedRequest> pending;
    std::map<std::int32_t, Reply> replies;  // whose data is being sent
    std::map<std::int32_t, std::size_t> sent;
    std::map<std::int32_t, bool> paused;  // a chunk delay is due before the stream's next piece
    std::vector<std::int32_t> deferred;
    bool drop = false;
    std::vector<std::int32_t> ready;  // streams whose request is complete

    static Http2Connection& of(void* user) { return *static_cast<Http2Connection*>(user); }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                        const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        RecordedRequest& request = of(user).pending[frame->hd.stream_id];
        const std::string n(reinterpret_cast<const char*>(name), nameLength);
        const std::string v(reinterpret_cast<const char*>(value), valueLength);
        if (n == ":method") request.method = v;
        else if (n == ":path") request.target = v;
        else if (!n.starts_with(":")) request.headers.emplace_back(n, v);
        else if (n == ":authority") request.headers.emplace_back("host", v);
        return 0;
    }

    static int onData(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data, std::size_t length,
                      void* user) {
        auto& body = of(user).pending[stream].body;
        body.insert(body.end(), data, data + length);
        return 0;
    }

    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {

        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
            of(user).ready.push_back(frame->hd.stream_id);
        return 0;
    }

    static ssize_t readBody(nghttp2_session*, std::int32_t stream, std::uint8_t* buffer, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source*, void* user) {
        Http2Connection& self = of(user);
        const Reply& reply = self.replies[stream];
        std::size_t& done = self.sent[stream];
        // The delay is waited out once what came before is on the wire (see flush()).
        if (self.paused[stream]) {
            self.deferred.push_back(stream);
            return NGHTTP2_ERR_DEFERRED;
        }
        std::size_t n = std::min({length, reply.body.size() - done, std::max<std::size_t>(reply.chunkSize, 1)});
        if (reply.dropAfterBytes && done + n >= *reply.dropAfterBytes) {
            n = *reply.dropAfterBytes - std::min(done, *reply.dropAfterBytes);
            self.drop = true;
        }
        std::copy_n(reply.body.begin() + static_cast<long>(done), n, buffer);
        done += n;
        if (done == reply.body.size() && !self.drop) *flags |= NGHTTP2_DATA_FLAG_EOF;
        else self.paused[stream] = reply.chunkDelay.count() > 0;
        return static_cast<ssize_t>(n);
    }

    bool flush() {
        for (;;) {
            const std::uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session, &data);
            if (n < 0) return false;
            if (n > 0) {
                if (!context.stream.write(std::span<const std::uint8_t>(data, static_cast<std::size_t>(n)))) return false;
                if (drop) return false;
                continue;
            }
            if (deferred.empty()) return true;
            for (std::int32_t stream : std::exchange(deferred, {})) {
                if (!context.server.pause(replies[stream].chunkDelay)) return false;
                paused[stream] = false;
                nghttp2_session_resume_data(session, stream);
            }
        }
    }

    // Replies with a delay wait here while the connection serves its other streams.
    std::multimap<std::chrono::steady_clock::time_point, std::pair<std::int32_t, Reply>> delayed;

    bool answer(std::int32_t stream) {
        RecordedRequest request = std::move(pending[stream]);
        pending.erase(stream);
        request.httpVersion = "HTTP/2";
        request.connection = context.number;
        Reply reply = context.server.answer(std::move(request));
        if (reply.dropBeforeReply) return false;
        if (reply.delay.count() > 0) {
            const auto due = std::chrono::steady_clock::now() + reply.delay;
            delayed.emplace(due, std::make_pair(stream, std::move(reply)));
            return true;
        }
        return submit(stream, std::move(reply));
    }

    // Submits the delayed replies that are due; the time until the next, or -1.
    int submitDue(bool& alive) {
        const auto now = std::chrono::steady_clock::now();
        while (alive && !delayed.empty() && delayed.begin()->first <= now) {
            auto [stream, reply] = std::move(delayed.begin()->second);
            delayed.erase(delayed.begin());
            alive = submit(stream, std::move(reply));
        }
        if (delayed.empty()) return -1;
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(delayed.begin()->first - now).count() + 1);
    }

    bool submit(std::int32_t stream, Reply reply) {
        const Reply& stored = replies[stream] = std::move(reply);
        sent[stream] = 0;
        // nghttp2 copies the fields when the response is submitted.
        const std::string status = std::to_string(stored.status);
        std::vector<std::string> names{":status"};
        for (const auto& header : stored.headers) {
            std::string name = header.first;
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            names.push_back(std::move(name));
        }
        std::vector<nghttp2_nv> fields;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& value = i == 0 ? status : stored.headers[i - 1].second;
            fields.push_back({const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(names[i].data())),
                              const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
                              names[i].size(), value.size(), NGHTTP2_NV_FLAG_NONE});
        }
        nghttp2_data_provider provider{};
        provider.read_callback = readBody;
        return nghttp2_submit_response(session, stream, fields.data(), fields.size(), &provider) == 0;
    }

    void run(common::Bytes received) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onData);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
        // libcurl resets each stream it is done with; nghttp2 would take a long keep-alive
        // connection for a flood of resets.
        nghttp2_option* option = nullptr;
        nghttp2_option_new(&option);
        nghttp2_option_set_stream_reset_rate_limit(option, UINT64_MAX, UINT64_MAX);
        nghttp2_session_server_new2(&session, callbacks, this, option);
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_settings_entry settings{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100};
        nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, &settings, 1);
        std::vector<std::uint8_t> buffer(64 * 1024);
        bool alive = flush();
        while (alive) {
            if (received.empty()) {
                const int wait = submitDue(alive);
                alive = alive && flush();
                if (!alive || !context.stream.readable(wait)) continue;
                auto n = context.stream.read(buffer);
                if (!n || *n == 0) break;
                received.assign(buffer.begin(), buffer.begin() + static_cast<long>(*n));
            }
            if (nghttp2_session_mem_recv(session, received.data(), received.size()) < 0) break;
            received.clear();
            for (std::int32_t stream : std::exchange(ready, {})) alive = alive && answer(stream);
            alive = alive && flush();
        }
        nghttp2_session_del(session);
    }
};

}  // namespace

void serveHttp2(ConnectionContext context, common::Bytes received) {
    Http2Connection connection(context);
    connection.run(std::move(received));
}

}  // namespace peers::http
