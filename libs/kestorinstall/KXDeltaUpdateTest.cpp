// Binary patches (BSDIFF40) and the hard-link copy of a tree, plain and with a delta manifest.

#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fs/FileFlags.h"
#include "common/log/Capture.h"
#include "libs/kestorinstall/KXBinaryPatch.h"
#include "libs/kestorinstall/KXDeltaUpdate.h"
#include "libs/kestorinstall/KXTestSupport.h"
#include "platform/testkit/Processes.h"

namespace kestor {
namespace {

namespace stdfs = std::filesystem;

std::string bzip(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

std::string le64(std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

struct Record {
    std::uint64_t add, copy;
    std::int64_t seek;
};

// A BSDIFF40 patch from its parts, with the given declared new size.
std::string makePatch(const std::vector<Record>& records, const std::string& diff, const std::string& extra, std::uint64_t newSize) {
    std::string control;
    for (const Record& r : records) {
        const std::uint64_t seek = r.seek < 0 ? (static_cast<std::uint64_t>(-r.seek) | (std::uint64_t{1} << 63)) : static_cast<std::uint64_t>(r.seek);
        control += le64(r.add) + le64(r.copy) + le64(seek);
    }
    const std::string c = bzip(control), d = bzip(diff), e = bzip(extra);
    return "BSDIFF40" + le64(c.size()) + le64(d.size()) + le64(newSize) + c + d + e;
}

class KXDeltaUpdateTest : public testing::InstallationLibraryTest {
protected:
    static void write(const std::string& devicePath, const std::string& content) {
        stdfs::create_directories(host(devicePath).parent_path());
        std::ofstream(host(devicePath), std::ios::binary) << content;
    }
    static std::string read(const std::string& devicePath) {
        std::ifstream in(host(devicePath), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Applies `patch` to `old`; the output, or none when patch_file failed.
    static std::optional<std::string> apply(const std::string& old, const std::string& patch) {
        write("/tmp/old", old);
        write("/tmp/patch", patch);
        const int out = ::open(host("/tmp/new").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        const int result = patch_file("/tmp/old", "/tmp/patch", common::BorrowedFd(out));
        ::close(out);
        if (result != 0) return std::nullopt;
        return read("/tmp/new");
    }
    static std::string bsdiff(const std::string& oldPath, const std::string& newPath, const std::string& patchPath) {
        auto ran = platform::testkit::runTool({"/usr/bin/bsdiff", host(oldPath).string(), host(newPath).string(), host(patchPath).string()},
                                              host("/tmp/bsdiff.out"));
        EXPECT_EQ(ran.status, 0) << ran.output;
        return read(patchPath);
    }
};

TEST_F(KXDeltaUpdateTest, ABsdiffPatchTurnsTheOldFileIntoTheNewByteForByte) {
    if (!stdfs::exists("/usr/bin/bsdiff")) GTEST_SKIP() << "bsdiff is not installed";
    std::string a, b;
    for (int i = 0; i < 200000; ++i) a += static_cast<char>((i * 7) % 251);
    b = a.substr(1000, 90000) + "inserted text" + a.substr(95000) + std::string(70000, 'z');
    b[5000] ^= 0x5a;
    write("/tmp/a", a);
    write("/tmp/b", b);
    const std::string patch = bsdiff("/tmp/a", "/tmp/b", "/tmp/ab.patch");
    EXPECT_EQ(apply(a, patch), b);
}

TEST_F(KXDeltaUpdateTest, HostilePatchesAreRefusedWithTheirMessage) {
    const std::string old = "abcdef";
    struct Case {
        const char* name;
        std::string patch;
        std::optional<std::string> expected;
        const char* message;
    } cases[] = {
        {"short header", "BSDIFF40", std::nullopt, "failed to read header"},
        {"bad magic", "BSDIFF41" + makePatch({}, "", "", 0).substr(8), std::nullopt, "bad magic"},
        {"empty new file", makePatch({}, "", "", 0), std::string(), nullptr},
        {"negative seek reads back", makePatch({{3, 0, -3}, {3, 1, 0}}, std::string(6, '\0'), "!", 7), std::string("abcabc!"), nullptr},
        {"seek before the start", makePatch({{1, 0, -5}, {1, 0, 0}}, std::string(2, '\0'), "", 2), std::nullopt, "from orig file"},
        {"add past the old file", makePatch({{8, 0, 0}}, std::string(8, '\0'), "", 8), std::nullopt, "read 6 from orig file, expected 8"},
        {"record past the new size", makePatch({{3, 4, 0}}, std::string(3, '\0'), "wxyz", 5), std::nullopt, "writes past"},
        {"bit 63 length", makePatch({{(std::uint64_t{1} << 63) | 1, 0, 0}}, "", "", 5), std::nullopt, "writes past"},
        {"records end early", makePatch({{2, 0, 0}}, std::string(2, '\0'), "", 4), std::nullopt, "failed to read control block"},
        {"short extra", makePatch({{0, 3, 0}}, "", "x", 3), std::nullopt, "read 1 from extra sect, expected 3"},
    };
    for (const Case& c : cases) {
        common::log::Capture capture;
        EXPECT_EQ(apply(old, c.patch), c.expected) << c.name;
        if (c.message) {
            EXPECT_TRUE(capture.contains(c.message)) << c.name << "\n" << capture.dump();
        }
        if (!c.expected) {
            EXPECT_TRUE(capture.contains("patch failed")) << c.name;
        }
    }
}

// ---- the hard-link copy ----

class KXHardlinkCopyTest : public KXDeltaUpdateTest {
protected:
    void SetUp() override {
        KXDeltaUpdateTest::SetUp();
        write("/src/App.app/Info.plist", "info");
        write("/src/App.app/exec", "old executable");
        write("/src/App.app/Assets/one", "1");
        write("/src/App.app/Assets/two", "2");
        write("/src/App.app/Gone/x", "x");
        stdfs::create_symlink("Assets/one", host("/src/App.app/link"));
        stdfs::create_directories(host("/dst"));
    }
    static ino_t inode(const std::string& devicePath) { return lstatOf(devicePath).st_ino; }
    static std::string manifest(int version, const std::string& source, const std::string& commands, const std::string& digest = "",
                                const std::string& devices = "") {
        std::string text = "zelD\n" + std::to_string(version) + "\n" + source + "\n";
        if (version >= 2) text += digest + "\n";
        if (version >= 3) text += devices + "\n";
        write("/tmp/manifest", text + commands);
        return "/tmp/manifest";
    }
    static KXDeltaExpectations expect(std::optional<std::string> version, std::optional<std::string> shortVersion = std::nullopt) {
        KXDeltaExpectations e;
        e.version = std::move(version);
        e.shortVersion = std::move(shortVersion);
        return e;
    }
};

TEST_F(KXHardlinkCopyTest, APlainCopyLinksEveryFileAndCopiesLinks) {
    std::uint64_t size = 0;
    ASSERT_TRUE(hardlink_copy_hierarchy("/src/App.app", "/dst/Copy.app", std::nullopt, {}, &size));
    EXPECT_EQ(inode("/dst/Copy.app/exec"), inode("/src/App.app/exec"));
    EXPECT_EQ(inode("/dst/Copy.app/Assets/two"), inode("/src/App.app/Assets/two"));
    EXPECT_EQ(stdfs::read_symlink(host("/dst/Copy.app/link")), "Assets/one");
    EXPECT_GT(size, 0u);
    // Into an existing empty directory too; not into a file, nor over entries already there.
    stdfs::create_directories(host("/dst/Empty"));
    EXPECT_TRUE(hardlink_copy_hierarchy("/src/App.app", "/dst/Empty", std::nullopt, {}));
    write("/dst/File", "f");
    common::log::Capture capture;
    EXPECT_FALSE(hardlink_copy_hierarchy("/src/App.app", "/dst/File", std::nullopt, {}));
    EXPECT_TRUE(capture.contains("but it's not a directory"));
    EXPECT_FALSE(hardlink_copy_hierarchy("/src/App.app", "/dst/Copy.app", std::nullopt, {}));
    EXPECT_TRUE(capture.contains("exists at file location in dest path")) << capture.dump();
}

// A file the kernel will not link (immutable here) is copied in its place, and the copy goes on
// linking the rest.
TEST_F(KXHardlinkCopyTest, AFileThatCannotBeLinkedIsCopiedInItsPlace) {
    if (!common::fs::setFileFlags(host("/src/App.app/exec"), common::fs::kUserImmutable)) GTEST_SKIP() << "no immutable files here";
    struct Mutable {
        stdfs::path file;
        ~Mutable() { (void)common::fs::setFileFlags(file, 0); }
    } restore{host("/src/App.app/exec")};
    common::log::Capture capture;
    ASSERT_TRUE(hardlink_copy_hierarchy("/src/App.app", "/dst/Copy.app", std::nullopt, {})) << capture.dump();
    EXPECT_TRUE(capture.contains("link of " + host("/src/App.app/exec").string())) << capture.dump();
    EXPECT_NE(inode("/dst/Copy.app/exec"), inode("/src/App.app/exec"));
    EXPECT_EQ(platform::testkit::readText(host("/dst/Copy.app/exec")), "old executable");
    EXPECT_EQ(inode("/dst/Copy.app/Assets/two"), inode("/src/App.app/Assets/two"));
}

// A link whose target does not fit the copy's path buffer is not cut short: the copy fails.
TEST_F(KXHardlinkCopyTest, ALinkTargetTooLongForAPathFailsTheCopy) {
    for (const std::size_t length : {1023u, 1024u}) {
        SCOPED_TRACE(length);
        const std::string target(length, 'a');
        stdfs::remove(host("/src/App.app/long"));
        stdfs::create_symlink(target, host("/src/App.app/long"));
        stdfs::remove_all(host("/dst/Copy.app"));
        common::log::Capture capture;
        const bool copied = hardlink_copy_hierarchy("/src/App.app", "/dst/Copy.app", std::nullopt, {});
        if (length < 1024) {
            ASSERT_TRUE(copied) << capture.dump();
            EXPECT_EQ(stdfs::read_symlink(host("/dst/Copy.app/long")), target);
        } else {
            EXPECT_FALSE(copied);
            EXPECT_TRUE(capture.contains("Can't read symlink")) << capture.dump();
            EXPECT_TRUE(capture.contains("Failed to copy symlink")) << capture.dump();
        }
    }
}

TEST_F(KXHardlinkCopyTest, ManifestHeadersAreCheckedAgainstTheInstalledBundle) {
    const std::string digest(64, 'a');
    KXDeltaExpectations devices = expect("12");
    devices.infoPlistDigest = digest;
    devices.supportedDevices = std::vector<std::string>{"b", "a"};
    struct Case {
        const char* name;
        std::string header;  // the manifest up to the commands
        KXDeltaExpectations expected;
        const char* message;  // none: accepted
    } cases[] = {
        {"version 1", "zelD\n1\n12 \n", expect("12"), nullptr},
        {"other magic", "zelX\n1\n12 \n", expect("12"), "Stream had invalid magic: zelX"},
        {"version 4", "zelD\n4\n12 \n", expect("12"), "Manifest had invalid version: 4; expected 1, 2, or 3"},
        {"no blank", "zelD\n1\n12\n", expect("12"), "Got manifest for version \"12\", but expected version \"12 \""},
        {"no version is 0", "zelD\n1\n0 1.0\n", expect(std::nullopt, "1.0"), nullptr},
        {"digest", "zelD\n2\n12 \n" + digest + "\n", devices, nullptr},
        {"other digest", "zelD\n2\n12 \n" + std::string(64, 'b') + "\n", devices, "compare of info plist hash failed"},
        {"no expected digest", "zelD\n2\n12 \n" + digest + "\n", expect("12"), "expected_infoplisthash is NULL"},
        {"same devices", "zelD\n3\n12 \n" + digest + "\na b\n", devices, nullptr},
        {"fewer devices", "zelD\n3\n12 \n" + digest + "\na\n", devices, "Expected supported devices had devices that were not in patch: (b)"},
        {"more devices", "zelD\n3\n12 \n" + digest + "\na b c\n", devices, "Patch listed devices that were not in expected supported devices: (c)"},
        {"no devices in patch", "zelD\n3\n12 \n" + digest + "\n\n", devices, "Existing app lists supported devices but there were none"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string destination = "/dst/" + std::to_string(++n);
        write("/tmp/manifest", c.header + "-Gone\n+exec\nxEOF\n");
        write(destination + "/exec", "new executable");
        common::log::Capture capture;
        const bool ok = hardlink_copy_hierarchy("/src/App.app", destination, "/tmp/manifest", c.expected);
        EXPECT_EQ(ok, c.message == nullptr) << c.name << "\n" << capture.dump();
        if (c.message) {
            EXPECT_TRUE(capture.contains(c.message)) << c.name << "\n" << capture.dump();
        }
    }
}

TEST_F(KXHardlinkCopyTest, CommandsReplaceRemovePatchAndLinkTheRest) {
    write("/dst/exec", "new executable");  // "+": already in the staged update
    write("/dst/Assets/two", "");          // "^": the patch is staged at the path
    std::uint64_t size = 0;
    if (stdfs::exists("/usr/bin/bsdiff")) {
        write("/tmp/two-new", "2 and more");
        write("/dst/Assets/two", bsdiff("/src/App.app/Assets/two", "/tmp/two-new", "/tmp/two.patch"));
    }
    const bool patched = stdfs::exists("/usr/bin/bsdiff");
    const std::string commands =
        std::string("=Assets/one\t1700000000\n") + (patched ? "^Assets/two\n" : "+Assets/two\n") + "-Gone\n+exec\nxEOF\n";
    ASSERT_TRUE(hardlink_copy_hierarchy("/src/App.app", "/dst", manifest(1, "3 ", commands), expect("3"), &size));
    EXPECT_EQ(read("/dst/exec"), "new executable");
    EXPECT_NE(inode("/dst/exec"), inode("/src/App.app/exec"));
    EXPECT_FALSE(stdfs::exists(host("/dst/Gone")));
    EXPECT_EQ(inode("/dst/Assets/one"), inode("/src/App.app/Assets/one")) << "unchanged files are hard links";
    EXPECT_EQ(inode("/dst/Info.plist"), inode("/src/App.app/Info.plist"));
    if (patched) {
        EXPECT_EQ(read("/dst/Assets/two"), "2 and more");
    }
    EXPECT_TRUE(stdfs::is_symlink(host("/dst/link")));
}

TEST_F(KXHardlinkCopyTest, BrokenStreamsAndUnsafeDestinationsFail) {
    struct Case {
        const char* name;
        std::string commands;
        std::function<void()> prepare;
        const char* message;
    } cases[] = {
        {"no end record", "-Gone\n", {}, "Failed to read next manifest command"},
        {"command inside a skipped directory", "-Gone\n-Gone/x\nxEOF\n", {}, "still commands remaining in manifest"},
        {"bad EOF", "xEND\n", {}, "Got malformed EOF marker"},
        {"zero touch time", "=exec\t0\nxEOF\n", {}, "Invalid touch time \"0\" found for path \"exec\""},
        {"unknown command", "*exec\nxEOF\n", {}, "Stream had invalid command: 42"},
        {"file already there", "xEOF\n", [] { write("/dst/exec", "x"); }, "exists at file location in dest path"},
        {"patch missing", "^exec\nxEOF\n", {}, "Entity does not exist at file location in dest path"},
        {"a link in the destination", "xEOF\n",
         [] {
             stdfs::create_directories(host("/elsewhere"));
             stdfs::create_directory_symlink(host("/elsewhere"), host("/dst/Assets"));
         },
         "Found symlink at destination path"},
    };
    for (const Case& c : cases) {
        stdfs::remove_all(host("/dst"));
        stdfs::create_directories(host("/dst"));
        if (c.prepare) c.prepare();
        common::log::Capture capture;
        EXPECT_FALSE(hardlink_copy_hierarchy("/src/App.app", "/dst", manifest(1, "3 ", c.commands), expect("3"))) << c.name;
        EXPECT_TRUE(capture.contains(c.message)) << c.name << "\n" << capture.dump();
        EXPECT_FALSE(stdfs::exists(host("/elsewhere/one"))) << c.name;
    }
}


// Root without CAP_FOWNER cannot chmod another user's directory, so the final fixup of the
// copied root fails, and with it the whole copy.
TEST_F(KXHardlinkCopyTest, AFailedFinalChmodFailsTheCopy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    stdfs::create_directories(host("/locked/src"));
    stdfs::create_directories(host("/locked/dst"));
    ASSERT_EQ(::chmod(host("/locked/src").c_str(), 0577), 0);
    ASSERT_EQ(::chmod(host("/locked/dst").c_str(), 0777), 0) << "the mode the first visit wants: no chmod then";
    ASSERT_EQ(::chown(host("/locked/dst").c_str(), 1234, 1234), 0);
    const auto copyWithoutFowner = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return 3;
        data[0].effective &= ~(1u << CAP_FOWNER);
        if (::syscall(SYS_capset, &header, data) != 0) return 3;
        common::log::Capture capture;
        if (hardlink_copy_hierarchy("/locked/src", "/locked/dst", std::nullopt, {})) return 0;
        return capture.contains("chmod of '") ? 1 : 2;
    };
    EXPECT_EXIT(std::_Exit(copyWithoutFowner()), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace kestor
