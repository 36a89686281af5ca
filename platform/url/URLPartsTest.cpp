#include "platform/url/URLParts.h"

#include <gtest/gtest.h>

namespace platform::url {
namespace {

TEST(URLPartsTest, HostsAndReplacedQueries) {
    EXPECT_EQ(urlHost("http://Init.Push.Example:80/bag?x=1"), "init.push.example");
    EXPECT_EQ(urlHost("https://[::1]:8443/bag"), "::1");
    EXPECT_EQ(urlHost("not a url"), std::nullopt);
    EXPECT_EQ(urlReplacingQuery("http://init.push.example/bag", "v=1"), "http://init.push.example/bag?v=1");
    EXPECT_EQ(urlReplacingQuery("https://localhost:4433/bag?old=query", "v=1"), "https://localhost:4433/bag?v=1");
    EXPECT_EQ(urlReplacingQuery("", "v=1"), std::nullopt);
}

}  // namespace
}  // namespace platform::url
