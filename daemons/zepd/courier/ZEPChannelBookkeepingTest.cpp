#include "daemons/zepd/courier/ZEPChannelBookkeeping.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"

namespace zepd {
namespace {

TEST(ZEPChannelBookkeepingTest, ReasonsAndTimesAreKeptPerChannelUntilCleared) {
    ZEPChannelBookkeeping book("production");
    EXPECT_EQ(book.consecutiveConnectionFailureReasonOnInterface(1), nullptr);
    for (std::int64_t code : {60, 60, 61}) book.setConnectionFailure(common::Error("test", code, "failed"), 1);
    ASSERT_NE(book.consecutiveConnectionFailureReasonOnInterface(1), nullptr);
    EXPECT_EQ(*book.consecutiveConnectionFailureReasonOnInterface(1), (ZEPChannelBookkeeping::Reasons{{60, 2}, {61, 1}}));
    EXPECT_EQ(book.consecutiveConnectionFailureReasonOnInterface(0), nullptr);
    book.clearConsecutiveConnectionFailureReasonOnInterface(1);
    EXPECT_EQ(book.consecutiveConnectionFailureReasonOnInterface(1), nullptr);

    book.setDNSResolutionTimeMilliseconds(12.5, 80, 0);
    EXPECT_EQ(book.dnsResolutionTimeMillisecondsOnInterface(0), 12.5);
    EXPECT_EQ(book.tlsHandshakeTimeMillisecondsOnInterface(0), 80);
    EXPECT_FALSE(book.dnsResolutionTimeMillisecondsOnInterface(1));
    book.clearDNSResolutionAndTLSHandshakeOnInterface(0);
    EXPECT_FALSE(book.dnsResolutionTimeMillisecondsOnInterface(0));
    EXPECT_FALSE(book.tlsHandshakeTimeMillisecondsOnInterface(0));
}

TEST(ZEPChannelBookkeepingTest, OtherInterfacesAreRefusedWithTheirLine) {
    ZEPChannelBookkeeping book("production");
    common::log::Capture capture;
    book.setConnectionFailure(common::Error("test", 60, "failed"), 3);
    EXPECT_EQ(book.consecutiveConnectionFailureReasonOnInterface(3), nullptr);
    book.clearConsecutiveConnectionFailureReasonOnInterface(4);
    book.setDNSResolutionTimeMilliseconds(1, 2, 2);
    EXPECT_FALSE(book.dnsResolutionTimeMillisecondsOnInterface(2));
    EXPECT_FALSE(book.tlsHandshakeTimeMillisecondsOnInterface(7));
    book.clearDNSResolutionAndTLSHandshakeOnInterface(3);
    for (const char* line : {
             "production asked to add error ",
             "to consecutiveConnectionFailureReason on invalid interface None",
             "production asked to return consecutiveConnectionFailureReason on invalid interface None",
             "production asked to clear consecutiveConnectionFailureReason on invalid interface Proxy",
             "production asked to add dnsResolutionTimeMilliseconds 1.000000 on invalid interface Count",
             "production asked to return dnsResolutionTimeMillisecondson invalid interface Count",
             "production asked to return tlsHandshakeTimeMillisecondson invalid interface UnknownInterface 7",
             "production asked to clear dnsResolutionTimeMilliseconds on invalid interface None",
         })
        EXPECT_TRUE(capture.contains(line)) << line << "\n" << capture.dump();
    // Nothing was recorded for the channels either.
    EXPECT_EQ(book.consecutiveConnectionFailureReasonOnInterface(0), nullptr);
    EXPECT_EQ(book.consecutiveConnectionFailureReasonOnInterface(1), nullptr);
}

}  // namespace
}  // namespace zepd
