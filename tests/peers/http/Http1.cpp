// HTTP/1.1 of the test server: requests parsed by Boost.Beast's parser, replies written here so
// that a test can trickle, chunk or cut them.

#include <boost/beast/http.hpp>

#include "tests/peers/http/Connection.h"
#include "tests/peers/http/Replies.h"
#include "tests/peers/http/TestServer.h"

namespace peers::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

using Parser = bhttp::request_parser<bhttp::vector_body<std::uint8_t>>;

RecordedRequest recorded(const Parser& parser, std::size_t connection) {
    const auto& message = parser.get();
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.httpVersion = "HTTP/1.1";
    for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    request.connection = connection;
    return request;
}

// Writes the reply; false when the connection is to end.
bool send(ConnectionContext& context, const Reply& reply, bool headOnly) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.chunked) head += "Transfer-Encoding: chunked\r\n";
    else head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "\r\n";
    if (!context.stream.write(head)) return false;
    if (headOnly) return true;
    std::size_t sent = 0;
    const std::size_t piece = std::max<std::size_t>(reply.chunkSize, 1);
    while (sent < reply.body.size()) {
        std::size_t n = std::min(piece, reply.body.size() - sent);
        if (reply.dropAfterBytes) n = std::min(n, *reply.dropAfterBytes - sent);
        if (n == 0) return false;  // cut here
        if (reply.chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!context.stream.write(size)) return false;
        }
        if (!context.stream.write(std::span<const std::uint8_t>(reply.body).subspan(sent, n))) return false;
        if (reply.chunked && !context.stream.write("\r\n")) return false;
        sent += n;
        if (sent < reply.body.size() && !context.server.pause(reply.chunkDelay)) return false;
    }
    if (reply.dropAfterBytes && *reply.dropAfterBytes <= sent && sent < reply.body.size()) return false;
    return !reply.chunked || static_cast<bool>(context.stream.write("0\r\n\r\n"));
}

}  // namespace

void serveHttp1(ConnectionContext context, common::Bytes received) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        Parser parser;
        parser.eager(true);
        parser.body_limit(256 * 1024 * 1024);
        while (!parser.is_done()) {
            if (received.empty()) {
                auto n = context.stream.read(buffer);
                if (!n || *n == 0) return;
                received.assign(buffer.begin(), buffer.begin() + static_cast<long>(*n));
            }
            beast::error_code error;
            const std::size_t used = parser.put(boost::asio::buffer(received), error);
            received.erase(received.begin(), received.begin() + static_cast<long>(used));
            if (error == bhttp::error::need_more) {
                if (used == 0) {
                    auto n = context.stream.read(buffer);
                    if (!n || *n == 0) return;
                    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
                }
                continue;
            }
            if (error) return;
        }
        RecordedRequest request = recorded(parser, context.number);
        const bool headOnly = request.method == "HEAD";
        const bool keepAlive = parser.get().keep_alive();
        Reply reply = context.server.answer(std::move(request));
        if (reply.dropBeforeReply || !context.server.pause(reply.delay)) return;
        if (!send(context, reply, headOnly) || !keepAlive) return;
    }
}

}  // namespace peers::http
