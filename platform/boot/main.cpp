// Boots the device user space under a device root, in the foreground, until Ctrl-C: prepares
// the root, reports what is installed, then becomes the launcher (the same process, so Ctrl-C
// reaches it and it ends every job before it exits).
//
//   wrist-boot [--root DIR] [--inventory-only] [-- launcher options...]

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "platform/launch/LaunchProtocol.h"

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: wrist-boot [--root DIR] [--inventory-only] [-- launcher options...]\n"
    "Prepares the device root, reports what is installed and boots it in the foreground until Ctrl-C.\n";

struct Inventory {
    std::vector<std::string> jobs, programs, bundles;
};

// Matches the three folders exactly, so a plist in a subfolder of one of them is not a job.
bool isJobFolder(const std::string& devicePath) {
    namespace p = platform::launch::protocol;
    return devicePath == p::kSystemDaemonsFolder || devicePath == p::kLocalDaemonsFolder || devicePath == p::kAgentsFolder;
}

// Walks the root once and sorts each entry into at most one list. Errors go to ec instead of being
// thrown: a failed open or step turns the iterator into the end iterator, so the result is then
// whatever was found up to that point.
Inventory survey(const stdfs::path& root) {
    Inventory inv;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root, stdfs::directory_options::skip_permission_denied, ec);
         it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        const stdfs::path& p = it->path();
        // Folders with these names are left out at any depth, together with their contents.
        if (p.filename() == ".platform" || p.filename() == "private") {
            it.disable_recursion_pending();
            continue;
        }
        // Falls back to the host path when no device path can be derived.
        std::string device = common::fs::devicePathOf(p).value_or(p.string());
        std::string ext = p.extension().string();
        // A bundle counts as one item and is not entered, so executables inside it do not show up
        // among the programs.
        if (it->is_directory(ec) && (ext == ".plugin" || ext == ".bundle" || ext == ".migrator" || ext == ".axbundle" ||
                                     ext == ".appex" || ext == ".app")) {
            inv.bundles.push_back(device);
            it.disable_recursion_pending();
        } else if (ext == ".plist" && isJobFolder(common::fs::devicePathOf(p.parent_path()).value_or(""))) {
            // Tested ahead of the execute bit, so a job plist that happens to be executable is
            // still listed as a job.
            inv.jobs.push_back(device);
        } else if (it->is_regular_file(ec) && (it->status(ec).permissions() & stdfs::perms::owner_exec) != stdfs::perms::none) {
            // is_regular_file and status follow symbolic links, so a link to an executable file
            // counts as well.
            inv.programs.push_back(device);
        }
    }
    return inv;
}

// The device root's installed launcher, else the one built beside this program.
std::string launcherPath() {
    stdfs::path installed = common::fs::hostPath("/sbin/zideved");
    std::error_code ec;
    // With an error code passed, a failed lookup reads as not there and the built launcher is
    // used.
    if (stdfs::exists(installed, ec)) return installed.string();
    return WRIST_ZIDEVED_BUILD_PATH;
}

void report(const char* what, const std::vector<std::string>& items) {
    std::printf("%zu %s\n", items.size(), what);
    for (const std::string& i : items) std::printf("  %s\n", i.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {{"root", required_argument, nullptr, 'r'},
                                      {"inventory-only", no_argument, nullptr, 'i'},
                                      {nullptr, 0, nullptr, 0}};
    bool inventoryOnly = false;
    // Checked first, so asking for help neither creates nor changes a device root.
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    int c;
    while ((c = getopt_long(argc, argv, "r:", kOptions, nullptr)) != -1) {
        if (c == 'r') common::fs::setDeviceRootForProcess(optarg);
        else if (c == 'i') inventoryOnly = true;
        else return common::cli::usageError(kUsage);
    }
    // Read only after the options, because --root changes what it returns.
    stdfs::path root = common::fs::deviceRoot();
    // Runs before the survey so that there is a root to walk; --inventory-only therefore prepares
    // the root too.
    if (auto made = common::fs::createSkeleton(root); !made) {
        std::fprintf(stderr, "cannot prepare device root %s: %s\n", root.c_str(), made.error().description().c_str());
        return 1;
    }
    std::printf("device root: %s\n", root.c_str());
    Inventory inv = survey(root);
    report("job definitions", inv.jobs);
    report("programs", inv.programs);
    report("bundles", inv.bundles);
    if (inventoryOnly) return 0;
    // execv replaces the process without flushing stdio. When stdout is a pipe or a file, the
    // report would still be in the buffer and be lost.
    std::fflush(stdout);

    std::string launcher = launcherPath();
    // The pointers refer to launcher and argv without copying, so both must stay unchanged until
    // execv.
    std::vector<char*> launcherArgv{launcher.data()};
    // getopt_long leaves optind after the "--". For "wrist-boot --root /tmp/d -- -v" it is 4, and
    // the launcher receives its own path followed by "-v".
    for (int i = optind; i < argc; ++i) launcherArgv.push_back(argv[i]);
    launcherArgv.push_back(nullptr);
    ::execv(launcher.c_str(), launcherArgv.data());
    // Reached only if execv failed, since on success it does not return.
    std::perror(("cannot start the launcher " + launcher).c_str());
    return 1;
}
