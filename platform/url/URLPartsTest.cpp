/*
 * Checks the URL helpers on literal inputs, without a network or device. The cases pair normal
 * URLs with the edges callers depend on: text that is no absolute URL, keys without a value,
 * broken escapes and bytes outside ASCII.
 */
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

TEST(URLPartsTest, ReferencesResolveAgainstTheirBase) {
    struct Case {
        const char* base;
        const char* reference;
        std::optional<std::string> resolved;
    };
    // A leading "/" replaces the whole path, while a bare name replaces just the last segment, so
    // "next" lands beside "profile" under "/a/". The last case fails on its base, before the
    // reference matters.
    const Case cases[] = {
        {"https://localhost:4433/profile", "https://other.example/moved", "https://other.example/moved"},
        {"https://localhost:4433/a/profile", "/gone", "https://localhost:4433/gone"},
        {"https://localhost:4433/a/profile", "next?x=1", "https://localhost:4433/a/next?x=1"},
        {"not a url", "/gone", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(urlResolvingReference(c.base, c.reference), c.resolved) << c.reference;
}

TEST(URLPartsTest, QueryValuesAreEscapedOnTheirOwnAndDecodedBack) {
    EXPECT_EQ(percentEncodeQueryValue("AZaz09-._~"), "AZaz09-._~");
    // One character, three escapes: encoding works on the UTF-8 bytes E2 80 94.
    EXPECT_EQ(percentEncodeQueryValue("\u2014"), "%E2%80%94");
    EXPECT_EQ(percentEncodeQueryValue("a&b=c+d/"), "a%26b%3Dc%2Bd%2F");
    // The raw value holds "&" and "=", which would end it early if unescaped; it travels as
    // "ab%2B%2F%3D%26c".
    const std::string target = "/scep?operation=PKIOperation&message=" + percentEncodeQueryValue("ab+/=&c");
    EXPECT_EQ(queryValue(target, "message"), std::optional<std::string>("ab+/=&c"));
    EXPECT_EQ(queryValue(target, "operation"), std::optional<std::string>("PKIOperation"));
    EXPECT_EQ(queryValue(target, "missing"), std::nullopt);
    // A key that is present without a value answers an empty string, distinct from none for an
    // absent key.
    EXPECT_EQ(queryValue("https://localhost/x?flag", "flag"), std::optional<std::string>(""));
    EXPECT_EQ(queryValue("/no-query", "flag"), std::nullopt);
    EXPECT_EQ(queryValue("/x?m=%4", "m"), std::optional<std::string>("%4"));
}

TEST(URLPartsTest, APathKeepsItsSeparatorsAndSubDelimitersButNotWhatStartsAQueryOrFragment) {
    EXPECT_EQ(percentEncodePath("/var/mobile/A b/c!$&'()*+,;=:@d"), "/var/mobile/A%20b/c!$&'()*+,;=:@d");
    // A "%" is encoded too, so a path that is already encoded would be encoded twice.
    EXPECT_EQ(percentEncodePath("/x?y#z%"), "/x%3Fy%23z%25");
    EXPECT_EQ(percentEncodePath("/\u00e9"), "/%C3%A9");
}

}  // namespace
}  // namespace platform::url
