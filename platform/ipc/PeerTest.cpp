/*
 * Checks that rights follow the process the kernel reports, not its pid or what it says of itself.
 * The fixture installs one program under two device paths and grants an entitlement to one of
 * them, so a different outcome can only come from the path. The tests then go through a live
 * service, manifest files changed on disk, records made for jobs, and processes that have ended or
 * whose pid was taken over. Steps within a test build on each other, since each one changes the
 * files or processes that the next reads. Changing a file's owner and choosing a pid both need
 * privileges.
 */
#include "platform/ipc/Peer.h"

#include <linux/sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/ipc/Listener.h"

namespace platform::ipc {
namespace {

constexpr const char* kService = "com.example.ipc.test";
constexpr const char* kAllowed = "com.example.ipc.allowed";
// Device paths, as the manifests use for their keys; host() turns them into the real files to run.
constexpr const char* kGranted = "/usr/libexec/ipc-granted";
constexpr const char* kPlain = "/usr/libexec/ipc-plain";

// Installs the test peer twice in the device root and grants kAllowed to one copy.
class EntitlementTest : public testing::DeviceRootFixture {
protected:
    void SetUp() override {
        DeviceRootFixture::SetUp();
        for (const char* path : {kGranted, kPlain}) {
            auto host = common::fs::hostPath(path);
            std::filesystem::create_directories(host.parent_path());
            // Real copies, not symbolic links: the kernel reports a process's executable with
            // links resolved, so two links would end up as one path with one set of rights.
            std::filesystem::copy_file(IPC_TEST_PEER, host);
        }
        ASSERT_TRUE(grantEntitlementsForTesting(kGranted, {{kAllowed, common::Value(true)}}));
    }

    std::string host(const char* devicePath) { return common::fs::hostPath(devicePath).string(); }

    // Runs the client copy `executable` against the service; its exit status.
    int runClient(const char* executable) {
        // Waits for the client to exit, so a test's clients run strictly one after another.
        return waitForExit(spawnPeer(host(executable), {"client", kService}));
    }
};

TEST_F(EntitlementTest, OnlyTheGrantedExecutableIsAllowedWhateverTheMessageClaims) {
    auto listener = Listener::bindService(kService);
    ASSERT_TRUE(listener);
    // The server runs in this process; the clients are the two installed copies.
    Queue queue = Queue::serial("test.server");
    std::vector<Connection> peers;
    listener->setConnectionHandler(queue, [&](Connection peer) {
        peers.push_back(peer);
        peer.setTargetQueue(queue);
        peer.setEventHandler([](common::Result<Message> event) {
            // Errors come through the same handler as messages, and there is nothing to reply to
            // in them.
            if (!event) return;
            auto reply = event->createReply();
            // The answer is taken from the sender's identity alone; nothing in the request's body
            // is read.
            reply->body().set("ok", event->peer().hasEntitlement(kAllowed));
            std::move(*reply).send();
        });
        peer.activate();
    });
    listener->activate();
    EXPECT_EQ(runClient(kGranted), 0);
    EXPECT_EQ(runClient(kPlain), 1);  // its request claims the entitlement, to no effect
    listener->cancel();
}

TEST_F(EntitlementTest, ManifestWritableByOthersIsIgnored) {
    auto fragment = common::fs::hostPath(std::string(kEntitlementFragmentsFolder) + "/Testing.plist");
    // The starting point: without it, the refusals below could just mean that the fragment was
    // never found.
    ASSERT_TRUE(manifestEntitlements(kGranted).has(kAllowed));
    // Only the group's write bit is added to 0644, which is already enough for the fragment to be
    // ignored.
    ASSERT_EQ(::chmod(fragment.c_str(), 0664), 0);
    EXPECT_FALSE(manifestEntitlements(kGranted).has(kAllowed));
    ASSERT_EQ(::chmod(fragment.c_str(), 0644), 0);
    // The mode is back at 0644 here, so the owner is the one thing wrong: an owner other than root
    // could rewrite the file.
    ASSERT_EQ(::chown(fragment.c_str(), 501, 0), 0);
    EXPECT_FALSE(manifestEntitlements(kGranted).has(kAllowed));
    ASSERT_EQ(::chown(fragment.c_str(), 0, 0), 0);
    // Shows that restoring mode and owner brings the entitlement back, so the next refusal comes
    // from the folder alone.
    ASSERT_TRUE(manifestEntitlements(kGranted).has(kAllowed));
    ASSERT_EQ(::chmod(fragment.parent_path().c_str(), 0777), 0);  // anyone could drop a fragment in
    EXPECT_FALSE(manifestEntitlements(kGranted).has(kAllowed));
}

// Each deliverable installs its own fragment; one executable's entries merge, the later file
// winning a key, and a fragment installed or rewritten in place counts at once.
TEST_F(EntitlementTest, FragmentsOfEveryDeliverableMerge) {
    auto folder = common::fs::hostPath(kEntitlementFragmentsFolder);
    // Writes a fragment with entries for kPlain only. A failed ASSERT in here leaves just the
    // lambda; the test is marked failed but runs on.
    auto write = [&](const char* name, common::Dictionary entitlements) {
        auto bytes = common::plist::writeXml(common::Value(common::Dictionary{{kPlain, common::Value(std::move(entitlements))}}));
        ASSERT_TRUE(bytes);
        // In place, as an installer copies a file over an older one.
        std::ofstream(folder / name, std::ios::trunc | std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    };
    write("a.plist", {{"com.example.one", common::Value(true)}, {"com.example.mode", common::Value("read")}});
    // Both files set com.example.mode. b.plist sorts after a.plist, so its "write" is the value
    // that must come out.
    write("b.plist", {{"com.example.two", common::Value(true)}, {"com.example.mode", common::Value("write")}});
    Entitlements plain = manifestEntitlements(kPlain);
    EXPECT_TRUE(plain.has("com.example.one"));
    EXPECT_TRUE(plain.has("com.example.two"));
    EXPECT_TRUE(plain.allows("com.example.mode", "write"));
    EXPECT_TRUE(manifestEntitlements(kGranted).has(kAllowed));  // other fragments' entries stay

    // The new b.plist no longer sets the mode, so a.plist's "read" has to show through again. A
    // merge that kept earlier results would still answer "write" and still have com.example.two.
    write("b.plist", {{"com.example.three", common::Value(true)}, {"com.example.padding", common::Value("xxxxxxxx")}});
    // Asked for again because an Entitlements value is a snapshot; the earlier one does not follow
    // the files.
    plain = manifestEntitlements(kPlain);
    EXPECT_FALSE(plain.has("com.example.two"));
    EXPECT_TRUE(plain.has("com.example.three"));
    EXPECT_TRUE(plain.allows("com.example.mode", "read"));
    std::filesystem::remove(folder / "a.plist");
    EXPECT_FALSE(manifestEntitlements(kPlain).has("com.example.one"));
}

// What the launcher records for a job: the job file's entitlements over the manifest's for its
// program, found under the path the kernel will report (links resolved).
TEST_F(EntitlementTest, JobEntitlementsLayTheJobFileOverTheManifest) {
    auto link = common::fs::hostPath("/usr/bin/ipc-granted");
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(common::fs::hostPath(kGranted), link);
    // `declared` sets kAllowed to false on purpose: a job file can take away what the manifest
    // grants, not just add to it.
    const common::Dictionary none, declared{{kAllowed, common::Value(false)}, {"com.example.job", common::Value(true)}};
    struct Case {
        const char* program;
        const common::Dictionary& declared;
        bool allowed, job;
    } cases[] = {
        {kGranted, none, true, false},
        {"/usr/bin/ipc-granted", none, true, false},
        {kGranted, declared, false, true},
        {kPlain, declared, false, true},
    };
    // For kGranted with `declared`, the manifest's true is overlaid by the job's false, so has()
    // is false while com.example.job is added. The link's row must match that of the program it
    // leads to.
    for (const Case& c : cases) {
        Entitlements e(jobEntitlements(c.program, c.declared));
        EXPECT_EQ(e.has(kAllowed), c.allowed) << c.program;
        EXPECT_EQ(e.has("com.example.job"), c.job) << c.program;
    }
    EXPECT_TRUE(jobEntitlements(kPlain, none).empty());
}

TEST_F(EntitlementTest, SigningIdentifiersComeFromTheManifestAlone) {
    // The fixture has already granted this executable an entitlement; that alone must not give it
    // a signing identifier.
    EXPECT_FALSE(signingIdentifierOf(std::string(kGranted)));
    ASSERT_TRUE(grantSigningIdentifierForTesting(kGranted, "com.example.granted"));
    EXPECT_EQ(signingIdentifierOf(std::string(kGranted)), "com.example.granted");
    EXPECT_FALSE(signingIdentifierOf(std::string(kPlain)));
    // A peer whose executable could not be determined has no path to look up, and so gets no
    // identifier.
    EXPECT_FALSE(signingIdentifierOf(std::nullopt));
    // The identifier manifest falls under the same rule as the entitlement fragments: once others
    // can write it, it counts for nothing.
    ASSERT_EQ(::chmod(common::fs::hostPath(kSigningIdentifierManifestPath).c_str(), 0666), 0);
    EXPECT_FALSE(signingIdentifierOf(std::string(kGranted)));
}

TEST_F(EntitlementTest, LaunchRecordWinsOverTheManifest) {
    auto self = Peer::self();
    ASSERT_TRUE(self);
    // Filed under the boot-unique id, not the pid, so a later process with the same pid does not
    // find the record.
    ASSERT_TRUE(recordJobEntitlements(self->uniqueProcessId(), {{"com.example.ipc.job", common::Value(true)}}));
    // A second peer is needed because entitlements are resolved when a peer is made; `self` keeps
    // what it read before the record existed.
    auto again = Peer::self();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->hasEntitlement("com.example.ipc.job"));
    // The record belongs to the test process itself and would otherwise still apply to tests that
    // run after this one.
    removeJobEntitlements(self->uniqueProcessId());
}

TEST(EntitlementFormsTest, EachFormIsCheckedAsDeclared) {
    // One entry for each form of value. has() accepts only a boolean true, allows() an equal
    // string or a member of an array, and grantsKey() a key of a dictionary.
    Entitlements e({{"flag", common::Value(true)},
                    {"off", common::Value(false)},
                    {"one", common::Value("read")},
                    {"many", common::Value(common::Array{common::Value("read"), common::Value("write")})},
                    {"keys", common::Value(common::Dictionary{{"camera", common::Value(true)}})}});
    struct Case {
        bool got, expected;
        const char* what;
    };
    const Case cases[] = {
        {e.has("flag"), true, "boolean true"},      {e.has("off"), false, "boolean false"},
        {e.has("one"), false, "string is not true"}, {e.has("missing"), false, "absent"},
        {e.allows("one", "read"), true, "equal string"}, {e.allows("one", "write"), false, "other string"},
        {e.allows("many", "write"), true, "array member"}, {e.allows("many", "delete"), false, "not a member"},
        {e.grantsKey("keys", "camera"), true, "dictionary key"}, {e.grantsKey("keys", "mic"), false, "other key"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// A process connects and exits; a granted executable then takes its pid. The connection's
// peer must not pick up the newcomer's executable or entitlements.
TEST_F(EntitlementTest, EntitlementsReadAgainFailOnceTheProcessIsGone) {
    // Follows one peer across the end of its process: reading the entitlements again must fail,
    // while those resolved at the start remain.
    const pid_t child = spawnPeer(host(kGranted), {"sleep"});
    ASSERT_GT(child, 0);
    auto pidfd = openPidfd(child);
    ASSERT_TRUE(pidfd);
    AuditToken token;
    token.words[5] = static_cast<std::uint32_t>(child);
    // Only the low 32 bits of the id fit the word, and fromAuditToken() narrows the process's id
    // the same way before comparing. An id of 0x100000005, for example, is stored and compared as
    // 5.
    token.words[7] = static_cast<std::uint32_t>(uniqueProcessIdOf(pidfd->borrow()));
    auto task = Peer::fromAuditToken(token);
    ASSERT_TRUE(task);
    auto live = task->readEntitlements();
    ASSERT_TRUE(live) << live.error().description();
    EXPECT_TRUE(live->has(kAllowed));

    kill(child);
    EXPECT_FALSE(task->readEntitlements());
    EXPECT_TRUE(task->hasEntitlement(kAllowed));  // what was read when it ran stays
    // A default peer has no pidfd, so it counts as not alive and the read is refused.
    EXPECT_FALSE(Peer().readEntitlements());
}

// Plays out a real reuse: one process connects and exits, a second is created with the same pid
// and the granted executable, and only then is the first one's connection accepted.
TEST_F(EntitlementTest, PidReuseDoesNotLendTheNewProcessesRights) {
    auto path = serviceSocketPath(kService);
    ASSERT_TRUE(path);
    ASSERT_TRUE(common::fs::makeDirectories(path->parent_path()));
    // A bare socket instead of a Listener, so that the test itself decides when the connection is
    // accepted.
    common::UniqueFd listening(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(withUnixAddress(path->string(), [&](const sockaddr* a, socklen_t n) { return ::bind(listening.get(), a, n); }));
    // The backlog holds the finished connection until accept4(), long after the process that made
    // it has gone.
    ASSERT_EQ(::listen(listening.get(), 4), 0);

    // The first process: connects and exits at once (only system calls after fork).
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte stays zero from the initialisation, so the path is always terminated. One cut
    // short would make the child's connect fail, which the exit status check below catches.
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    pid_t first = ::fork();
    if (first == 0) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    int status = 0;
    // Reaping is what frees the pid. Until then the dead child still occupies it and clone3 could
    // not hand it out again.
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The second process gets the same pid and runs the granted executable.
    pid_t wanted = first;
    clone_args args{};
    args.exit_signal = SIGCHLD;
    // Asks for one exact pid in the current pid namespace. The kernel allows this only to
    // privileged callers, hence the skip further down.
    args.set_tid = reinterpret_cast<std::uint64_t>(&wanted);
    args.set_tid_size = 1;
    std::string granted = host(kGranted);
    int execed[2];  // close-on-exec: its end of file says the newcomer runs the executable
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
    // With no stack and no sharing flags this behaves like fork(): the child goes on from here
    // with its own copy of memory and sees 0.
    long second = ::syscall(SYS_clone3, &args, sizeof args);
    if (second == 0) {
        char* argv[] = {granted.data(), const_cast<char*>("sleep"), nullptr};
        ::execv(granted.c_str(), argv);
        ::_exit(127);
    }
    ::close(execed[1]);
    // The parent's own write end is closed by now; while it stayed open, the read below would
    // never reach the end of the pipe.
    common::UniqueFd execedRead(execed[0]);
    if (second < 0) GTEST_SKIP() << "cannot choose a pid here: " << std::strerror(errno);
    children_.push_back(static_cast<pid_t>(second));
    // Without the same pid the checks below would pass for the wrong reason.
    ASSERT_EQ(second, first);
    char none;
    // Blocks until the exec has closed the child's write end; 0 bytes read means the end of the
    // pipe.
    ASSERT_EQ(::read(execedRead.get(), &none, 1), 0);

    common::UniqueFd accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());
    // Resolved only now, when the recorded pid already names the newcomer. This is the moment a
    // lookup by pid alone would pick up the wrong executable.
    auto peer = Peer::fromSocket(accepted.borrow());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid(), first);
    EXPECT_FALSE(peer->isAlive());
    EXPECT_FALSE(peer->executable().has_value());
    EXPECT_FALSE(peer->hasEntitlement(kAllowed));
    // The newcomer itself has it, and another boot-unique id.
    EXPECT_TRUE(manifestEntitlements(kGranted).has(kAllowed));
    auto newcomer = openPidfd(static_cast<pid_t>(second));
    ASSERT_TRUE(newcomer);
    EXPECT_NE(peer->uniqueProcessId(), uniqueProcessIdOf(newcomer->borrow()));
}

}  // namespace
}  // namespace platform::ipc
