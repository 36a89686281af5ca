/*
 * Each test starts from a small input tree and an output that already holds one file, applies an
 * archive through the fixture and then looks at the files on disk. The first test takes its binary
 * patch from the real bsdiff tool and is skipped where that is missing. The second writes patches
 * byte by byte with handPatch, which can produce headers and records that contradict each other,
 * and runs every bad case against the same two trees.
 */
#include "platform/parallelpatch/DirectoryPatch.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <array>
#include <functional>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/parallelpatch/testing/ParallelPatchBuilder.h"
#include "platform/testkit/Processes.h"

namespace platform::parallelpatch {
namespace {

namespace stdfs = std::filesystem;
using testing::ParallelPatchBuilder;

class DirectoryPatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        write("/in/a.txt", "alpha");
        write("/in/keep.txt", "same");
        write("/in/sub/old.txt", "old");
        std::string binary;
        // Gives 18890 bytes of text, all lines different, for the binary patch to work on. The
        // 0755 mode lets the test see that a patched file keeps it.
        for (int i = 0; i < 2000; ++i) binary += "line " + std::to_string(i) + "\n";
        write("/in/bin", binary, 0755);
        stdfs::create_symlink("a.txt", host("/in/link"));
        // The input has no such file, so this entry can only survive by being left alone.
        write("/out/Info.plist", "staged");
    }
    stdfs::path host(std::string_view devicePath) const { return common::fs::hostPath(devicePath); }
    void write(std::string_view devicePath, std::string_view text, mode_t mode = 0644) {
        stdfs::create_directories(host(devicePath).parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(host(devicePath), text, mode));
    }
    std::string read(std::string_view devicePath) const { return platform::testkit::readText(host(devicePath)); }
    int apply(const common::Bytes& patch, std::optional<common::Error>* error = nullptr) {
        // EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns
        // a value. The archive is replaced on each call, but the output tree is not reset.
        EXPECT_TRUE(common::fs::writeFileAtomically(host("/patch.pax"), patch, 0644));
        return DirectoryPatch({"/in", "/out", "/patch.pax", 258, error});
    }
    // A BSDIFF40 patch made by bsdiff 4 itself.
    common::Bytes bsdiff(std::string_view from, std::string_view to) {
        write("/tmp/from", from);
        write("/tmp/to", to);
        auto ran = platform::testkit::runTool({"/usr/bin/bsdiff", host("/tmp/from").string(), host("/tmp/to").string(), host("/tmp/patch").string()},
                                              host("/tmp/out"));
        EXPECT_EQ(ran.status, 0) << ran.output;
        return *common::fs::readFile(host("/tmp/patch"));
    }

    common::testing::TempDeviceRoot root_;
};

TEST_F(DirectoryPatchTest, TheOutputIsTheInputWithTheMembersApplied) {
    if (!stdfs::exists("/usr/bin/bsdiff")) GTEST_SKIP() << "bsdiff is not installed";
    std::string updated = read("/in/bin");
    // Ten bytes replace ten at offset 100, then nine are appended, so the patch has to cover both
    // a change in place and a longer file.
    updated.replace(100, 10, "CHANGED!!!");
    updated += "appended\n";
    // Covers each kind of member that applyMember accepts, with a file both replaced (a.txt) and
    // added in a folder that does not exist yet (new/added.txt).
    const common::Bytes patch = ParallelPatchBuilder()
                                    .remove({"sub/old.txt"})
                                    .file("a.txt", "ALPHA")
                                    .file("new/added.txt", "added", 0600)
                                    .directory("empty")
                                    .link("link2", "keep.txt")
                                    .patch("bin", bsdiff(read("/in/bin"), updated))
                                    .build();
    std::optional<common::Error> error;
    // The message is evaluated only if the assertion fails, and by then DirectoryPatch has set the
    // error.
    ASSERT_EQ(apply(patch, &error), 0) << error->description();
    EXPECT_EQ(read("/out/keep.txt"), "same");
    EXPECT_EQ(read("/out/a.txt"), "ALPHA");
    EXPECT_EQ(read("/in/a.txt"), "alpha") << "the input is only read";
    // Only the file inside was removed; its folder, copied from the input, stays.
    EXPECT_TRUE(stdfs::is_directory(host("/out/sub")));
    EXPECT_FALSE(stdfs::exists(host("/out/sub/old.txt")));
    EXPECT_EQ(read("/out/new/added.txt"), "added");
    EXPECT_EQ(stdfs::status(host("/out/new/added.txt")).permissions(), stdfs::perms(0600));
    EXPECT_TRUE(stdfs::is_directory(host("/out/empty")));
    EXPECT_EQ(stdfs::read_symlink(host("/out/link")), "a.txt");
    EXPECT_EQ(stdfs::read_symlink(host("/out/link2")), "keep.txt");
    EXPECT_EQ(read("/out/bin"), updated);
    EXPECT_EQ(stdfs::status(host("/out/bin")).permissions(), stdfs::perms(0755)) << "a patched file keeps its mode";
    EXPECT_EQ(read("/out/Info.plist"), "staged") << "what the output held wins over the input";
}

// A BSDIFF40 patch written by hand: header lengths, then the three bzip2 sections.
common::Bytes handPatch(std::int64_t newSize, std::vector<std::array<std::int64_t, 3>> records, const std::string& difference,
                        const std::string& extra, bool negativeZeroLength = false) {
    // The reverse of offtin: magnitude from the lowest byte up, then the sign in the top bit of
    // byte 7, so -5 becomes 05, six zero bytes and 80.
    const auto le = [](std::int64_t v, std::uint8_t* p) {
        std::uint64_t m = static_cast<std::uint64_t>(v < 0 ? -v : v);
        for (int i = 0; i < 8; ++i, m >>= 8) p[i] = static_cast<std::uint8_t>(m);
        if (v < 0) p[7] |= 0x80;
    };
    const auto bz = [](const common::Bytes& in) {
        // bzip2 asks for room for the input plus one percent and 600 bytes; twice the input plus
        // 600 is more than that.
        std::vector<char> out(in.size() * 2 + 600);
        unsigned size = static_cast<unsigned>(out.size());
        char none = 0;  // bzip2 takes no null source, even for no bytes
        char* source = in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, source, static_cast<unsigned>(in.size()), 9, 0, 0), BZ_OK);
        return common::Bytes(out.begin(), out.begin() + size);
    };
    // Three numbers of 8 bytes for each record, in the order add, copy, seek.
    common::Bytes control(records.size() * 24);
    for (std::size_t i = 0; i < records.size(); ++i)
        for (int j = 0; j < 3; ++j) le(records[i][j], control.data() + i * 24 + j * 8);
    // Sets the sign bit of the first record's add length after encoding, since le writes a zero
    // without it. With an add length of 0 this makes a negative zero.
    if (negativeZeroLength && !control.empty()) control[7] |= 0x80;
    const common::Bytes c = bz(control), d = bz(common::Bytes(difference.begin(), difference.end())), e = bz(common::Bytes(extra.begin(), extra.end()));
    common::Bytes out(32);
    std::copy_n("BSDIFF40", 8, out.begin());
    // The header holds the packed lengths of the first two sections. The new size is written as
    // given, whether or not the records add up to it.
    le(static_cast<std::int64_t>(c.size()), out.data() + 8);
    le(static_cast<std::int64_t>(d.size()), out.data() + 16);
    le(newSize, out.data() + 24);
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), d.begin(), d.end());
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

TEST_F(DirectoryPatchTest, BadMembersAndPatchesFailAndWriteNothingOutsideTheOutput) {
    // "alpha" + 1 on every byte, then "!" from the extra section: a valid patch of a.txt.
    const std::string plusOne(5, '\x01');
    // The record (5, 1, 0) writes 5 + 1 = 6 bytes, the declared size. Its success shows that
    // handPatch builds a valid patch, so the refusals below come from what each case changes.
    ASSERT_EQ(apply(ParallelPatchBuilder().patch("a.txt", handPatch(6, {{5, 1, 0}}, plusOne, "!")).build()), 0);
    EXPECT_EQ(read("/out/a.txt"), "bmqib!");

    // The patches are built by functions so that building happens inside the loop, under the
    // case's trace. Two traced: with size 5 and record (5, 1, 0), the add fills all five bytes and
    // the extra byte has no room; with size 9 and record (5, 0, 0), four bytes are still due when
    // the control section runs out.
    struct Case {
        const char* name;
        std::function<common::Bytes()> patch;
    } cases[] = {
        {"a member escaping the tree", [] { return ParallelPatchBuilder().file("../escaped.txt", "x").build(); }},
        {"an absolute member", [] { return ParallelPatchBuilder().member("files//escaped.txt", {'x'}).build(); }},
        {"a removal escaping the tree", [] { return ParallelPatchBuilder().remove({"../in/a.txt"}).build(); }},
        {"a member of no kind", [] { return ParallelPatchBuilder().member("other/a.txt", {'x'}).build(); }},
        {"a patch of a missing file", [&] { return ParallelPatchBuilder().patch("missing", handPatch(1, {{0, 1, 0}}, "", "x")).build(); }},
        {"not a BSDIFF40 patch", [] { return ParallelPatchBuilder().patch("a.txt", {'n', 'o'}).build(); }},
        {"a record writing past the new size", [&] { return ParallelPatchBuilder().patch("a.txt", handPatch(4, {{5, 0, 0}}, plusOne, "")).build(); }},
        {"an extra copy past the new size", [&] { return ParallelPatchBuilder().patch("a.txt", handPatch(5, {{5, 1, 0}}, plusOne, "!")).build(); }},
        {"a control section ending early", [&] { return ParallelPatchBuilder().patch("a.txt", handPatch(9, {{5, 0, 0}}, plusOne, "")).build(); }},
        {"a negative new size", [&] { return ParallelPatchBuilder().patch("a.txt", handPatch(-5, {{5, 0, 0}}, plusOne, "")).build(); }},
        {"a length with bit 63 set", [&] { return ParallelPatchBuilder().patch("a.txt", handPatch(1, {{0, 1, 0}}, "", "x", true)).build(); }},
        {"not an archive", [] { return common::Bytes{'j', 'u', 'n', 'k'}; }},
    };
    // The output carries over from case to case, and a.txt there is already "bmqib!". Patches
    // still start from "alpha", since the old bytes come from the input.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<common::Error> error;
        EXPECT_NE(apply(c.patch(), &error), 0);
        EXPECT_TRUE(error);
    }
    // Where "../escaped.txt" would land if it were followed from /out.
    EXPECT_FALSE(stdfs::exists(host("/escaped.txt")));
    // The removal case names this file, so its text shows that the removal did not reach the
    // input.
    EXPECT_EQ(read("/in/a.txt"), "alpha");
}

}  // namespace
}  // namespace platform::parallelpatch
