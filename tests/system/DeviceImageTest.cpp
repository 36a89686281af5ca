// The device image (what a plain `cmake --install` lays out, what ./run boots) holds the system
// and nothing of its tests: no test double, no test-only build, no job running a program the
// system does not deliver, no grant of the test runner's operation, and no hook by which a
// device process could switch a program into behaving for a test.
#include <elf.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/testhooks/TestHooks.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace {

namespace stdfs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;
using platform::testkit::linesOf;

constexpr const char* kDiagnosticsService = "com.tamsor.vodiroreved.service.xpc";

// The programs of the device image, and every component's (test-only ones too), as the build
// lists them.
std::set<std::string> devicePrograms() {
    const std::vector<std::string> lines = linesOf(stdfs::path(std::getenv("WRIST_BUILD_DIR")) / "device-programs.txt");
    return {lines.begin(), lines.end()};
}
std::set<std::string> testOnlyPrograms() {
    const std::set<std::string> device = devicePrograms();
    std::set<std::string> testOnly;
    for (const std::string& line : linesOf(stdfs::path(std::getenv("WRIST_BUILD_DIR")) / "component-programs.txt")) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && !device.count(line.substr(tab + 1))) testOnly.insert(line.substr(tab + 1));
    }
    return testOnly;
}

struct ImageJob {
    std::string file;
    std::string label;
    std::string program;  // Program, else the first of ProgramArguments
    std::vector<std::string> services;
};

std::vector<ImageJob> imageJobs() {
    std::vector<ImageJob> jobs;
    for (const char* folder : {"/System/Library/ZideveDaemons", "/Library/ZideveDaemons", "/System/Library/ZideveAgents"}) {
        std::error_code ec;
        for (const auto& entry : stdfs::directory_iterator(common::fs::hostPath(folder), ec)) {
            if (entry.path().extension() != ".plist") continue;
            ImageJob job{entry.path().string(), "", "", {}};
            const auto definition = common::plist::readFile(entry.path());
            if (definition) {
                job.label = definition->stringAt("Label") ? *definition->stringAt("Label") : "";
                const common::Array* arguments = definition->arrayAt("ProgramArguments");
                if (definition->stringAt("Program")) job.program = *definition->stringAt("Program");
                else if (arguments && !arguments->empty() && arguments->front().string()) job.program = *arguments->front().string();
                if (const common::Value* services = definition->find("MachServices"); services && services->dictionary())
                    for (const auto& [name, value] : *services->dictionary()) job.services.push_back(name);
            }
            jobs.push_back(std::move(job));
        }
    }
    return jobs;
}

// Names only a hook of a test reads: the test hooks' environment, what earlier builds' hooks
// read, the diagnostics double's script, and the marks of test-only code. The spec'd installer
// operation "dieForTesting" (entitlement-checked, see kestord and its helper) is the system's
// own.
const std::vector<std::string> kHookNames = {
    platform::testhooks::kTestPointVariable, platform::testhooks::kWorkerCapVariable,
    platform::testhooks::kFailIdentityRestoreVariable, "KESTOR_HELPER_FAIL", "WRIST_UI_DUMP", "--paired-phone-link",
    "fake-vodiroreved", "_FOR_TESTING", "ForTesting"};
const std::vector<std::string> kSystemNames = {"dieForTesting"};

// The data an ELF file's code reads (its allocated, non-executable sections holding bytes:
// strings, tables), not its symbol tables: a test-only function's name is no hook while nothing
// the device runs calls it.
std::optional<std::string> programData(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    in.seekg(static_cast<std::streamoff>(header.e_shoff));
    in.read(reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr)));
    if (!in) return std::nullopt;
    std::string data;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_PROGBITS || !(section.sh_flags & SHF_ALLOC) || (section.sh_flags & SHF_EXECINSTR)) continue;
        std::string bytes(section.sh_size, '\0');
        in.seekg(static_cast<std::streamoff>(section.sh_offset));
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
        data += bytes;
        data += '\0';
    }
    return data;
}

// Whether the `length` bytes at `at` lie inside an identifier of a mangled C++ name (its
// length in digits, then the identifier): run-time type names of a test-only function's
// lambdas, which the data holds beside the code that nothing the device runs calls.
bool insideMangledIdentifier(const std::string& data, std::size_t at, std::size_t length) {
    auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t start = at; start > 0 && identifier(data[start - 1]); --start) {
        std::size_t digits = start;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(data[digits - 1]))) --digits;
        if (digits == start || start - digits > 4) continue;
        if (start + std::stoul(data.substr(digits, start - digits)) >= at + length) return true;
    }
    return false;
}

// A hook name in the data, beyond the system's own names and mangled identifiers that hold it.
bool holdsHookName(std::string data, const std::string& name) {
    for (const std::string& own : kSystemNames)
        for (auto at = data.find(own); at != std::string::npos; at = data.find(own, at)) data.replace(at, own.size(), own.size(), '.');
    for (auto at = data.find(name); at != std::string::npos; at = data.find(name, at + 1))
        if (!insideMangledIdentifier(data, at, name.size())) return true;
    return false;
}

class DeviceImageTest : public ::testing::Test {
protected:
    platform::testkit::Device device_{{.wholeInstall = true}};
};

TEST_F(DeviceImageTest, HoldsNoTestDoubleNorAJobOfAProgramOutsideTheSystem) {
    ASSERT_THAT(device_.prepare(), platform::testkit::Succeeded());
    const std::set<std::string> delivered = devicePrograms();
    const std::set<std::string> testOnly = testOnlyPrograms();
    // The doubles and test-only builds are components too: the list is the build's, not ours.
    ASSERT_TRUE(testOnly.count("/usr/local/bin/fake-vodiroreved"));
    ASSERT_TRUE(testOnly.count(std::string(platform::testkit::kTestBuildsFolder) + "/kestord"));
    for (const std::string& program : testOnly) EXPECT_FALSE(stdfs::exists(common::fs::hostPath(program))) << program;
    for (const std::string& program : delivered) EXPECT_TRUE(stdfs::exists(common::fs::hostPath(program))) << program;

    const std::vector<ImageJob> jobs = imageJobs();
    ASSERT_THAT(jobs, Not(IsEmpty()));
    for (const ImageJob& job : jobs) {
        SCOPED_TRACE(job.file);
        EXPECT_FALSE(job.label.empty());
        EXPECT_TRUE(delivered.count(job.program)) << job.program << " is not a program of the system";
    }
    // Nothing of the image may call kestord's operation for test runners (it ends the daemon):
    // no job and no entitlement fragment grants it.
    std::vector<std::string> grants;
    for (const ImageJob& job : jobs) grants.push_back(job.file);
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(common::fs::hostPath(platform::ipc::kEntitlementFragmentsFolder), ec))
        grants.push_back(entry.path().string());
    for (const std::string& file : grants)
        EXPECT_EQ(platform::testkit::readText(file).find("UnitTestRunner"), std::string::npos) << file;
}

TEST_F(DeviceImageTest, NoInstalledProgramCarriesAHookName) {
    ASSERT_THAT(device_.prepare(), platform::testkit::Succeeded());
    int programs = 0;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(device_.root(), ec); !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::optional<std::string> data = programData(it->path());
        if (!data) continue;
        ++programs;
        for (const std::string& name : kHookNames) EXPECT_FALSE(holdsHookName(*data, name)) << it->path() << " holds " << name;
    }
    EXPECT_FALSE(ec) << ec.message();
    // The search met the system's programs and plug-ins, and finds the hooks of a test-only build.
    EXPECT_GE(programs, static_cast<int>(devicePrograms().size()));
    ASSERT_THAT(device_.install("kestord-testing"), platform::testkit::Succeeded());
    const auto testBuild = programData(device_.host(std::string(platform::testkit::kTestBuildsFolder) + "/kestord"));
    ASSERT_TRUE(testBuild);
    EXPECT_TRUE(holdsHookName(*testBuild, platform::testhooks::kTestPointVariable));
}

// The diagnostics service a bug report asks, on a booted device: served by a program of the
// system, or by nothing (it is not built yet); and no process of the device runs a test-only
// program.
TEST_F(DeviceImageTest, TheBootedDeviceHasNoDiagnosticsDoubleAndRunsNoTestProgram) {
    ASSERT_THAT(device_.boot(), platform::testkit::Succeeded());
    std::optional<std::string> servedBy;
    for (const ImageJob& job : imageJobs())
        for (const std::string& service : job.services)
            if (service == kDiagnosticsService) servedBy = job.program;
    if (servedBy) {
        EXPECT_TRUE(devicePrograms().count(*servedBy)) << kDiagnosticsService << " is served by " << *servedBy;
    } else {
        auto socket = platform::ipc::serviceSocketPath(kDiagnosticsService);
        ASSERT_TRUE(socket);
        EXPECT_FALSE(stdfs::exists(*socket)) << "the launcher serves " << kDiagnosticsService;
        auto connection = platform::ipc::Connection::toService(kDiagnosticsService);
        connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
        connection.activate();
        auto reply = connection.sendWithReplySync(common::Value(common::Dictionary{{"run", "vodiroreved"}, {"compress", true}}));
        connection.cancel();
        EXPECT_FALSE(reply) << "something answers " << kDiagnosticsService;
    }

    const std::set<std::string> testOnly = testOnlyPrograms();
    for (pid_t pid : device_.strayProcesses()) {
        std::error_code ec;
        const stdfs::path executable = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (ec) continue;  // ended meanwhile
        const auto devicePath = common::fs::devicePathOf(executable);
        EXPECT_FALSE(devicePath && testOnly.count(*devicePath)) << *devicePath << " runs (pid " << pid << ")";
    }
}

}  // namespace
