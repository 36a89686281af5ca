// The simple bind's encoding and the reading of a bind response, including long lengths and
// answers that are cut short or are no bind response.
#include <gtest/gtest.h>

#include "platform/accounts/LdapBind.h"

namespace platform::accounts {
namespace {

TEST(LdapBindTest, TheRequestIsAnLdapV3SimpleBindOfMessageOne) {
    const common::Bytes request = ldapSimpleBindRequest("cn=ann", "pw");
    const common::Bytes expected{0x30, 0x14, 0x02, 0x01, 0x01, 0x60, 0x0f, 0x02, 0x01, 0x03, 0x04, 0x06, 'c', 'n', '=', 'a', 'n', 'n', 0x80, 0x02, 'p', 'w'};
    EXPECT_EQ(request, expected);

    // A name past 127 bytes takes the long form of its length.
    const common::Bytes longer = ldapSimpleBindRequest(std::string(200, 'x'), "");
    EXPECT_EQ(longer[1], 0x81);
    EXPECT_EQ(longer.size(), 3u + longer[2]);
}

TEST(LdapBindTest, TheResultCodeIsReadOnlyFromAWholeBindResponse) {
    const common::Bytes success{0x30, 0x0c, 0x02, 0x01, 0x01, 0x61, 0x07, 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
    const common::Bytes refused{0x30, 0x0c, 0x02, 0x01, 0x01, 0x61, 0x07, 0x0a, 0x01, 0x31, 0x04, 0x00, 0x04, 0x00};
    const common::Bytes longForm{0x30, 0x81, 0x0c, 0x02, 0x01, 0x01, 0x61, 0x07, 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
    const common::Bytes notBind{0x30, 0x0c, 0x02, 0x01, 0x01, 0x65, 0x07, 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
    EXPECT_EQ(ldapBindResultCode(success), kLdapResultSuccess);
    EXPECT_EQ(ldapBindResultCode(refused), kLdapResultInvalidCredentials);
    EXPECT_EQ(ldapBindResultCode(longForm), kLdapResultSuccess);
    EXPECT_EQ(ldapBindResultCode(notBind), std::nullopt);
    for (std::size_t cut = 0; cut < success.size(); ++cut)
        EXPECT_EQ(ldapBindResultCode(std::span(success).first(cut)), std::nullopt) << cut;
    EXPECT_EQ(ldapBindResultCode(common::Bytes{0x30, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}), std::nullopt);
}

TEST(LdapBindTest, ADirectoryReadsTheRequestAndAnswersWhatTheClientReads) {
    auto bind = ldapParseSimpleBindRequest(ldapSimpleBindRequest("cn=ann,dc=example", "pw"));
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->name, "cn=ann,dc=example");
    EXPECT_EQ(bind->password, "pw");
    const common::Bytes request = ldapSimpleBindRequest("cn=ann", "pw");
    EXPECT_FALSE(ldapParseSimpleBindRequest(std::span(request).first(10)));
    for (std::int64_t code : {kLdapResultSuccess, kLdapResultInvalidCredentials, std::int64_t{53}})
        EXPECT_EQ(ldapBindResultCode(ldapBindResponse(code)), code);
}

}  // namespace
}  // namespace platform::accounts
