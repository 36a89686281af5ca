/*
 * Checks the runtime helpers for diagnostic flags, time zones, compression and file access through
 * their public functions. Tests that touch persistent state or files first create a
 * TempDeviceRoot, while the compression test works purely in memory. Failure is checked as well as
 * success, since callers must tell a zero or false result from a real one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/testing/TempDeviceRoot.h"
#include "platform/traceruntime/Compression.h"
#include "platform/traceruntime/TraceFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace platform::traceruntime {
namespace {

TEST(TraceRuntime, DiagnosticFlagsPersistForTheNextProcessAndTimeZoneFollowsTheRules) {
    common::testing::TempDeviceRoot root;
    EXPECT_EQ(diagnosticFlags(), 0u);
    setDiagnosticFlags(kDiagnosticStartingBit | 1);
    EXPECT_EQ(diagnosticFlags(), kDiagnosticStartingBit | 1);
    // A UUID's text form is 32 hex digits and 4 hyphens.
    EXPECT_EQ(bootUuidString().size(), 36u);
    EXPECT_EQ(bootUuidString(), bootUuid().string());

    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    EXPECT_EQ(timeZoneAt(1751328000).minutesWest, -60);  // July: +0200 with summer time: -120 + 60
    // Both seasons give -60, so summer time shows up only in this flag and not in minutesWest.
    EXPECT_EQ(timeZoneAt(1751328000).daylightSaving, 1);
    EXPECT_EQ(timeZoneAt(1735689600).minutesWest, -60);  // January: +0100
    EXPECT_EQ(timeZoneAt(1735689600).daylightSaving, 0);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST(TraceRuntime, LZ4RoundTripsAndRefusesOutputThatDoesNotFit) {
    std::vector<std::uint8_t> text(65536);
    // The phrase has 18 characters, so the modulus repeats it without its terminating null.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("scrivd log record "[i % 18]);
    std::vector<std::uint8_t> packed(65536), back(65536);
    const std::size_t n = encodeBuffer(packed.data(), packed.size(), text.data(), text.size());
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, text.size() / 10);
    EXPECT_EQ(decodeBuffer(back.data(), back.size(), packed.data(), n), text.size());
    EXPECT_EQ(back, text);

    // A xorshift generator gives repeatable noise that LZ4 can't shrink, so the result can't fit a
    // buffer of the input's own size. The seed must not be zero, or each value would be zero.
    std::vector<std::uint8_t> noise(65536);
    std::uint32_t x = 2463534242u;
    for (auto& b : noise) b = static_cast<std::uint8_t>((x ^= x << 13, x ^= x >> 17, x ^= x << 5));
    EXPECT_EQ(encodeBuffer(packed.data(), packed.size(), noise.data(), noise.size()), 0u);
    EXPECT_EQ(decodeBuffer(back.data(), back.size(), packed.data(), 3), 0u);
}

TEST(TraceRuntime, GatherWritesEveryPieceAndMappingsSeeWholeFiles) {
    common::testing::TempDeviceRoot root;
    const int dir = openAt(AT_FDCWD, root.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const int fd = openAt(dir, "f", O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> a(100000, 'a'), b(3, 'b');
    // The empty piece in the middle must not end the write early: 100000 + 0 + 3 = 100003.
    std::vector<iovec> pieces{{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}};
    EXPECT_EQ(writevAll(fd, pieces), 100003);
    closeFd(fd);
    FileMapping m = FileMapping::mapAt(dir, "f");
    ASSERT_TRUE(m);
    EXPECT_EQ(m.size(), 100003u);
    EXPECT_EQ(m.data()[100002], 'b');

    ::close(openAt(dir, "empty", O_WRONLY | O_CREAT, 0644));
    // A stale errno is planted to show that mapAt clears it. An empty file gives false with errno
    // 0, whereas the refused symlink below gives false with errno set.
    errno = 5;
    EXPECT_FALSE(FileMapping::mapAt(dir, "empty"));
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(::symlinkat("f", dir, "link"), 0);
    EXPECT_FALSE(FileMapping::mapAt(dir, "link"));
    EXPECT_NE(errno, 0);

    EXPECT_EQ(makeDirectories(dir, "x/y/z", 0755), 0);
    // Repeating the call shows that directories already in place count as success.
    EXPECT_EQ(makeDirectories(dir, "x/y/z", 0755), 0);
    EXPECT_EQ(removeTreeAt(dir, "x"), 0);
    struct stat st {};
    EXPECT_NE(statAt(dir, "x", st, false), 0);
    closeFd(dir);
}

}  // namespace
}  // namespace platform::traceruntime
