// The executable readers and the signature-agnostic hasher on synthetic Mach-O files and on the
// host's own ELF executables.

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/fs/StateFile.h"

#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXMachO.h"
#include "libs/codefixtures/ExecutableImages.h"
#include "libs/kestorinstall/KXSignatureAgnosticHasher.h"
#include "libs/kestorinstall/KXTestSupport.h"
#include "platform/device/Device.h"

namespace kestor {
namespace {

using common::Value;
using codefixtures::MachOSlice;

class KXMachOTest : public testing::InstallationLibraryTest {
protected:
    void SetUp() override {
        InstallationLibraryTest::SetUp();
        // The slices the device "runs": (12, 12) only.
        ASSERT_TRUE(device().setProperties({{"CPUGradeTable", common::Array{Value(common::Array{Value::int64(12), Value::int64(12)})}}}));
    }
    std::string put(const std::string& name, const common::Bytes& bytes) {
        const std::string path = "/private/var/mobile/Exe/" + name;
        writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    static common::Result<KXSignatureAgnosticHasher> hash(const std::string& path, std::optional<std::string> section = std::nullopt) {
        KXSignatureAgnosticHasher hasher(path, std::move(section));
        TRY(hasher.performHashWithError());
        return hasher;
    }
    // The host executable running this test, inside the device root, signed with `blob`.
    std::string hostExecutable(const std::string& name, const std::string& blob) {
        std::ifstream self("/proc/self/exe", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
        const std::uint64_t offset = bytes.size();
        bytes += blob;
        bytes += "TSCSEND";
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<char>(offset >> (8 * i)));
        return put(name, common::Bytes(bytes.begin(), bytes.end()));
    }
};

TEST_F(KXMachOTest, ArchitectureMatchingTakesTheFirstRunnableSliceAndTheHostsOwnExecutables) {
    const auto other = codefixtures::machOSlice({.cputype = 7, .cpusubtype = 3});
    const auto runnable = codefixtures::machOSlice({});
    struct Case {
        const char* name;
        common::Bytes bytes;
        std::int64_t code;  // 0: runs
        const char* message;
    };
    const std::vector<Case> cases{
        {"fat with a runnable slice second", codefixtures::fatFile({other, runnable}), 0, ""},
        {"fat for other processors", codefixtures::fatFile({other, other}), 15, "Failed to find matching arch for FAT input file"},
        {"thin and runnable", runnable, 0, ""},
        {"thin for another processor", other, 15, "Failed to find matching arch for 64-bit Mach-O input file"},
        {"too small", common::Bytes(20, 1), 15, "Unknown binary format for input file"},
        {"1025 fat archs", codefixtures::fatFile({runnable}, 1025), 4, "Number of fat archs 1025 exceeds the maximum 1024"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto matched = KXMachOFileMatchesMyArchitecture(put("m" + std::to_string(++n), c.bytes));
        if (!c.code) {
            EXPECT_TRUE(matched) << matched.error().description();
            continue;
        }
        ASSERT_FALSE(matched);
        EXPECT_TRUE(KXIsInstallerError(matched.error(), c.code)) << matched.error().description();
        EXPECT_NE(matched.error().localizedDescription().find(c.message), std::string::npos) << matched.error().localizedDescription();
    }

    EXPECT_TRUE(KXMachOFileMatchesMyArchitecture(hostExecutable("host", "blob")));
    auto foreign = common::fs::readFile(host(hostExecutable("foreign", "blob")));
    ASSERT_TRUE(foreign);
    (*foreign)[18] ^= 0x40;  // e_machine: another processor
    auto refused = KXMachOFileMatchesMyArchitecture(put("foreign", *foreign));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(KXIsInstallerError(refused.error(), 15));

    std::filesystem::create_symlink(host("/private/var/mobile/Exe/m3"), host("/private/var/mobile/Exe/link"));
    EXPECT_TRUE(KXIsInstallerError(KXMachOFileMatchesMyArchitecture("/private/var/mobile/Exe/link").error(), 4)) << "a link is not followed";
}

TEST_F(KXMachOTest, AFailingGradeQueryMakesEverySliceUnsupported) {
    // A client that finds neither published properties nor a device daemon to ask.
    std::filesystem::remove_all(common::fs::platformStateDir() / "device" / "properties.published");
    platform::device::Device::setSharedForTesting(platform::device::Device::connect());
    auto refused = KXMachOFileMatchesMyArchitecture(put("thin", codefixtures::machOSlice({})));
    platform::device::Device::setSharedForTesting(device_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(KXIsInstallerError(refused.error(), 15));
}

TEST_F(KXMachOTest, TheSliceWalkerRefusesWhatItCannotReadBeforeTouchingAnEntry) {
    struct Case {
        const char* name;
        common::Bytes bytes;
        bool walks;
        std::size_t slices;
    };
    // A fat header written in this host's order (magic and count), its entries big-endian.
    common::Bytes hostFat = codefixtures::fatFile({codefixtures::machOSlice({})});
    std::reverse(hostFat.begin(), hostFat.begin() + 4);
    std::reverse(hostFat.begin() + 4, hostFat.begin() + 8);
    // Only the magic in host order: the count then reads 0x01000000, past the limit.
    common::Bytes hostMagicOnly = codefixtures::fatFile({codefixtures::machOSlice({})});
    std::reverse(hostMagicOnly.begin(), hostMagicOnly.begin() + 4);
    common::Bytes endingWithItsCommands = codefixtures::machOSlice({});
    std::uint32_t sizeofcmds;
    std::memcpy(&sizeofcmds, &endingWithItsCommands[20], 4);
    endingWithItsCommands.resize(32 + sizeofcmds);
    common::Bytes elf(64, 0);
    std::memcpy(elf.data(), "\x7f" "ELF", 4);
    const std::vector<Case> cases{
        {"thin", codefixtures::machOSlice({}), true, 1},
        {"fat of two", codefixtures::fatFile({codefixtures::machOSlice({}), codefixtures::machOSlice({.cpusubtype = 13})}), true, 2},
        {"1025 fat archs", codefixtures::fatFile({codefixtures::machOSlice({})}, 1025), false, 0},
        {"a fat header in host order", hostFat, true, 1},
        {"a host-order fat magic over a big-endian count", hostMagicOnly, false, 0},
        {"an ELF file", elf, false, 0},
        {"commands up to the end of the file", endingWithItsCommands, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t seen = 0;
        EXPECT_EQ(KXEnumerateMachOSlicesAtPath(put("w" + std::to_string(++n), c.bytes), [&](const KXFatArch*, std::span<const std::uint8_t>) {
                      ++seen;
                      return true;
                  }),
                  c.walks);
        EXPECT_EQ(seen, c.slices);
    }
    EXPECT_EQ(KXMaxLinkedSDKVersionAtPath(put("sdk", codefixtures::fatFile({codefixtures::machOSlice({.sdkVersion = 0x00030000}),
                                                                       codefixtures::machOSlice({.cpusubtype = 13, .sdkVersion = 0x00040100})}))),
              0x00040100u);
    common::log::Capture capture;
    const KXLinkedSDKVersion elfVersion = KXReadMaxLinkedSDKVersionAtPath(hostExecutable("nosdk", "blob"));
    EXPECT_EQ(elfVersion.version, 0u);
    EXPECT_TRUE(elfVersion.read) << "an ELF executable is read: it records no SDK";
    EXPECT_FALSE(capture.contains({.level = common::log::Level::Error})) << "nothing is wrong with an ELF app";
    const KXLinkedSDKVersion missing = KXReadMaxLinkedSDKVersionAtPath("/private/var/mobile/Exe/none");
    EXPECT_EQ(missing.version, 0u);
    EXPECT_FALSE(missing.read);
    EXPECT_TRUE(capture.contains("Failed to iterate macho file at"));
}

TEST_F(KXMachOTest, HashesIgnoreOnlyWhatASignatureChanges) {
    const auto digestOf = [&](const std::string& name, const MachOSlice& slice) {
        auto h = hash(put(name, codefixtures::machOSlice(slice)));
        EXPECT_TRUE(h) << h.error().description();
        return h ? h->hashes() : std::map<std::uint64_t, common::Bytes>{};
    };
    const auto first = digestOf("a", {});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.begin()->first, KXSignatureAgnosticHasher::packedNumberForCPUType(12, 12));
    EXPECT_EQ(first.begin()->second.size(), 20u);
    EXPECT_EQ(digestOf("resigned", {.signatureSize = 200, .linkeditFileSize = 300}), first);
    EXPECT_NE(digestOf("changed", {.codeByte = 0x91}), first);

    const std::string a = hostExecutable("elf-a", "first signature"), b = hostExecutable("elf-b", "a longer, second signature");
    auto ha = hash(a, ".text"), hb = hash(b, "__wristel");
    ASSERT_TRUE(ha && hb) << (ha ? hb.error() : ha.error()).description();
    EXPECT_EQ(ha->hashes(), hb->hashes());
    ASSERT_EQ(ha->hashes().size(), 1u);
    std::uint32_t type, subtype;
    KXSignatureAgnosticHasher::unpackPackedCpuTypeAndSubType(ha->hashes().begin()->first, &type, &subtype);
    EXPECT_NE(type, 0u);
    EXPECT_EQ(subtype, 0u);
    EXPECT_TRUE(ha->hasNamedSection());
    EXPECT_FALSE(hb->hasNamedSection());
}

TEST_F(KXMachOTest, TheHasherRefusesSlicesItCannotTrust) {
    struct Case {
        const char* name;
        common::Bytes bytes;
        const char* message;  // none: hashes
    };
    const std::vector<Case> cases{
        {"commands of 4096 bytes", codefixtures::machOSlice({.padCommandsTo = 4096}), nullptr},
        {"commands of 4097 bytes", codefixtures::machOSlice({.padCommandsTo = 4097}), "Invalid mach_header.sizeofcmds"},
        {"no code signature", codefixtures::machOSlice({.withSignature = false}), "Failed to find LC_CODE_SIGNATURE load command"},
        {"__LINKEDIT after the signature", codefixtures::machOSlice({.linkeditAfterSignature = true}),
         "__LINKEDIT segment found after LC_CODE_SIGNATURE load command"},
        {"two slices of one key", codefixtures::fatFile({codefixtures::machOSlice({}), codefixtures::machOSlice({})}), "Already have an entry in hashes dictionary"},
        {"a dynamic library", codefixtures::machOSlice({.filetype = 6}), "Mach header specified unknown filetype 6"},
        {"an unsigned host executable", common::Bytes(), "Failed to find the code signature trailer"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        if (c.bytes.empty()) {
            auto self = common::fs::readFile("/proc/self/exe");
            ASSERT_TRUE(self);
            path = put("unsigned", *self);
        } else {
            path = put("h" + std::to_string(++n), c.bytes);
        }
        auto hashed = hash(path);
        if (!c.message) {
            EXPECT_TRUE(hashed) << hashed.error().description();
            continue;
        }
        ASSERT_FALSE(hashed);
        EXPECT_TRUE(KXIsInstallerError(hashed.error(), 73));
        EXPECT_NE(hashed.error().localizedDescription().find(c.message), std::string::npos) << hashed.error().localizedDescription();
    }
    // The named section must be in every slice.
    auto both = hash(put("both", codefixtures::fatFile({codefixtures::machOSlice({.dataSection = "__wristel"}),
                                                   codefixtures::machOSlice({.cpusubtype = 13, .dataSection = "__wristel"})})),
                     "__wristel");
    auto one = hash(put("one", codefixtures::fatFile({codefixtures::machOSlice({.dataSection = "__wristel"}), codefixtures::machOSlice({.cpusubtype = 13})})),
                    "__wristel");
    ASSERT_TRUE(both && one);
    EXPECT_TRUE(both->hasNamedSection());
    EXPECT_FALSE(one->hasNamedSection());
    EXPECT_EQ(one->hashes().size(), 2u);
}

}  // namespace
}  // namespace kestor
