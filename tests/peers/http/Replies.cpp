#include "tests/peers/http/Replies.h"

#include <cstdlib>

namespace peers::http {

namespace {

std::optional<std::string> replyHeader(const Reply& reply, std::string_view name) {
    RecordedRequest view;
    view.headers = reply.headers;
    return view.header(name);
}

}  // namespace

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

Reply withRange(const RecordedRequest& request, Reply reply) {
    auto range = request.header("Range");
    if (!reply.ranges || !range || !range->starts_with("bytes=")) return reply;
    if (auto ifRange = request.header("If-Range"); ifRange && ifRange != replyHeader(reply, "ETag")) return reply;
    const std::size_t total = reply.body.size();
    const std::size_t first = std::strtoull(range->c_str() + 6, nullptr, 10);
    if (first >= total) {
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
        reply.body.clear();
        return reply;
    }
    reply.status = 206;
    reply.headers.emplace_back("Content-Range",
                               "bytes " + std::to_string(first) + "-" + std::to_string(total - 1) + "/" + std::to_string(total));
    reply.body.erase(reply.body.begin(), reply.body.begin() + static_cast<long>(first));
    return reply;
}

}  // namespace peers::http
