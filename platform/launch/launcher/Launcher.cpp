#include "platform/launch/launcher/Launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/core/Time.h"
#include "common/fs/Users.h"
#include "common/log/Log.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/launch/LaunchProtocol.h"
#include "platform/launch/launcher/ProcessSpawner.h"
#include "platform/ipc/KernelStandIn.h"
#include "platform/launch/NamedSemaphore.h"
#include "platform/sandbox/ContainerUpcall.h"
#include "common/plist/PropertyList.h"

extern char** environ;

namespace platform::launch {

namespace p = protocol;
using common::Error;
using common::Result;
using common::UniqueFd;
using common::Value;

namespace {

const common::Log kLog{"com.tamsor.xpc.zideved", "jobs"};

// The container manager may itself have to start before it answers.
constexpr std::chrono::seconds kUpcallTimeout{60};

constexpr const char* kDaemonSession = "System";

// Whether a listener of `type` answers at `path`.
bool answers(const std::filesystem::path& path, int type) {
    UniqueFd probe(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    return probe.valid() &&
           ipc::withUnixAddress(path.string(), [&](const sockaddr* a, socklen_t n) { return ::connect(probe.get(), a, n); });
}

// A listening unix socket of `type` at `path`; a stale socket file is replaced, a live one
// (another launcher on the same root) refused.
Result<UniqueFd> bindListeningSocket(const std::filesystem::path& path, mode_t mode, int type = SOCK_SEQPACKET) {
    TRY(common::fs::makeDirectories(path.parent_path(), 0755));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return common::fail(common::PlatformError::Invalid, path.string() + " is not a socket");
        if (answers(path, type)) return common::fail(Error::posix(EADDRINUSE, path.string() + " is served already"));
        ::unlink(path.c_str());
    }
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return common::fail(Error::posix(errno, "creating a socket"));
    TRY(ipc::withUnixAddress(path.string(), [&](const sockaddr* a, socklen_t n) { return ::bind(fd.get(), a, n); }));
    ::chmod(path.c_str(), mode);
    if (::listen(fd.get(), SOMAXCONN) != 0) return common::fail(Error::posix(errno, "listening on " + path.string()));
    return fd;
}

// A listening TCP socket on the entry's (loopback) address.
Result<UniqueFd> bindInetSocket(const SocketEntry& entry) {
    const bool v6 = entry.family == SocketEntry::Family::IPv6;
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(entry.port);
        ::inet_pton(AF_INET6, entry.nodeName.c_str(), &address.sin6_addr);
        length = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(entry.port);
        ::inet_pton(AF_INET, entry.nodeName.c_str(), &address.sin_addr);
        length = sizeof address;
    }
    const std::string where = entry.nodeName + " port " + std::to_string(entry.port);
    UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return common::fail(Error::posix(errno, "creating a socket"));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (v6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0)
        return common::fail(Error::posix(errno, "binding " + where));
    if (::listen(fd.get(), SOMAXCONN) != 0) return common::fail(Error::posix(errno, "listening on " + where));
    return fd;
}

// Binds a job's socket; a unix one also gets its `path`.
Result<void> bindJobSocket(std::filesystem::path& path, UniqueFd& fd, const std::string& served, const SocketEntry* entry) {
    if (entry && entry->family != SocketEntry::Family::Unix) {
        TRY_ASSIGN(fd, bindInetSocket(*entry));
        return {};
    }
    if (entry && entry->path) {
        path = common::fs::hostPath(*entry->path);
    } else {
        TRY_ASSIGN(path, ipc::serviceSocketPath(served));
    }
    TRY_ASSIGN(fd, bindListeningSocket(path, 0666, entry && entry->stream ? SOCK_STREAM : SOCK_SEQPACKET));
    return {};
}

Value dictionary() { return Value(common::Dictionary{}); }

void replyError(ipc::Message& message, int linuxErrno, const std::string& reason) {
    auto reply = message.createReply();
    if (!reply) return;
    reply->body().set(std::string(p::kErrorKey), Value::int64(Error::posix(linuxErrno).code()));
    reply->body().set(std::string(p::kReasonKey), Value(reason));
    std::move(*reply).send();
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("was killed by signal ") + ::sigabbrev_np(WTERMSIG(status));
    return "stopped";
}

int signalNamed(const std::string& text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), ::isdigit)) return std::stoi(text);
    std::string name = text.starts_with("SIG") ? text.substr(3) : text;
    for (int signo = 1; signo < NSIG; ++signo)
        if (const char* abbrev = ::sigabbrev_np(signo); abbrev && name == abbrev) return signo;
    return 0;
}

}  // namespace

struct Launcher::Job {
    struct Socket {
        std::string name;        // handed over by this name
        std::string servedName;  // clients connect by this one
        std::filesystem::path path;  // none for TCP listeners
        UniqueFd fd;
    };

    JobDefinition definition;
    std::string session;
    // Shared with the watches' cancel handlers: a descriptor closes only after its last
    // watch has let go of it.
    std::vector<std::shared_ptr<Socket>> sockets;
    std::vector<Source> watches;
    JobState state = JobState::Waiting;
    pid_t pid = 0;
    UniqueFd pidfd;
    std::uint64_t processId = 0;
    Source exitSource;
    std::optional<int> lastExitStatus;
    std::uint64_t run = 0;
    std::chrono::steady_clock::time_point startedAt;
    ipc::Connection checkIn;
    std::vector<common::Completion<pid_t>> checkInWaiters;
    // A start asked for while the process was ending: it runs once the process has exited.
    bool startAfterExit = false;
    // Bumped for each thing handed to the process; an idle answer counts only if none came
    // since the query went out.
    std::uint64_t activity = 0;
    std::set<std::string> keepAliveReasons;
    bool oneShot = false;
    bool unloadRequested = false;
    std::map<std::string, std::string> instances;  // instance UUID -> instance job's label
    Source timer;
    bool upcallPending = false;
    // The variables the container upcall's answer gave, for the start it was asked for.
    std::optional<std::vector<std::string>> containerEnvironment;
};

Launcher::Launcher(Queue queue, LauncherOptions options)
    : queue_(std::move(queue)), options_(std::move(options)), checker_(queue_) {}

Launcher::~Launcher() = default;

Result<void> Launcher::start(std::vector<std::unique_ptr<LauncherModule>> modules) {
    checker_.assertCurrent();
    // One launcher per root: its control socket says whether another one serves it.
    serveControlSocket();
    if (ownListeners_.empty()) return common::fail(Error::posix(EADDRINUSE, "another launcher serves this device root"));
    // A launcher start is a device boot: what lasted until the restart is gone, and the kernel's
    // stand-in is this process.
    if (auto removed = removeAllNamedSemaphores(); !removed) kLog.error("%{public}@", removed.error());
    if (auto recorded = ipc::recordKernelStandIn(); !recorded)
        kLog.error("Cannot record the kernel's stand-in: %{public}@", recorded.error());
    serveLauncherService();
    addBuiltInCommands();
    const std::pair<std::string_view, std::string> folders[] = {{p::kSystemDaemonsFolder, kDaemonSession},
                                                                {p::kLocalDaemonsFolder, kDaemonSession},
                                                                {p::kAgentsFolder, options_.agentSession}};
    for (const auto& [folder, session] : folders) TRY(loadFolder(std::string(folder), session));
    modules_ = std::move(modules);
    for (auto& module : modules_) {
        if (auto started = module->start(*this); !started) kLog.error("A launcher module failed to start: %{public}@", started.error());
    }
    for (auto& [label, job] : jobs_) {
        if (job->definition.runAtLoad || job->definition.keepAlive == KeepAlive::Always ||
            (job->definition.keepAlive == KeepAlive::PathState && pathStateHolds(job->definition))) {
            if (auto launched = launch(*job, "at load"); !launched) kLog.error("Could not start %{public}s: %{public}@", label, launched.error());
        }
    }
    return {};
}

Result<void> Launcher::loadFolder(const std::string& devicePath, const std::string& session) {
    std::filesystem::path folder = common::fs::hostPath(devicePath);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return {};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".plist") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        // A bad job file costs only its own job.
        if (auto loaded = loadFile(file, session); !loaded)
            kLog.error("Skipping job file %{public}s: %{public}@", common::fs::devicePathOf(file).value_or(file.string()), loaded.error());
    }
    return {};
}

Result<void> Launcher::loadFile(const std::filesystem::path& hostPath, const std::string& session) {
    TRY_ASSIGN(JobDefinition definition, loadJobFile(hostPath));
    TRY(addJob(std::move(definition), session));
    return {};
}

Result<Launcher::Job*> Launcher::addJob(JobDefinition definition, std::string session, const std::string& instanceSuffix) {
    if (find(definition.label)) return common::fail(Error::posix(EEXIST, "a job named " + definition.label + " is loaded"));
    auto job = std::make_unique<Job>();
    for (const std::string& name : definition.listenerNames()) {
        // An instance takes its listener by the service's own name; clients reach it by the
        // instance's.
        std::string served = name + instanceSuffix;
        if (servedNames_.count(served)) return common::fail(Error::posix(EADDRINUSE, "the service " + served + " is served already"));
        auto socket = std::make_shared<Job::Socket>();
        socket->name = name;
        socket->servedName = served;
        auto entry = definition.sockets.find(name);
        TRY(bindJobSocket(socket->path, socket->fd, served, entry == definition.sockets.end() ? nullptr : &entry->second));
        job->sockets.push_back(std::move(socket));
    }
    for (const auto& socket : job->sockets) servedNames_.insert(socket->servedName);
    job->definition = std::move(definition);
    job->session = std::move(session);
    Job& added = *job;
    jobs_[added.definition.label] = std::move(job);
    armWatches(added);
    scheduleTimedStart(added);
    kLog.info("Loaded %{public}s", added.definition.label);
    JobSnapshot loaded = snapshot(added);
    for (JobObserver* observer : observers_) observer->jobLoaded(loaded);
    return &added;
}

void Launcher::unloadJob(std::string label) {
    Job* job = find(label);
    if (!job) return;
    if (job->state != JobState::Waiting) {
        job->unloadRequested = true;
        stopJob(*job, SIGTERM);
        return;
    }
    disarmWatches(*job);
    if (job->timer) job->timer.cancel();
    for (const auto& socket : job->sockets) {
        if (!socket->path.empty()) ::unlink(socket->path.c_str());
        servedNames_.erase(socket->servedName);
    }
    for (auto& [uuid, instance] : job->instances) unloadJob(instance);
    jobs_.erase(label);
    kLog.log("Unloaded %{public}s", label);
    for (JobObserver* observer : observers_) observer->jobUnloaded(label);
    if (shuttingDown_) finishShutdownIfDone();
}

bool Launcher::mayStart(const Job& job) const {
    return !shuttingDown_ && !job.unloadRequested && !(job.definition.launchOnlyOnce && job.run > 0);
}

Result<void> Launcher::launch(Job& job, const char* why) {
    if (job.state != JobState::Waiting) return {};
    const JobDefinition& def = job.definition;
    if (!mayStart(job)) return common::fail(Error::posix(EPERM, def.label + " may not start again"));
    auto user = common::fs::userNamed(def.userName);
    if (!user) return common::fail(common::PlatformError::NotFound, "no user named " + def.userName);
    if (def.sandboxContainer && !job.containerEnvironment) {
        if (!job.upcallPending) askForContainers(job, why);
        return {};
    }

    SpawnRequest request;
    request.programHostPath = common::fs::hostPath(def.programArguments[0]).string();
    request.arguments = def.programArguments;
    request.environment = {"DEVICE_ROOT=" + common::fs::deviceRoot().string(),
                           "HOME=" + common::fs::hostPath(user->home).string(),
                           "USER=" + user->name,
                           "LOGNAME=" + user->name,
                           "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                           std::string(p::kJobVariable) + "=" + def.label,
                           std::string(p::kSessionVariable) + "=" + job.session};
    // The platform's own settings (log level, state directory) reach every job.
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("WRIST_") && !entry.starts_with(ipc::kListenFdsVariable) &&
            !entry.starts_with(p::kJobVariable) && !entry.starts_with(p::kSessionVariable))
            request.environment.emplace_back(entry);
    }
    for (const auto& [name, value] : def.environment) {
        std::erase_if(request.environment, [&](const std::string& e) { return e.starts_with(name + "="); });
        request.environment.push_back(name + "=" + value);
    }
    if (job.containerEnvironment) {
        for (const std::string& entry : *job.containerEnvironment) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            std::erase_if(request.environment, [&](const std::string& e) { return e.starts_with(name); });
            request.environment.push_back(entry);
        }
        job.containerEnvironment.reset();
    }
    for (const auto& socket : job.sockets) request.listeners.emplace_back(socket->name, socket->fd.borrow());
    UniqueFd log;
    if (options_.jobLogs) {
        auto logs = ipc::serviceDirectory().parent_path() / "logs";
        TRY(common::fs::makeDirectories(logs, 0755));
        log.reset(::open((logs / (def.label + ".log")).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        request.output = log.borrow();
    }
    request.uid = user->uid;
    request.gid = user->gid;
    request.softOpenFiles = def.softOpenFiles;
    request.hardOpenFiles = def.hardOpenFiles;

    std::uint64_t processId = 0;
    // Submitted jobs too: the manifest's entitlements for the program, so that a daemon of any
    // user, which cannot read this process's executable, knows them.
    const common::Dictionary entitlements = ipc::jobEntitlements(def.programArguments[0], def.entitlements);
    TRY_ASSIGN(SpawnedProcess process, spawnProcess(request, [&](common::BorrowedFd pidfd) -> Result<void> {
                   processId = ipc::uniqueProcessIdOf(pidfd);
                   if (entitlements.empty()) return {};
                   return ipc::recordJobEntitlements(processId, entitlements);
               }));
    job.state = JobState::Running;
    job.pid = process.pid;
    job.pidfd = std::move(process.pidfd);
    job.processId = processId;
    job.startedAt = std::chrono::steady_clock::now();
    ++job.run;
    disarmWatches(job);
    job.exitSource = Source::processExit(job.pid, queue_);
    // The launcher lives until the process ends; its queue's work never outlives it.
    job.exitSource.setEventHandler([this, label = def.label, run = job.run] {
        Job* exited = find(label);
        if (exited && exited->run == run) processExited(*exited);
    });
    job.exitSource.activate();
    kLog.log("Started %{public}s (pid %d, %{public}s, user %{public}s)", def.label, job.pid, why, user->name);
    JobSnapshot started = snapshot(job);
    for (JobObserver* observer : observers_) observer->jobStarted(started);
    scheduleIdleCheck(job);
    return {};
}

void Launcher::askForContainers(Job& job, std::string why) {
    const std::string label = job.definition.label;
    auto message = sandbox::upcallMessage(sandbox::packRequest(*job.definition.sandboxContainer));
    if (!message) return containersAnswered(label, std::move(why), common::fail(message.error()));
    job.upcallPending = true;
    // Clients waiting to connect would wake the watches again and again until the start.
    disarmWatches(job);
    sandbox::sendUpcall(std::move(*message), queue_, kUpcallTimeout,
                        [this, label, why = std::move(why)](Result<ipc::MachMessage> answer) mutable {
                            containersAnswered(label, std::move(why), std::move(answer));
                        });
}

void Launcher::containersAnswered(const std::string& label, std::string why, Result<ipc::MachMessage> answer) {
    checker_.assertCurrent();
    Job* job = find(label);
    if (!job) return;
    job->upcallPending = false;
    namespace p = protocol;
    Result<sandbox::ProcessContainerReply> reply = answer ? sandbox::readReply(*answer) : common::fail(answer.error());
    std::string refusal;
    if (!reply) refusal = reply.error().description();
    else if (reply->returnCode != 0) refusal = "the container manager answered " + std::to_string(reply->returnCode);
    else if (reply->status != 1u) refusal = "the container manager's status is " + std::to_string(reply->status.value_or(0));
    if (!refusal.empty()) {
        kLog.error("Refusing to start %{public}s: %{public}s", label, refusal);
        failCheckInWaiters(*job, EPERM, label + " has no containers: " + refusal);
        refusePendingConnections(*job);
        if (job->state == JobState::Waiting && mayStart(*job)) armWatches(*job);
        return;
    }
    std::vector<std::string> environment;
    if (reply->home) environment.push_back("HOME=" + common::fs::hostPath(*reply->home).string());
    if (reply->temporaryDirectory) environment.push_back("TMPDIR=" + common::fs::hostPath(*reply->temporaryDirectory).string());
    if (reply->dataContainer) environment.push_back(std::string(p::kSandboxDataContainerVariable) + "=" + *reply->dataContainer);
    if (reply->systemContainer)
        environment.push_back(std::string(p::kSandboxSystemContainerVariable) + "=" + *reply->systemContainer);
    auto groups = [&](const std::map<std::string, std::string>& paths, const char* prefix) {
        int n = 0;
        for (const auto& [identifier, path] : paths)
            environment.push_back(prefix + std::to_string(n++) + "=" + identifier + "=" + path);
    };
    groups(reply->appGroups, p::kSandboxAppGroupVariablePrefix);
    groups(reply->systemGroups, p::kSandboxSystemGroupVariablePrefix);
    job->containerEnvironment = std::move(environment);
    if (auto launched = launch(*job, why.c_str()); !launched) {
        job->containerEnvironment.reset();
        kLog.error("Could not start %{public}s: %{public}@", label, launched.error());
        refusePendingConnections(*job);
        if (job->state == JobState::Waiting && mayStart(*job)) armWatches(*job);
    }
}

void Launcher::stopJob(Job& job, int signo) {
    if (job.state == JobState::Waiting) return;
    ::syscall(SYS_pidfd_send_signal, job.pidfd.get(), signo, nullptr, 0);
    if (signo != SIGTERM || job.state == JobState::Stopping) return;
    job.state = JobState::Stopping;
    JobSnapshot stopping = snapshot(job);
    for (JobObserver* observer : observers_) observer->jobStopping(stopping);
    queue_.after(options_.exitTimeout, [this, label = job.definition.label, run = job.run] {
        Job* late = find(label);
        if (!late || late->run != run || late->state == JobState::Waiting) return;
        kLog.error("%{public}s did not exit after SIGTERM; killing it", label);
        ::syscall(SYS_pidfd_send_signal, late->pidfd.get(), SIGKILL, nullptr, 0);
    });
}

void Launcher::processExited(Job& job) {
    int status = 0;
    if (::waitpid(job.pid, &status, WNOHANG) != job.pid) return;
    job.exitSource.cancel();
    job.exitSource = Source();
    ipc::removeJobEntitlements(job.processId);
    kLog.log("%{public}s (pid %d) %{public}s", job.definition.label, job.pid, describeStatus(status));
    job.lastExitStatus = status;
    job.state = JobState::Waiting;
    job.pid = 0;
    job.pidfd.reset();
    if (job.checkIn) job.checkIn.cancel();
    job.checkIn = ipc::Connection();
    const bool startAgain = std::exchange(job.startAfterExit, false) && mayStart(job) && !job.oneShot;
    // Waiters of a start asked for while the process ended wait for the next run.
    if (!startAgain) failCheckInWaiters(job, ESRCH, job.definition.label + " exited before checking in");
    JobSnapshot exited = snapshot(job);
    for (JobObserver* observer : observers_) observer->jobExited(exited);

    if (shuttingDown_) {
        closeSockets(job);
        return finishShutdownIfDone();
    }
    // A job that never runs again gives up its names, so its clients fail instead of waiting.
    if (job.oneShot || job.unloadRequested || job.definition.launchOnlyOnce) return unloadJob(job.definition.label);
    if (!mayStart(job)) return;
    armWatches(job);
    if (startAgain) {
        if (auto launched = launch(job, "asked for while it ended"); !launched) {
            kLog.error("Could not start %{public}s again: %{public}@", job.definition.label, launched.error());
            failCheckInWaiters(job, EPERM, launched.error().description());
        }
        return;
    }
    if (!shouldRestart(job, status)) return;
    auto ranFor = std::chrono::steady_clock::now() - job.startedAt;
    auto delay = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds::zero(), options_.throttle - ranFor);
    queue_.after(delay, [this, label = job.definition.label, run = job.run] {
        Job* again = find(label);
        if (!again || again->run != run || again->state != JobState::Waiting) return;
        if (auto launched = launch(*again, "kept alive"); !launched)
            kLog.error("Could not restart %{public}s: %{public}@", label, launched.error());
    });
}

bool Launcher::shouldRestart(const Job& job, int status) const {
    if (!job.keepAliveReasons.empty()) return true;
    bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    switch (job.definition.keepAlive) {
    case KeepAlive::Never: return false;
    case KeepAlive::Always: return true;
    case KeepAlive::AfterSuccess: return succeeded;
    case KeepAlive::AfterFailure: return !succeeded;
    case KeepAlive::PathState: return pathStateHolds(job.definition);
    }
    return false;
}

bool Launcher::pathStateHolds(const JobDefinition& definition) {
    for (const auto& [path, wanted] : definition.keepAlivePaths) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(common::fs::hostPath(path), ec)) == wanted) return true;
    }
    return false;
}

void Launcher::armWatches(Job& job) {
    if (!job.watches.empty()) return;
    for (const auto& socket : job.sockets) {
        Source watch = Source::read(socket->fd.borrow(), queue_);
        watch.setEventHandler([this, label = job.definition.label] {
            Job* waiting = find(label);
            if (!waiting || waiting->state != JobState::Waiting) return;
            if (auto launched = launch(*waiting, "on demand"); !launched) {
                kLog.error("Could not start %{public}s on demand: %{public}@", label, launched.error());
                // Its clients hear the failure instead of waiting for a start that cannot come.
                refusePendingConnections(*waiting);
            }
        });
        watch.setCancelHandler([socket] {});
        watch.activate();
        job.watches.push_back(std::move(watch));
    }
}

void Launcher::refusePendingConnections(Job& job) {
    for (const auto& socket : job.sockets) {
        int fd;
        while ((fd = ::accept4(socket->fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) ::close(fd);
    }
}

void Launcher::closeSockets(Job& job) {
    disarmWatches(job);
    for (const auto& socket : job.sockets)
        if (!socket->path.empty()) ::unlink(socket->path.c_str());
    refusePendingConnections(job);
    job.sockets.clear();  // each descriptor closes once its watch has let go of it
}

void Launcher::disarmWatches(Job& job) {
    for (Source& watch : job.watches) watch.cancel();
    job.watches.clear();
}

void Launcher::scheduleIdleCheck(Job& job) {
    const JobDefinition& def = job.definition;
    if (!def.enableTransactions || def.keepAlive == KeepAlive::Always || !job.keepAliveReasons.empty()) return;
    queue_.after(options_.idleTimeout, [this, label = def.label, run = job.run] { checkIdle(label, run); });
}

void Launcher::checkIdle(const std::string& label, std::uint64_t run) {
    Job* job = find(label);
    if (!job || job->run != run || job->state != JobState::Running || !job->keepAliveReasons.empty()) return;
    if (!job->checkIn) return scheduleIdleCheck(*job);
    Value query = dictionary();
    query.set(std::string(p::kRequestKey), Value(p::kIdleState));
    job->checkIn.sendWithReply(std::move(query), queue_, [this, label, run, activity = job->activity](Result<ipc::Message> reply) {
        Job* asked = find(label);
        if (!asked || asked->run != run || asked->state != JobState::Running) return;
        // What reached the process after the query may have raced the answer.
        const bool stale = asked->activity != activity;
        if (!stale && reply && reply->body().int64At(p::kTransactionsKey) == 0 &&
            reply->body().uint64At(p::kConnectionsKey) == 0) {
            kLog.log("%{public}s is idle; ending it", label);
            return stopJob(*asked, SIGTERM);
        }
        scheduleIdleCheck(*asked);
    });
}

void Launcher::scheduleTimedStart(Job& job) {
    const JobDefinition& def = job.definition;
    Deadline first;
    if (def.startInterval) {
        first = Deadline::after(*def.startInterval);
    } else if (auto next = nextCalendarMatch(def.calendarIntervals, std::chrono::system_clock::now())) {
        first = Deadline::at(common::dateFromUnix(std::chrono::duration<double>(next->time_since_epoch()).count()));
    } else {
        return;
    }
    job.timer = Source::timer(def.startInterval ? Clock::Uptime : Clock::Wall, queue_);
    job.timer.setTimer(first, def.startInterval ? Duration(*def.startInterval) : Duration::zero());
    job.timer.setEventHandler([this, label = def.label] {
        Job* due = find(label);
        if (!due) return;
        if (due->state == JobState::Waiting && mayStart(*due)) {
            if (auto launched = launch(*due, "on schedule"); !launched)
                kLog.error("Could not start %{public}s on schedule: %{public}@", label, launched.error());
        }
        if (!due->definition.startInterval) {
            due->timer.cancel();
            scheduleTimedStart(*due);
        }
    });
    job.timer.activate();
}

JobSnapshot Launcher::snapshot(const Job& job) const {
    JobSnapshot s;
    s.label = job.definition.label;
    s.state = job.state;
    s.pid = job.pid;
    s.launchEvents = job.definition.launchEvents;
    for (const auto& socket : job.sockets) s.serviceNames.push_back(socket->servedName);
    s.lastExitStatus = job.lastExitStatus;
    return s;
}

Launcher::Job* Launcher::find(const std::string& label) const {
    auto it = jobs_.find(label);
    return it == jobs_.end() ? nullptr : it->second.get();
}

Launcher::Job* Launcher::findByProcess(const ipc::Peer& peer) const {
    for (const auto& [label, job] : jobs_)
        if (job->state != JobState::Waiting && job->pid == peer.pid() && job->processId == peer.uniqueProcessId())
            return job.get();
    return nullptr;
}

std::vector<JobSnapshot> Launcher::jobs() const {
    checker_.assertCurrent();
    std::vector<JobSnapshot> out;
    for (const auto& [label, job] : jobs_) out.push_back(snapshot(*job));
    return out;
}

std::optional<JobSnapshot> Launcher::job(const std::string& label) const {
    checker_.assertCurrent();
    Job* j = find(label);
    return j ? std::optional<JobSnapshot>(snapshot(*j)) : std::nullopt;
}

std::optional<std::string> Launcher::jobOf(const ipc::Peer& peer) const {
    checker_.assertCurrent();
    Job* j = findByProcess(peer);
    return j ? std::optional<std::string>(j->definition.label) : std::nullopt;
}

void Launcher::addObserver(JobObserver* observer) {
    checker_.assertCurrent();
    observers_.push_back(observer);
}

void Launcher::removeObserver(JobObserver* observer) {
    checker_.assertCurrent();
    std::erase(observers_, observer);
}

void Launcher::startJob(const std::string& label, common::Completion<pid_t> checkedIn) {
    checker_.assertCurrent();
    Job* job = find(label);
    if (!job) return std::move(checkedIn)(common::fail(common::PlatformError::NotFound, "no job named " + label));
    if (job->state == JobState::Stopping) {
        if (!mayStart(*job) || job->oneShot)
            return std::move(checkedIn)(common::fail(Error::posix(EPERM, label + " is ending and may not start again")));
        job->startAfterExit = true;
        return job->checkInWaiters.push_back(std::move(checkedIn));
    }
    if (auto launched = launch(*job, "on request"); !launched) return std::move(checkedIn)(common::fail(launched.error()));
    if (job->checkIn) return std::move(checkedIn)(job->pid);
    job->checkInWaiters.push_back(std::move(checkedIn));
}

void Launcher::noteJobActivity(const std::string& label) {
    checker_.assertCurrent();
    if (Job* job = find(label)) ++job->activity;
}

void Launcher::failCheckInWaiters(Job& job, int linuxErrno, const std::string& why) {
    for (auto& waiter : std::exchange(job.checkInWaiters, {})) std::move(waiter)(common::fail(Error::posix(linuxErrno, why)));
}

void Launcher::setKeepAliveReason(const std::string& label, const std::string& reason, bool held) {
    checker_.assertCurrent();
    Job* job = find(label);
    if (!job) return;
    bool wasHeld = !job->keepAliveReasons.empty();
    if (held) job->keepAliveReasons.insert(reason);
    else job->keepAliveReasons.erase(reason);
    if (!wasHeld && held && job->state == JobState::Waiting && mayStart(*job)) {
        if (auto launched = launch(*job, ("kept alive for " + reason).c_str()); !launched)
            kLog.error("Could not start %{public}s: %{public}@", label, launched.error());
    } else if (wasHeld && job->keepAliveReasons.empty() && job->state == JobState::Running) {
        scheduleIdleCheck(*job);
    }
}

Result<ipc::Listener> Launcher::serveService(const std::string& serviceName) {
    checker_.assertCurrent();
    if (servedNames_.count(serviceName)) return common::fail(Error::posix(EADDRINUSE, "the service " + serviceName + " is served already"));
    TRY_ASSIGN(auto path, ipc::serviceSocketPath(serviceName));
    TRY_ASSIGN(UniqueFd fd, bindListeningSocket(path, 0666));
    TRY_ASSIGN(ipc::Listener listener, ipc::Listener::adopt(std::move(fd), serviceName));
    servedNames_.insert(serviceName);
    ownListeners_.push_back(listener);
    return listener;
}

Result<void> Launcher::addControlCommand(const std::string& name, const std::string& usage, ControlCommand command) {
    checker_.assertCurrent();
    if (commands_.count(name)) return common::fail(Error::posix(EEXIST, "the command " + name + " exists already"));
    commands_[name] = Command{usage, std::move(command)};
    return {};
}

void Launcher::shutdown(common::OnceCallback<void()> done) {
    checker_.assertCurrent();
    if (shuttingDown_) return;
    shuttingDown_ = true;
    shutdownDone_ = std::move(done);
    kLog.log("Shutting down");
    // A job that is not running now never runs again: its clients, the ending jobs among them,
    // fail at once instead of waiting on a socket nobody will serve.
    for (auto& [label, job] : jobs_) {
        if (job->timer) job->timer.cancel();
        if (job->state == JobState::Waiting) closeSockets(*job);
        else disarmWatches(*job);
        stopJob(*job, SIGTERM);
    }
    finishShutdownIfDone();
}

void Launcher::finishShutdownIfDone() {
    if (!shutdownDone_) return;
    for (const auto& [label, job] : jobs_)
        if (job->state != JobState::Waiting) return;
    // The modules (the brokers jobs talk to) serve until the last job is gone: a job losing its
    // broker while it ends may take that for a failure.
    for (auto& module : modules_) module->stop();
    for (const auto& [label, job] : jobs_)
        for (const auto& socket : job->sockets) ::unlink(socket->path.c_str());
    for (ipc::Listener& listener : ownListeners_) listener.cancel();
    ::unlink((ipc::serviceDirectory().parent_path() / p::kControlSocketName).c_str());
    if (auto path = ipc::serviceSocketPath(p::kServiceName)) ::unlink(path->c_str());
    std::move(shutdownDone_)();
}

// --- the launcher's own service ---------------------------------------------------------

void Launcher::serveLauncherService() {
    auto listener = serveService(std::string(p::kServiceName));
    if (!listener) {
        kLog.error("Cannot serve %{public}s: %{public}@", p::kServiceName, listener.error());
        return;
    }
    listener->setConnectionHandler(queue_, [this](ipc::Connection peer) {
        peer.setTargetQueue(queue_);
        peer.setEventHandler([this](Result<ipc::Message> event) {
            if (event) handleRequest(std::move(*event));
        });
        peer.activate();
    });
    listener->activate();
}

void Launcher::handleRequest(ipc::Message message) {
    checker_.assertCurrent();
    const std::string* request = message.body().stringAt(p::kRequestKey);
    if (!request) return replyError(message, EINVAL, "no request");
    if (*request == p::kCheckIn) return handleCheckIn(message);
    if (*request == p::kSubmit) return handleSubmit(message);
    if (*request == p::kStartInstance) return handleStartInstance(message);
    if (*request == p::kManagedProcess) {
        auto pid = message.body().int64At(p::kPidKey);
        auto reply = message.createReply();
        if (!reply) return;
        auto it = std::find_if(jobs_.begin(), jobs_.end(),
                               [&](const auto& j) { return pid && j.second->state != JobState::Waiting && j.second->pid == *pid; });
        reply->body().set(std::string(p::kManagedKey), Value(it != jobs_.end()));
        if (it != jobs_.end()) {
            reply->body().set(std::string(p::kLabelKey), Value(it->first));
            common::Array services;
            for (const auto& name : it->second->definition.machServices) services.emplace_back(name);
            reply->body().set(std::string(p::kServiceNamesKey), Value(std::move(services)));
        }
        return std::move(*reply).send();
    }
    replyError(message, ENOTSUP, "unknown request " + *request);
}

void Launcher::handleCheckIn(ipc::Message& message) {
    Job* job = findByProcess(message.peer());
    if (!job) return;  // only processes we started check in
    job->checkIn = message.connection();
    for (auto& waiter : std::exchange(job->checkInWaiters, {})) std::move(waiter)(job->pid);
}

void Launcher::handleSubmit(ipc::Message& message) {
    const ipc::Peer& peer = message.peer();
    if (peer.uid() != 0 && !peer.hasEntitlement(p::kSubmitEntitlement))
        return replyError(message, EPERM, "submitting jobs needs root or the submit entitlement");
    const Value* definition = message.find(p::kJobKey);
    if (!definition) return replyError(message, EINVAL, "no job");
    // A submitter cannot hand out entitlements: only job files of the device's owner do.
    auto parsed = parseJobDefinition(*definition, false);
    if (!parsed) return replyError(message, EINVAL, parsed.error().description());
    parsed->launchOnlyOnce = true;
    bool startNow = parsed->runAtLoad || parsed->listenerNames().empty();
    auto added = addJob(std::move(*parsed), kDaemonSession);
    if (!added) return replyError(message, EEXIST, added.error().description());
    Job& job = **added;
    job.oneShot = true;
    if (startNow) {
        if (auto launched = launch(job, "submitted"); !launched) {
            std::string why = launched.error().description();
            unloadJob(job.definition.label);
            return replyError(message, ENOEXEC, why);
        }
    }
    if (auto reply = message.createReply()) std::move(*reply).send();
}

void Launcher::handleStartInstance(ipc::Message& message) {
    const std::string* service = message.body().stringAt(p::kServiceKey);
    const std::string* instanceText = message.body().stringAt(p::kInstanceKey);
    auto instance = instanceText ? common::Uuid::parse(*instanceText) : std::nullopt;
    if (!service || !instance) return replyError(message, EINVAL, "a service name and an instance UUID are needed");
    auto templateJob = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) {
        const auto& names = j.second->definition.machServices;
        return j.second->definition.multipleInstances && std::find(names.begin(), names.end(), *service) != names.end();
    });
    if (templateJob == jobs_.end()) return replyError(message, ESRCH, "no job serves instances of " + *service);
    Job& parent = *templateJob->second;
    std::string suffix = "." + instance->string();
    auto existing = parent.instances.find(instance->string());
    if (existing == parent.instances.end() || !find(existing->second)) {
        JobDefinition definition = parent.definition;
        definition.label += suffix;
        definition.sockets.clear();
        definition.multipleInstances = false;
        definition.runAtLoad = true;
        definition.keepAlive = KeepAlive::Never;
        definition.startInterval.reset();
        definition.calendarIntervals.clear();
        auto added = addJob(std::move(definition), parent.session, suffix);
        if (!added) return replyError(message, EEXIST, added.error().description());
        (*added)->oneShot = true;
        parent.instances[instance->string()] = (*added)->definition.label;
        if (auto launched = launch(**added, "for an instance"); !launched) {
            unloadJob((*added)->definition.label);
            return replyError(message, ENOEXEC, launched.error().description());
        }
    }
    auto reply = message.createReply();
    if (!reply) return;
    reply->body().set(std::string(p::kServiceNameKey), Value(*service + suffix));
    std::move(*reply).send();
}

// --- the control socket -----------------------------------------------------------------

void Launcher::serveControlSocket() {
    auto path = ipc::serviceDirectory().parent_path() / p::kControlSocketName;
    auto fd = bindListeningSocket(path, 0600);
    if (!fd) {
        kLog.error("Cannot make the control socket: %{public}@", fd.error());
        return;
    }
    auto listener = ipc::Listener::adopt(std::move(*fd), std::string(p::kControlSocketName));
    if (!listener) return;
    listener->setConnectionHandler(queue_, [this](ipc::Connection peer) {
        // The socket's mode keeps others out; the peer check holds even if it were loosened.
        if (!peer.peer() || peer.peer()->uid() != 0) return peer.cancel();
        peer.setTargetQueue(queue_);
        peer.setEventHandler([this](Result<ipc::Message> event) {
            if (event) handleCommand(std::move(*event));
        });
        peer.activate();
    });
    listener->activate();
    ownListeners_.push_back(*listener);
}

void Launcher::handleCommand(ipc::Message message) {
    checker_.assertCurrent();
    auto reply = message.createReply();
    if (!reply) return;
    const std::string* name = message.body().stringAt(p::kCommandKey);
    std::vector<std::string> arguments;
    if (const common::Array* array = message.body().arrayAt(p::kArgumentsKey))
        for (const Value& a : *array)
            if (a.string()) arguments.push_back(*a.string());
    auto respond = [reply = std::make_shared<ipc::Reply>(std::move(*reply))](CommandOutput output) mutable {
        reply->body().set(std::string(p::kStatusKey), Value::int64(output.status));
        reply->body().set(std::string(p::kOutputKey), Value(output.text));
        std::move(*reply).send();
    };
    auto command = name ? commands_.find(*name) : commands_.end();
    if (command == commands_.end()) {
        const bool help = name && *name == "help";
        std::string text = help ? "the commands are:\n" : "unknown command; the commands are:\n";
        for (const auto& [n, c] : commands_) text += "  " + n + " " + c.usage + "\n";
        return respond(CommandOutput{help ? 0 : common::cli::kUsageError, text});
    }
    command->second.run(std::move(arguments), message.peer(), std::move(respond));
}

void Launcher::addBuiltInCommands() {
    using Done = common::OnceCallback<void(CommandOutput)>;
    auto withJob = [this](auto action) {
        return [this, action](std::vector<std::string> arguments, const ipc::Peer&, Done done) {
            Job* job = arguments.empty() ? nullptr : find(arguments[0]);
            if (!job) return std::move(done)(CommandOutput{1, "no such job\n"});
            action(*job, arguments, std::move(done));
        };
    };
    (void)addControlCommand("list", "", [this](std::vector<std::string>, const ipc::Peer&, Done done) {
        std::string text = "PID\tStatus\tState\tLabel\n";
        for (const auto& [label, job] : jobs_) {
            std::string status = "-";
            if (job->lastExitStatus) {
                int s = *job->lastExitStatus;
                status = WIFSIGNALED(s) ? "-" + std::to_string(WTERMSIG(s)) : std::to_string(WEXITSTATUS(s));
            }
            text += (job->pid ? std::to_string(job->pid) : "-") + "\t" + status + "\t" + jobStateName(job->state) + "\t" +
                    label + "\n";
        }
        std::move(done)(CommandOutput{0, text});
    });
    (void)addControlCommand("start", "<label>", withJob([this](Job& job, const std::vector<std::string>&, Done done) {
        auto launched = launch(job, "by the control tool");
        std::move(done)(launched ? CommandOutput{0, ""} : CommandOutput{1, launched.error().description() + "\n"});
    }));
    (void)addControlCommand("stop", "<label>", withJob([this](Job& job, const std::vector<std::string>&, Done done) {
        stopJob(job, SIGTERM);
        std::move(done)(CommandOutput{0, ""});
    }));
    (void)addControlCommand("kill", "<label> [signal]", withJob([this](Job& job, const std::vector<std::string>& arguments, Done done) {
        int signo = arguments.size() > 1 ? signalNamed(arguments[1]) : SIGKILL;
        if (signo <= 0 || signo >= NSIG) return std::move(done)(CommandOutput{1, "no such signal\n"});
        if (job.state == JobState::Waiting) return std::move(done)(CommandOutput{1, "not running\n"});
        stopJob(job, signo);
        std::move(done)(CommandOutput{0, ""});
    }));
    (void)addControlCommand("load", "<job file device path>", [this](std::vector<std::string> arguments, const ipc::Peer&, Done done) {
        if (arguments.empty()) return std::move(done)(CommandOutput{2, "usage: load <job file>\n"});
        std::string session = arguments[0].find("/ZideveAgents/") != std::string::npos ? options_.agentSession : kDaemonSession;
        auto loaded = loadJobFile(common::fs::hostPath(arguments[0]));
        if (!loaded) return std::move(done)(CommandOutput{1, loaded.error().description() + "\n"});
        bool runAtLoad = loaded->runAtLoad || loaded->keepAlive == KeepAlive::Always ||
                         (loaded->keepAlive == KeepAlive::PathState && pathStateHolds(*loaded));
        auto added = addJob(std::move(*loaded), session);
        if (!added) return std::move(done)(CommandOutput{1, added.error().description() + "\n"});
        if (runAtLoad) (void)launch(**added, "at load");
        std::move(done)(CommandOutput{0, ""});
    });
    // What the idle check sees of a job that checked in: "Transactions\t<n>\nConnections\t<n>\n".
    (void)addControlCommand("idle-state", "<label>", withJob([this](Job& job, const std::vector<std::string>&, Done done) {
        if (job.state != JobState::Running || !job.checkIn) return std::move(done)(CommandOutput{1, "not checked in\n"});
        Value query = dictionary();
        query.set(std::string(p::kRequestKey), Value(p::kIdleState));
        auto answer = std::make_shared<Done>(std::move(done));
        job.checkIn.sendWithReply(std::move(query), queue_, [answer](Result<ipc::Message> reply) {
            if (!reply) return std::move(*answer)(CommandOutput{1, reply.error().description() + "\n"});
            std::move(*answer)(CommandOutput{
                0, "Transactions\t" + std::to_string(reply->body().int64At(p::kTransactionsKey).value_or(0)) +
                       "\nConnections\t" + std::to_string(reply->body().uint64At(p::kConnectionsKey).value_or(0)) + "\n"});
        });
    }));
    (void)addControlCommand(std::string(p::kUpcallCommand), "<request as JSON>",
                            [this](std::vector<std::string> arguments, const ipc::Peer&, Done done) {
        if (arguments.size() != 1) return std::move(done)(CommandOutput{2, "usage: upcall <request as JSON>\n"});
        auto description = common::plist::readJson(arguments[0]);
        if (!description || !description->dictionary())
            return std::move(done)(CommandOutput{2, "the request is not a JSON dictionary\n"});
        auto message = sandbox::craftedUpcall(*description);
        if (!message) return std::move(done)(CommandOutput{1, message.error().description() + "\n"});
        sandbox::sendUpcall(std::move(*message), queue_, kUpcallTimeout, [done = std::move(done)](Result<ipc::MachMessage> answer) mutable {
            std::move(done)(CommandOutput{0, sandbox::describeAnswer(answer)});
        });
    });
    (void)addControlCommand("unload", "<label>", withJob([this](Job& job, const std::vector<std::string>&, Done done) {
        unloadJob(job.definition.label);
        std::move(done)(CommandOutput{0, ""});
    }));
}

}  // namespace platform::launch
