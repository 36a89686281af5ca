#include <gtest/gtest.h>

#include "common/core/ReverseDns.h"

namespace common {
namespace {

TEST(ReverseDnsTest, Validation) {
    struct Case {
        std::string_view identifier;
        bool valid;
    };
    const Case cases[] = {
        {"com.tamsor.zepd", true},
        {"com.tamsor.mobile.mosketd.first_unlock", true},
        {"com.tamsor.-0AppRegistryMigrator", true},
        {"com.tamsor.os.update-", true},
        {"Com.Tamsor.Quorrel", true},
        {"com.tamsor", true},
        {"com", false},
        {"", false},
        {".com.tamsor", false},
        {"com.tamsor.", false},
        {"com..tamsor", false},
        {"com.tamsor.zepd connection", false},
        {"com.tamsor/zepd", false},
        {"com.tamsor.%@", false},
        {"com.tamsor.caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier));
        EXPECT_EQ(isValidReverseDns(c.identifier), c.valid);
    }
    EXPECT_FALSE(isValidReverseDnsLabel(""));
    EXPECT_FALSE(isValidReverseDnsLabel("a.b"));
}

TEST(ReverseDnsTest, Forms) {
    EXPECT_EQ(joinReverseDns({"com.tamsor", "zepd", "connection"}), "com.tamsor.zepd.connection");
    EXPECT_EQ(joinReverseDns({"com"}), "com");
    EXPECT_EQ(errorDomainName("KXInstaller"), "KXInstallerErrorDomain");
    EXPECT_EQ(queueLabel("com.tamsor.zepd", "courier"), "com.tamsor.zepd.courier");
}

}  // namespace
}  // namespace common
