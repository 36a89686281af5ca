/*
 * Runs an installed app's executable as a child process and tells a delegate how it starts and
 * ends. activate finds the bundle, spawns the child and sets up a process-exit source on the
 * caller's queue; that source leads to processExited, which reaps the child and reports its
 * status. pid_ is the shared state: above zero means a child not yet reaped.
 */
#include "platform/systemapps/AlternateSystemApp.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "platform/bundle/Bundle.h"

extern char** environ;

namespace platform::systemapps {

namespace {

// The executable of the installed app with `identifier`, if any.
std::optional<std::filesystem::path> executableOf(const std::string& identifier) {
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened gives an empty loop and so no
    // match.
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(kApplicationsDirectory), ec)) {
        if (entry.path().extension() != ".app") continue;
        auto app = bundle::Bundle::open(entry.path());
        if (!app || !app->identifier() || *app->identifier() != identifier) continue;
        auto executable = app->executablePath();
        // A matching app without a regular executable file does not end the search.
        if (executable && std::filesystem::is_regular_file(*executable, ec)) return executable;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<AlternateSystemApp> AlternateSystemApp::create(std::string bundleIdentifier,
                                                               std::weak_ptr<AlternateSystemAppDelegate> delegate,
                                                               Queue queue) {
    // The object must be owned by a shared_ptr, because activate calls weak_from_this.
    return std::shared_ptr<AlternateSystemApp>(
        new AlternateSystemApp(std::move(bundleIdentifier), std::move(delegate), std::move(queue)));
}

AlternateSystemApp::~AlternateSystemApp() {
    if (exitSource_) exitSource_.cancel();
    // A child still running when its handle goes is reaped when it ends, never left a zombie.
    if (pid_ > 0) std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
}

void AlternateSystemApp::activate() {
    // A second call while the child runs does nothing; once it is reaped, the app can be started
    // again.
    if (pid_ > 0) return;
    auto executable = executableOf(bundleIdentifier_);
    if (!executable) {
        common::Error error(common::PlatformError::NotFound, "no app with identifier " + bundleIdentifier_ + " is installed");
        if (auto delegate = delegate_.lock()) delegate->alternateSystemAppDidFailToLaunch(*this, error);
        return;
    }
    std::vector<std::string> args{executable->string(), bundleIdentifier_};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc is used and not errno.
    if (int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
        common::Error error = common::Error::posix(rc, "cannot start " + executable->string());
        if (auto delegate = delegate_.lock()) delegate->alternateSystemAppDidFailToLaunch(*this, error);
        return;
    }
    pid_ = pid;
    exitSource_ = Source::processExit(pid, queue_);
    // The object owns the source and the source its handler; a strong pointer there would keep the
    // object alive in a cycle.
    std::weak_ptr<AlternateSystemApp> weak = weak_from_this();
    exitSource_.setEventHandler([weak] {
        if (auto self = weak.lock()) self->processExited();
    });
    exitSource_.activate();
    if (auto delegate = delegate_.lock()) delegate->alternateSystemAppDidLaunch(*this);
}

void AlternateSystemApp::terminate() {
    // Only asks the child to end; the delegate hears of it once processExited has run. The check
    // matters because kill with pid 0 signals the caller's whole process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

void AlternateSystemApp::processExited() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return;
    // The state is cleared before the delegate is called, so the delegate may call activate again
    // from its callback.
    pid_ = 0;
    exitSource_.cancel();
    exitSource_ = Source();
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // A child ended by SIGTERM reports signal 15, while one that calls exit(3) reports status 3.
    if (WIFSIGNALED(status)) delegate->alternateSystemAppDidTerminateWithSignal(*this, WTERMSIG(status));
    else delegate->alternateSystemAppDidExitWithStatus(*this, WEXITSTATUS(status));
}

}  // namespace platform::systemapps
