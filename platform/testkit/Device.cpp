/*
 * Builds a device root for a test, runs the launcher on it and cleans up afterwards. `boot` first
 * calls `prepare`, which installs either the chosen components or the whole build, and then starts
 * the launcher and waits until it answers. Jobs and programs can be written into the root with the
 * install and write methods. Installed files may be hard links to images shared by other tests, so
 * a file is changed by putting a new one in its place. `shutdown`, which the destructor also
 * calls, ends the launcher and any process left over.
 */
#include "platform/testkit/Device.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/alerts/AlertResponder.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/launch/Launch.h"
#include "platform/testkit/Ports.h"

namespace platform::testkit {

namespace stdfs = std::filesystem;
using common::Error;
using common::Result;
using common::Unexpected;
using common::Value;

namespace {

Error failure(std::string what) { return Error(common::PlatformError::Invalid, std::move(what)); }

// An unset variable gives an empty string, which the install methods report as an error.
std::string buildDirectory() {
    const char* dir = std::getenv("WRIST_BUILD_DIR");
    return dir ? dir : "";
}

}  // namespace

Device::Device(DeviceOptions options) : options_(std::move(options)) {
    // Jobs run as mobile must reach their programs.
    stdfs::permissions(root(), stdfs::perms(0755));
}

Device::~Device() { shutdown(); }

stdfs::path Device::host(std::string_view devicePath) const { return common::fs::hostPath(devicePath); }

stdfs::path Device::jobLogFolder() const { return ipc::serviceDirectory().parent_path() / "logs"; }

stdfs::path Device::jobLog(std::string_view label) const { return jobLogFolder() / (std::string(label) + ".log"); }

namespace {

// `cmake --install` of the component; its output.
Result<std::string> installComponent(const std::string& build, const stdfs::path& prefix, const std::string& component,
                                     const stdfs::path& output) {
    // One argument, so that a component whose name starts with "-" is not taken for an option.
    ToolResult installed = runTool({WRIST_CMAKE, "--install", build, "--prefix", prefix.string(), "--component=" + component},
                                   output);
    if (installed.status != 0) return Unexpected(failure("cannot install " + component + ": " + installed.output));
    return std::move(installed.output);
}

// The device paths of the component's programs, as the build lists them.
std::vector<std::string> componentPrograms(const std::string& build, const std::string& component) {
    // Each line is a component, a tab and a device path. The tab belongs to the prefix, so asking
    // for "wrist-device" does not match lines of "wrist-deviced".
    std::vector<std::string> programs;
    const std::string prefix = component + "\t";
    for (const std::string& line : linesOf(stdfs::path(build) / "component-programs.txt"))
        if (line.starts_with(prefix)) programs.push_back(line.substr(prefix.size()));
    return programs;
}

// `relative_path` drops the leading slash; joining an absolute path with `/` would discard
// `prefix` and name the system's own file.
stdfs::path trustCacheIn(const stdfs::path& prefix) {
    return prefix / stdfs::path(platform::codesigning::kStaticTrustCachePath).relative_path();
}

// Signs the programs installed under `prefix` as the full install signs the system's, into its
// trust cache (kept and extended with `merge`).
Result<void> signPrograms(const stdfs::path& prefix, const std::vector<std::string>& programs, bool merge, const stdfs::path& output) {
    std::vector<std::string> command{WRIST_CODESIGN, "sign-system"};
    if (merge) command.push_back("--merge");
    command.push_back(prefix.string());
    command.insert(command.end(), programs.begin(), programs.end());
    ToolResult signedPrograms = runTool(command, output);
    if (signedPrograms.status != 0) return Unexpected(failure("cannot sign " + signedPrograms.output));
    return {};
}

// Writes the union of both caches to `into`, or just the added entries when `into` does not exist
// yet. Both must decode, or nothing is written.
Result<void> mergeTrustCache(const stdfs::path& from, const stdfs::path& into) {
    namespace cs = platform::codesigning;
    TRY_ASSIGN(common::Bytes added, common::fs::readFile(from));
    TRY_ASSIGN(cs::TrustCache cache, cs::decodeTrustCache(added));
    if (stdfs::exists(into)) {
        TRY_ASSIGN(common::Bytes existing, common::fs::readFile(into));
        TRY_ASSIGN(cs::TrustCache held, cs::decodeTrustCache(existing));
        cache.merge(held);
    }
    TRY(common::fs::makeDirectories(into.parent_path()));
    // A new file in place of the root's: it may be a link to another component's image.
    return common::fs::writeFileAtomically(into, cs::encodeTrustCache(cache), 0644);
}

}  // namespace

// A component's programs are signed ad hoc into the root's static trust cache, as the full
// install signs the built-in system's, so that what checks them sees built-in code.
Result<void> Device::install(const std::string& component) {
    std::string build = buildDirectory();
    if (build.empty()) return Unexpected(failure("WRIST_BUILD_DIR is not set"));
    const std::vector<std::string> programs = componentPrograms(build, component);
    if (!options_.linkComponents) {
        // Without linking, the component is copied straight into the root and signed there, with
        // merging on so that components installed earlier keep their entries.
        TRY(installComponent(build, root(), component, root() / "install.out"));
        if (programs.empty()) return {};
        return signPrograms(root(), programs, true, root() / "sign.out");
    }
    // The build does not change while its tests run, so the image's files are never rewritten
    // under a root linked to them; files already up to date are not copied again, and the
    // image is signed again only when the install copied something.
    const stdfs::path image = stdfs::path(build) / "testkit-images" / component;
    std::error_code ec;
    stdfs::create_directories(image.parent_path(), ec);
    // The lock keeps other test processes from installing or signing the same image meanwhile, and
    // is held until this method returns. `O_CLOEXEC` matters because a child that inherited the
    // descriptor would keep the lock alive.
    common::UniqueFd lock(::open((image.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0)
        return Unexpected(Error::posix(errno, "locking the image of " + component));
    TRY_ASSIGN(std::string installed, installComponent(build, image, component, root() / "install.out"));
    // The image's trust cache lies beside it: linking never meets another image's file there.
    const stdfs::path trustCache = image.string() + ".trustcache";
    // CMake prints "-- Installing:" for a file it copies and "-- Up-to-date:" for one it leaves. A
    // missing trust cache also leads to signing, for instance after a first run that copied the
    // files but failed to sign them.
    if (!programs.empty() && (installed.find("-- Installing:") != std::string::npos || !stdfs::exists(trustCache))) {
        TRY(signPrograms(image, programs, false, root() / "sign.out"));
        stdfs::rename(trustCacheIn(image), trustCache, ec);
        if (ec) return Unexpected(failure("cannot keep the trust cache of " + component + ": " + ec.message()));
    }
    // `skip_existing` lets several components share a root: a path that is already there keeps its
    // file and is not reported as an error.
    stdfs::copy(image, root(), stdfs::copy_options::recursive | stdfs::copy_options::create_hard_links |
                                   stdfs::copy_options::skip_existing, ec);
    if (ec) return Unexpected(failure("cannot link the image of " + component + ": " + ec.message()));
    if (programs.empty()) return {};
    // The cache was moved out of the image, so linking did not bring it along; its entries are
    // added to the root's here.
    return mergeTrustCache(trustCache, trustCacheIn(root()));
}

std::string launcherProgram() { return WRIST_ZIDEVED; }

Result<ipc::Message> askSampleJob(const ipc::Connection& connection, const std::string& op) {
    Value request{common::Dictionary{}};
    request.set("op", Value(op));
    return connection.sendWithReplySync(std::move(request));
}

// Opens a connection for a single question and cancels it whether or not a reply came.
Result<ipc::Message> askSampleJobOnce(const std::string& service, const std::string& op) {
    ipc::Connection connection = Device::connect(service);
    auto reply = askSampleJob(connection, op);
    connection.cancel();
    return reply;
}

Result<void> writePlistFile(const stdfs::path& host, const Value& value, common::plist::Format format) {
    TRY_ASSIGN(auto bytes, common::plist::write(value, format));
    return common::fs::writeFileAtomically(host, bytes, 0644);
}

// Makes the form the "MachServices" key takes: the names "a" and "b" become {a: true, b: true}.
common::Dictionary serviceNames(std::initializer_list<const char*> names) {
    common::Dictionary services;
    for (const char* name : names) services[name] = Value(true);
    return services;
}

// The file gets mode 0644 whatever the source had; programs go through `installProgram`, which
// makes them executable.
Result<void> Device::installFile(const stdfs::path& from, std::string_view devicePath) {
    TRY_ASSIGN(common::Bytes content, common::fs::readFile(from));
    stdfs::path to = host(devicePath);
    std::error_code ec;
    stdfs::create_directories(to.parent_path(), ec);
    if (ec) return Unexpected(Error::posix(ec.value(), "cannot make " + to.parent_path().string()));
    return common::fs::writeFileAtomically(to, content, 0644);
}

Result<void> Device::installSampleJob() { return installProgram(WRIST_SAMPLE_JOB, kSampleJob); }

Result<void> Device::installProgram(const stdfs::path& built, std::string_view devicePath) {
    stdfs::path program = host(devicePath);
    std::error_code ec;
    // A program already at that path is left as it is, so repeated calls are cheap, but a second
    // call with another `built` does not replace the first.
    if (stdfs::exists(program, ec)) return {};
    stdfs::create_directories(program.parent_path(), ec);
    // The copy is skipped when the folder could not be made, so the check below reports whichever
    // step failed.
    if (!ec) stdfs::copy_file(built, program, ec);
    if (ec) return Unexpected(Error::posix(ec.value(), "cannot install " + program.string()));
    ::chmod(program.c_str(), 0755);
    return {};
}

Result<void> Device::installClient(const stdfs::path& built, std::string_view devicePath, common::Dictionary entitlements) {
    TRY(installProgram(built, devicePath));
    // With no entitlements nothing is granted, and any granted to this path before are not touched
    // here.
    if (entitlements.empty()) return {};
    return ipc::grantEntitlementsForTesting(std::string(devicePath), std::move(entitlements));
}

Result<stdfs::path> Device::writeJob(const std::string& label, common::Dictionary keys, std::string_view folder,
                                     common::plist::Format format) {
    // `label` replaces any "Label" among the given keys, so the key agrees with the file name.
    keys["Label"] = Value(label);
    TRY_ASSIGN(auto bytes, common::plist::write(Value(std::move(keys)), format));
    stdfs::path path = host(folder) / (label + ".plist");
    std::error_code ec;
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return Unexpected(Error::posix(ec.value(), "cannot make " + path.parent_path().string()));
    TRY(common::fs::writeFileAtomically(path, bytes, 0644));
    return path;
}

// Points an installed job at the test build of its program and adds variables to its environment.
// The job file must already be in the root, and the change must come before the launcher reads it
// to have effect.
Result<void> Device::runTestBuild(std::string_view jobFile, common::Dictionary environment) {
    const stdfs::path path = host(jobFile);
    TRY_ASSIGN(Value job, common::plist::readFile(path));
    Value* arguments = job.find("ProgramArguments");
    Value* first = arguments && arguments->array() && !arguments->array()->empty() ? &arguments->array()->front() : nullptr;
    // "Program" is preferred and the first of "ProgramArguments" is the fallback; a job with
    // neither is refused.
    const std::string* program = job.stringAt("Program") ? job.stringAt("Program") : first ? first->string() : nullptr;
    if (!program) return Unexpected(failure(std::string(jobFile) + " names no program"));
    // The name is copied because `program` points into `job`, which is changed below. For a path
    // ending in "/sampled", the component is "sampled-testing" and the new program is "sampled" in
    // the test builds folder.
    const std::string name = stdfs::path(*program).filename().string();
    TRY(install(name + "-testing"));
    const Value testBuild(std::string(kTestBuildsFolder) + "/" + name);
    // Keys the job lacks are not added: each of the two places is rewritten only if it was there.
    if (job.stringAt("Program")) job.set("Program", testBuild);
    if (first) *first = testBuild;
    const Value* given = job.find("EnvironmentVariables");
    common::Dictionary variables = given && given->dictionary() ? *given->dictionary() : common::Dictionary{};
    // The job's own variables are kept, except that a given one of the same name wins.
    for (auto& [name, value] : environment) variables[name] = std::move(value);
    job.set("EnvironmentVariables", Value(std::move(variables)));
    // A new file: the installed one may be linked to an image.
    std::error_code ec;
    stdfs::remove(path, ec);
    return writePlistFile(path, job);
}

Result<stdfs::path> Device::writeSampleJob(const std::string& label, std::vector<std::string> arguments,
                                           common::Dictionary keys, std::string_view folder,
                                           common::plist::Format format) {
    // The program is put in place first, so the job does not name a missing file.
    TRY(installSampleJob());
    common::Array argv{Value(std::string(kSampleJob))};
    for (std::string& a : arguments) argv.emplace_back(std::move(a));
    // The program's path comes first, then `arguments`; a "ProgramArguments" among the given keys
    // is overwritten.
    keys["ProgramArguments"] = Value(std::move(argv));
    return writeJob(label, std::move(keys), folder, format);
}

namespace {

// Changes whenever a build did work: ninja appends to its log then.
std::string buildState(const std::string& build) {
    // Size and modification time, down to the nanosecond, stand for the state of the build. A
    // missing log gives an empty string, which the caller takes as unknown and installs again.
    struct stat st{};
    if (::stat((stdfs::path(build) / ".ninja_log").c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

constexpr std::string_view kBrockeldJob = "/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist";

// brockeld's job with its TCP sockets on `port`, written as a new file (the installed one is
// linked to the image).
Result<void> moveHostLinkTo(int port) {
    const stdfs::path path = common::fs::hostPath(kBrockeldJob);
    TRY_ASSIGN(Value job, common::plist::readFile(path));
    Value* sockets = job.find("Sockets");
    if (!sockets || !sockets->dictionary()) return Unexpected(failure("brockeld's job has no sockets"));
    // Sockets without "SockServiceName" are not on a port and stay as they are; those with it all
    // get the same port.
    for (auto& [name, socket] : *sockets->dictionary())
        if (socket.stringAt("SockServiceName")) socket.set("SockServiceName", Value(std::to_string(port)));
    std::error_code ec;
    stdfs::remove(path, ec);
    return writePlistFile(path, job);
}

// What an earlier install laid into the image and the build no longer installs (a program
// moved, a test double made test-only) goes, as if the image were new: the install lists what
// it laid out in "<build>/install_manifest.txt", kept beside the image for the next one. An
// image without that list is made anew.
stdfs::path keptManifest(const stdfs::path& image) { return image.string() + ".manifest"; }

// Compares the list kept from the last install with the one just made. If the kept list has a, b
// and c and the new one a and c, b is removed from the image.
Result<void> removeNoLongerInstalled(const std::string& build, const stdfs::path& image) {
    const stdfs::path kept = keptManifest(image);
    const std::vector<std::string> now = linesOf(stdfs::path(build) / "install_manifest.txt");
    const std::set<std::string> installed(now.begin(), now.end());
    for (const std::string& file : linesOf(kept)) {
        // The check on the image's path keeps the removal inside this image, whatever else the
        // list names. The slash at the end rules out a sibling whose name merely starts the same.
        if (installed.count(file) || !file.starts_with(image.string() + "/")) continue;
        std::error_code ec;
        stdfs::remove(file, ec);
        // A file that is already gone is no error.
        if (ec) return Unexpected(Error::posix(ec.value(), "cannot remove " + file + " from the image"));
    }
    std::string lines;
    for (const std::string& file : now) lines += file + "\n";
    // Written after the removals, so that if one fails the old list remains and the next install
    // tries it again.
    return common::fs::writeFileAtomically(kept, common::Bytes(lines.begin(), lines.end()), 0644);
}

}  // namespace

// Installed once per build into an image beside it, then hard-linked into the root: a build
// does not change while its tests run, so no linked file is rewritten under a test, and tests
// replace installed files rather than write into them.
Result<void> Device::installWholeBuild() {
    const std::string build = buildDirectory();
    if (build.empty()) return Unexpected(failure("WRIST_BUILD_DIR is not set"));
    const stdfs::path image = stdfs::path(build) / "testkit-images" / "whole-device";
    std::error_code ec;
    stdfs::create_directories(image.parent_path(), ec);
    {
        // This lock ends with the block: it covers bringing the image up to date, and linking it
        // into the root goes on without it.
        common::UniqueFd lock(::open((image.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0)
            return Unexpected(Error::posix(errno, "locking the whole-device image"));
        const stdfs::path stamp = image.string() + ".stamp";
        const std::string state = buildState(build);
        // The install is skipped when the stamp holds the current build state, so the first test
        // after a build pays for it and later ones just link.
        if (state.empty() || readText(stamp) != state) {
            if (!stdfs::exists(keptManifest(image))) stdfs::remove_all(image, ec);
            // The whole build takes a while to lay out on a busy machine; waited for to its end.
            ToolResult installed = runTool({WRIST_CMAKE, "--install", build, "--prefix", image.string()}, root() / "install.out",
                                           std::chrono::minutes(10));
            if (installed.status != 0) return Unexpected(failure("cannot install the build: " + installed.output));
            TRY(removeNoLongerInstalled(build, image));
            // The stamp comes last. A failure in any step before it leaves the old stamp, and the
            // next test installs again.
            TRY(common::fs::writeFileAtomically(stamp, common::Bytes(state.begin(), state.end()), 0644));
        }
    }
    stdfs::copy(image, root(), stdfs::copy_options::recursive | stdfs::copy_options::create_hard_links |
                                   stdfs::copy_options::skip_existing, ec);
    if (ec) return Unexpected(failure("cannot link the whole-device image: " + ec.message()));
    // Each root gets a port of its own, so that devices of tests running at the same time do not
    // contend for a fixed one.
    hostLinkPort_ = freeLoopbackPort();
    if (hostLinkPort_ <= 0) return Unexpected(failure("no free loopback port for the host link"));
    return moveHostLinkTo(hostLinkPort_);
}

Result<void> Device::prepare() {
    // Callers may prepare early, to change installed files before `boot`, which then does not
    // install again.
    if (prepared_) return {};
    if (options_.wholeInstall) {
        TRY(installWholeBuild());
    } else {
        // Used without a whole install, which does not look at these component options.
        std::vector<std::string> components;
        if (options_.simulator) components.push_back("wrist-deviced");
        if (options_.alerts) components.push_back("wrist-alertd");
        if (options_.companion) components.push_back("wrist-companiond");
        components.insert(components.end(), options_.components.begin(), options_.components.end());
        for (const std::string& component : components) TRY(install(component));
    }
    // Set after every install has succeeded, so a failed attempt can be repeated.
    prepared_ = true;
    return {};
}

Result<void> Device::boot() {
    if (launcher_ > 0) return Unexpected(failure("the device is already booted"));
    TRY(prepare());
    std::vector<std::string> command;
    // The arguments appended below follow the "--", which separates them from wrist-boot's own
    // options.
    if (options_.wholeInstall) command = {WRIST_BOOT, "--root", root().string(), "--"};
    else command = {WRIST_ZIDEVED};
    if (options_.jobLogs) command.push_back("--job-logs");
    command.insert(command.end(), options_.launcherOptions.begin(), options_.launcherOptions.end());
    return startLauncher(command);
}

Result<void> Device::startLauncher(const std::vector<std::string>& command) {
    if (launcher_ > 0) return Unexpected(failure("the launcher already runs"));
    // Its own process group, so one signal reaches whatever it leaves behind.
    launcher_ = spawn(command, {.output = launcherLog(), .newProcessGroup = true});
    // A failed spawn leaves a negative id, which the checks for a running launcher treat as none.
    if (launcher_ < 0) return Unexpected(failure("cannot start the launcher"));
    launcherGuard_ = OrphanGuard(launcher_);
    // If it never answers, `launcher_` stays set, so `shutdown` still ends the process that was
    // started.
    if (!waitUntil([&] { return zidevectl({"list"}).status == 0; }))
        return Unexpected(failure("the launcher did not come up: " + readText(launcherLog())));
    return {};
}

// Returns the raw wait status, to be read with `WIFEXITED` and the like. It is -1 when no launcher
// runs or when it outlasted 15 seconds and was killed.
int Device::stopLauncher(int signal) {
    if (launcher_ <= 0) return -1;
    launcherGuard_.disarm();
    ::kill(launcher_, signal);
    int status = waitForExit(launcher_, std::chrono::seconds(15));
    // The negative id reaches the launcher's whole process group, and `waitpid` then reaps the
    // launcher so that no zombie stays.
    if (status == -1) {
        ::kill(-launcher_, SIGKILL);
        ::waitpid(launcher_, nullptr, 0);
    }
    // Cleared so that another stop returns at once and a new launcher may start.
    launcher_ = 0;
    return status;
}

namespace {

struct ListedJob {
    std::string pid, status, state, name;
};

// Splits each line at white space into four fields and compares the whole of the last one, so a
// label that merely contains the wanted one does not match.
std::optional<ListedJob> listedJob(const std::string& listing, const std::string& label) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        ListedJob job;
        fields >> job.pid >> job.status >> job.state >> job.name;
        if (job.name == label) return job;
    }
    return std::nullopt;
}

}  // namespace

// -1 means the job is not listed, 0 that it is listed without a process ("-" in the first field);
// otherwise the result is its process id.
pid_t Device::listedPid(const std::string& label) {
    auto job = listedJob(zidevectl({"list"}).output, label);
    if (!job) return -1;
    return job->pid == "-" ? 0 : std::stoi(job->pid);
}

std::optional<std::string> Device::listedExitStatus(const std::string& label) {
    auto job = listedJob(zidevectl({"list"}).output, label);
    if (!job) return std::nullopt;
    return job->status;
}

void Device::shutdown() {
    // Registrations and the simulator connection are dropped while the launcher still runs, before
    // the services behind them go away.
    registrations_.clear();
    simulator_.reset();
    stopLauncher();
    // Jobs run in sessions of their own; anything the launcher failed to end goes now.
    for (pid_t stray : strayProcesses()) {
        pid_t group = ::getpgid(stray);
        // A group of 1 would turn into `kill(-1)`, which signals every process the caller may
        // reach, and a failed `getpgid` gives -1. The test's own group is left out so the test
        // does not kill itself; the stray is still killed singly below.
        if (group > 1 && group != ::getpgrp()) ::kill(-group, SIGKILL);
        ::kill(stray, SIGKILL);
    }
    // SIGKILL takes effect a little later, so this waits for the processes to be gone before the
    // root is used or removed.
    waitUntil([&] { return strayProcesses().empty(); });
}

ToolResult Device::zidevectl(const std::vector<std::string>& arguments) {
    std::vector<std::string> args{WRIST_ZIDEVECTL};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return runTool(args, root() / "zidevectl.out");
}

ToolResult Device::deviceTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> args{WRIST_DEVICE_TOOL};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return runTool(args, root() / "device-tool.out");
}

Result<std::string> Device::askAsClient(const std::string& service, const ClientOptions& client) {
    TRY(installProgram(WRIST_SAMPLE_JOB, client.executable));
    TRY(ipc::grantEntitlementsForTesting(client.executable, client.entitlements));
    // A submitted job, so the launcher records its entitlements as it does every job's and a
    // daemon of any user knows them; the answer goes where any user may write.
    const stdfs::path answers = root() / "client-answers";
    std::error_code ec;
    stdfs::create_directories(answers, ec);
    stdfs::permissions(answers, stdfs::perms::all, ec);
    launch::JobSubmission job;
    // The counter gives each client a label of its own, which also names its answer file, so an
    // earlier client's answer is not taken for this one's.
    job.label = "com.tamsor.testkit.client." + std::to_string(++clients_);
    const stdfs::path answer = answers / job.label;
    job.programArguments = {client.executable, "client", service, answer.string()};
    job.userName = client.user;
    TRY(launch::submitJob(job));
    // Any text in the file counts as the answer; on a timeout the job's log goes into the error.
    if (!waitUntil([&] { return !readText(answer).empty(); }))
        return Unexpected(failure("the client got no answer: " + readText(jobLog(job.label))));
    return readText(answer);
}

ipc::Connection Device::connect(const std::string& service) {
    auto connection = ipc::Connection::toService(service);
    // The handler is set before activation and drops its events: callers of this connection work
    // with replies.
    connection.setEventHandler([](Result<ipc::Message>) {});
    connection.activate();
    return connection;
}

device::Device& Device::simulator() {
    // Connected at the first use and kept until `shutdown`, so a reference from here must not be
    // used after that.
    if (!simulator_) simulator_ = device::Device::connect();
    return *simulator_;
}

Future<void> Device::notification(std::string_view name) {
    Future<void> future;
    // The handler holds a copy of the future and completes it for the caller. Register before
    // causing the notification, or it may pass unseen.
    auto registered = notify::registerHandler(name, Queue::serial("testkit.notification"), [future] { future.set({}); });
    // The registration has to outlive this call, so the device keeps it until `shutdown`. If
    // registering failed, the future carries the error at once.
    if (registered) registrations_.push_back(std::move(*registered));
    else future.set(Unexpected(registered.error()));
    return future;
}

bool Device::waitForLogLine(const stdfs::path& path, std::string_view text, std::chrono::milliseconds timeout) {
    // The whole file is read at each try, so text logged before the call counts too.
    return waitUntil([&] { return readText(path).find(text) != std::string::npos; }, timeout);
}

Result<void> Device::answerAlert(alerts::AlertButton button, std::chrono::milliseconds timeout) {
    std::vector<alerts::PendingAlert> pending;
    Result<void> listed;
    waitUntil(
        [&] {
            auto alerts = alerts::listPendingAlerts();
            if (!alerts) listed = Unexpected(alerts.error());
            else pending = std::move(*alerts);
            // Polling ends at the first alert and also at the first listing error, which would
            // otherwise be hidden behind a timeout.
            return !alerts || !pending.empty();
        },
        timeout);
    // The listing error is reported ahead of the empty list, which then means that time ran out.
    TRY(listed);
    if (pending.empty()) return Unexpected(Error(common::PlatformError::Timeout, "no alert came"));
    // With several alerts pending, the first one listed gets the answer and the others stay.
    return alerts::answerAlert(pending.front().id, button);
}

}  // namespace platform::testkit
