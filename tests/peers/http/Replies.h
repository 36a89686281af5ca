#pragma once
// What both protocols of the test server share about replies.

#include <string>

#include "tests/peers/http/TestServer.h"

namespace peers::http {

const char* reasonPhrase(int status);
// A reply with ranges on, cut to the request's "Range: bytes=N-" (206, or 416 past the end);
// unchanged without a range, or when the request's If-Range is not the reply's ETag.
Reply withRange(const RecordedRequest& request, Reply reply);

}  // namespace peers::http
