/*
 * Sends errors and dates through KeyedArchiverUtil and back, in memory and through a file, and
 * checks the class filter and the fallback for errors. A log capture beside the utility shows
 * which failures leave a line and which stay silent.
 */
#include "libs/pairedmessaging/KeyedArchiverUtil.h"

#include <gtest/gtest.h>

#include "common/archive/ArchivedDate.h"
#include "common/archive/ArchivedError.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"

namespace pairedmessaging {
namespace {

constexpr common::Log kArchiverLog{"com.tamsor.archivertest", "archive"};

TEST(KeyedArchiverUtilTest, ErrorsAndDatesGoBackOnlyAsTheAllowedClasses) {
    const KeyedArchiverUtil util(kArchiverLog);
    common::log::Capture capture;
    const common::Error error("TestDomain", 7, "went wrong");
    const common::archive::ArchivedError archived(error);
    auto bytes = util.archiveObject(&archived);
    ASSERT_TRUE(bytes);
    // The result comes back as a general object pointer, so the cast also proves that the concrete
    // type was restored.
    auto back = std::dynamic_pointer_cast<common::archive::ArchivedError>(util.unarchiveObjectOfClasses({"NSError"}, bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->error().domain(), "TestDomain");
    EXPECT_EQ(back->error().code(), 7);
    EXPECT_EQ(back->error().localizedDescription(), "went wrong");

    const common::archive::ArchivedDate date(common::Date{1000});
    // The date archives properly, but its class is not in the allowed set, so decoding must refuse
    // it and log exactly one line.
    EXPECT_FALSE(util.unarchiveObjectOfClasses({"NSString"}, util.archiveObject(&date)));
    EXPECT_EQ(capture.count({.text = "unarchiving expected classes"}), 1u);

    // Clearing drops the line from the refusal above, so the last check sees only the two calls
    // with nothing to convert, which must log nothing.
    capture.clear();
    EXPECT_FALSE(util.archiveObject(nullptr));
    EXPECT_FALSE(util.unarchiveObjectOfClasses({"NSDate"}, std::optional<common::Bytes>()));
    EXPECT_TRUE(capture.records().empty());
}

TEST(KeyedArchiverUtilTest, FilesAreWrittenAndAMissingOneIsLogged) {
    common::testing::TempDeviceRoot root;
    const KeyedArchiverUtil util(kArchiverLog);
    common::log::Capture capture;
    const auto file = common::fs::hostPath("/private/var/mobile/date.archive");
    const common::archive::ArchivedDate date(common::Date{42});
    std::optional<common::Error> error;
    // Asserted because the read below needs the file; mode 0600 lets only the owner read and write
    // it.
    ASSERT_TRUE(util.archiveObject(&date, file, 0600, &error));
    auto back = std::dynamic_pointer_cast<common::archive::ArchivedDate>(util.unarchiveObjectOfClasses({"NSDate"}, file));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date(), common::Date{42});
    // A missing file fails at the read step, so the line expected next is the one about reading,
    // not the one about unarchiving.
    EXPECT_FALSE(util.unarchiveObjectOfClasses({"NSDate"}, common::fs::hostPath("/private/var/mobile/missing")));
    EXPECT_TRUE(capture.contains("reading data from"));
}

TEST(KeyedArchiverUtilTest, AnErrorWhoseDetailsCannotBeArchivedKeepsDomainCodeAndDescription) {
    const KeyedArchiverUtil util(kArchiverLog);
    common::Error error("TestDomain", 3, "purge failed");
    // This detail is there to make the full archive fail, so that archiveError has to fall back to
    // domain, code and description.
    error.setDetail("Opaque", common::Value(common::Uid{1}));
    auto back = std::dynamic_pointer_cast<common::archive::ArchivedError>(
        util.unarchiveObjectOfClasses({"NSError"}, std::optional<common::Bytes>(util.archiveError(error))));
    // A non-null result shows that the fallback bytes are a complete error archive the receiver
    // can decode under the usual class filter.
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->error().is("TestDomain", 3));
    EXPECT_EQ(back->error().localizedDescription(), "purge failed");
}

}  // namespace
}  // namespace pairedmessaging
