/*
 * Checks a store of preferences kept as one property list per domain and user, by writing through
 * a handle and then reading either through a handle or straight from the file. The fixture puts
 * the device root in a temporary directory, so device paths such as /private/var/mobile resolve to
 * host files below it. Some tests plant or alter those files behind the store's back, and others
 * fork children that write the same domain, to show that cached contents do not hide a change.
 * Change observers and the publisher belong to the process rather than to a handle, so tests hold
 * subscriptions as locals and the publisher is unset before its test ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/ChangeHooks.h"
#include "common/prefs/Preferences.h"
#include "common/testing/SettledFile.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::prefs {
namespace {

constexpr std::string_view kDomain = "com.tamsor.prefstest";

// GoogleTest builds a new fixture for each test, so a test starts with no preference files and can
// reuse the same domain name without seeing another test's values.
class PreferencesTest : public ::testing::Test {
protected:
    // A refused domain is reported with EXPECT because ASSERT needs a function returning void, and
    // this one has to return a handle.
    Preferences open(std::string_view domain = kDomain, User user = User::Mobile) {
        auto prefs = Preferences::forDomain(domain, user);
        EXPECT_TRUE(prefs) << prefs.error().description();
        return std::move(prefs).value();
    }
    std::filesystem::path hostFile(std::string_view domain = kDomain, User user = User::Mobile) {
        return fs::hostPath(domainPath(domain, user).value());
    }
    // Writes text to the host file without going through Preferences, which lets a test plant XML
    // or garbage. An ASSERT that fails here leaves only this helper, and the calling test carries
    // on.
    void writeFile(const std::filesystem::path& host, std::string_view text) {
        ASSERT_TRUE(fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(fs::writeFileAtomically(host, text));
    }

    // Being a fixture member, it outlives the locals of a test body, so handles and subscriptions
    // are gone before the directory is removed.
    testing::TempDeviceRoot root_;
};

// Runs `body` in a child process; its return value is the child's exit status.
template <class Body>
pid_t spawn(Body body) {
    pid_t pid = ::fork();
    // _exit skips static destructors and the unwinding of the test body. A child that returned
    // normally would run the rest of the test and, in the root's destructor, delete the directory
    // the parent still uses.
    if (pid == 0) ::_exit(body());
    return pid;
}

// Gives -1 when the wait fails or a signal ended the child. An exit status lies between 0 and 255,
// so a crash cannot pass for a result.
int waitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(PreferencesTest, ValuesPersistAsABinaryListAtTheUsersPath) {
    Preferences prefs = open();
    EXPECT_FALSE(prefs.copyValue("Missing"));
    ASSERT_TRUE(prefs.setValue("Count", 3));
    ASSERT_TRUE(prefs.setValue("Name", "wrist"));
    EXPECT_EQ(prefs.copyValue("Count"), Value(3));

    const std::filesystem::path file = hostFile();
    EXPECT_EQ(file, fs::hostPath("/private/var/mobile/Library/Preferences/com.tamsor.prefstest.plist"));
    // Read from disk rather than through the handle, since the handle could answer from memory.
    auto bytes = fs::readFile(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(plist::detectFormat(*bytes), plist::Format::Binary);
    EXPECT_EQ(plist::readBinary(*bytes).value(), Value(Dictionary{{"Count", 3}, {"Name", "wrist"}}));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only a privileged process can give a file to another user, so ownership is checked just when
    // the tests run as root.
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, fs::userNamed("mobile").value().uid);
    }

    // Root's domain of the same name is another file.
    Preferences rootPrefs = open(kDomain, User::Root);
    EXPECT_FALSE(rootPrefs.copyValue("Count"));
    ASSERT_TRUE(rootPrefs.setValue("Count", 9));
    EXPECT_TRUE(std::filesystem::exists(fs::hostPath("/private/var/root/Library/Preferences/com.tamsor.prefstest.plist")));
    EXPECT_EQ(prefs.copyValue("Count"), Value(3));

    ASSERT_TRUE(prefs.setValue("Count", Value()));  // null removes
    EXPECT_FALSE(prefs.copyValue("Count"));
    ASSERT_TRUE(prefs.removeValue("Name"));
    // Removing the last key leaves a file with an empty dictionary; the file itself stays.
    EXPECT_EQ(plist::read(fs::readFile(file).value()).value(), Value(Dictionary{}));
}

TEST_F(PreferencesTest, AContainersDomainLivesInTheContainerAndTakesManyKeysInOneWrite) {
    constexpr std::string_view kContainer = "/private/var/mobile/Containers/Shared/AppGroup/group.com.example";
    auto prefs = Preferences::forDomainInContainer("group.com.example", kContainer);
    ASSERT_TRUE(prefs) << prefs.error().description();
    // Stored first so that the null in the next call has something to remove, showing that one
    // batch can both set and delete.
    ASSERT_TRUE(prefs->setValue("gone", 1));
    ASSERT_TRUE(prefs->setValues({{"k", "v"}, {"n", 2}, {"gone", Value()}}));
    const auto file = fs::hostPath(std::string(kContainer) + "/Library/Preferences/group.com.example.plist");
    EXPECT_EQ(plist::read(fs::readFile(file).value()).value(), Value(Dictionary{{"k", "v"}, {"n", 2}}));
    EXPECT_FALSE(open("group.com.example").copyValue("k"));  // not the user's own domain
    // The container has to be an absolute path, and the domain name is held to the same rule
    // against slashes as elsewhere.
    EXPECT_FALSE(Preferences::forDomainInContainer("group.com.example", "relative/path"));
    EXPECT_FALSE(Preferences::forDomainInContainer("../escape", kContainer));
}

TEST_F(PreferencesTest, RemovingFromAMissingDomainWritesNothing) {
    Preferences prefs = open();
    int changes = 0;
    // The subscription has to stay in scope: dropping it would end the observing, and a count of 0
    // would prove nothing.
    ChangeSubscription subscription = observeChanges(std::string(kDomain), [&](std::string_view) { ++changes; });
    ASSERT_TRUE(prefs.removeValue("Nothing"));
    EXPECT_FALSE(std::filesystem::exists(hostFile()));
    EXPECT_EQ(changes, 0);
}

// Writing the value a key already holds costs no synced write and tells no one; the same number
// of another type (false for 0) is a change.
TEST_F(PreferencesTest, SettingTheValueAlreadyStoredWritesNothing) {
    Preferences prefs = open();
    ASSERT_TRUE(prefs.setValue("Done", false));
    int changes = 0;
    ChangeSubscription subscription = observeChanges(std::string(kDomain), [&](std::string_view) { ++changes; });
    // Every write replaces the file, so a new inode tells a write.
    const auto inode = [&] {
        // A missing file counts as inode 0, so creating or losing the file would also show as a
        // difference.
        struct stat st {};
        return ::stat(hostFile().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    struct Case {
        Value value;
        bool written;
        const char* what;
    } cases[] = {
        {Value(false), false, "the same boolean"},
        {Value(0), true, "zero, an integer"},
        {Value(0), false, "the same integer"},
        {Value(false), true, "back to a boolean"},
    };
    // The cases build on each other and their order matters: false is stored, false again is no
    // write, 0 replaces it, 0 again is no write, and false replaces 0.
    for (const Case& c : cases) {
        const auto before = inode();
        const int heard = changes;
        ASSERT_TRUE(prefs.setValue("Done", c.value)) << c.what;
        EXPECT_EQ(inode() != before, c.written) << c.what;
        EXPECT_EQ(changes != heard, c.written) << c.what;
        // The type is compared as well, since a skipped write could leave false where 0 was asked
        // for.
        EXPECT_EQ(prefs.copyValue("Done")->type(), c.value.type()) << c.what;
    }
}

TEST_F(PreferencesTest, ReadsAnyFormatAndManagedValuesWinWhenAsked) {
    writeFile(hostFile(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>Mode</key><string>own</string><key>Only</key><integer>1</integer></dict></plist>");
    writeFile(fs::hostPath(managedDomainPath(kDomain, User::Mobile).value()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>Mode</key><string>forced</string></dict></plist>");
    EXPECT_EQ(fs::hostPath(managedDomainPath(kDomain, User::Mobile).value()),
              fs::hostPath("/Library/Managed Preferences/mobile/com.tamsor.prefstest.plist"));
    Preferences prefs = open();
    EXPECT_EQ(prefs.copyValue("Mode"), Value("own"));
    EXPECT_EQ(prefs.copyValue("Mode", Lookup::ManagedFirst), Value("forced"));
    // The managed file has no "Only", so the lookup falls through to the user's own file key by
    // key, not file by file.
    EXPECT_EQ(prefs.copyValue("Only", Lookup::ManagedFirst), Value(1));
}

TEST_F(PreferencesTest, ACorruptFileReadsEmptyAndIsReplacedWithALogLine) {
    log::Capture capture;
    writeFile(hostFile(), "bplist00 this is not a property list");
    Preferences prefs = open();
    EXPECT_FALSE(prefs.copyValue("Anything"));
    EXPECT_TRUE(capture.contains({.text = "is not a readable dictionary", .level = log::Level::Error})) << capture.dump();
    // Reading only reports the damage. The file is replaced by the write below, which logs its own
    // line.
    EXPECT_FALSE(capture.contains("Replacing unreadable"));

    ASSERT_TRUE(prefs.setValue("Fresh", true));
    EXPECT_TRUE(capture.contains({.text = "Replacing unreadable preferences file", .level = log::Level::Error}));
    EXPECT_EQ(plist::read(fs::readFile(hostFile()).value()).value(), Value(Dictionary{{"Fresh", true}}));

    // A dictionary is required at the top.
    writeFile(hostFile(), "<plist version=\"1.0\"><array/></plist>");
    // This list parses but has an array at the top. The same handle must drop the "Fresh" it
    // stored a moment ago.
    EXPECT_FALSE(prefs.copyValue("Fresh"));
}

TEST_F(PreferencesTest, AFileThatCannotBeReadIsReportedOnceAndWritesFail) {
    log::Capture capture;
    // A folder exists at the path but cannot be read as a file, which differs from a missing file:
    // that would read as empty and accept writes.
    std::filesystem::create_directories(hostFile());  // a folder where the file should be
    Preferences prefs = open();
    EXPECT_FALSE(prefs.copyValue("A"));
    EXPECT_FALSE(prefs.copyValue("B"));
    EXPECT_EQ(capture.count({.text = "Cannot read preferences file"}), 1u) << capture.dump();
    EXPECT_FALSE(prefs.setValue("A", 1));
    EXPECT_FALSE(prefs.synchronize());
}

TEST_F(PreferencesTest, AValueAPropertyListCannotHoldLeavesTheFileAlone) {
    Preferences prefs = open();
    ASSERT_TRUE(prefs.setValue("Kept", 1));
    // A Uuid is a Value that property lists have no type for. The write must fail before the file
    // is touched, so "Kept" survives.
    EXPECT_FALSE(prefs.setValue("Bad", Uuid::random()));
    EXPECT_FALSE(prefs.copyValue("Bad"));
    EXPECT_EQ(plist::read(fs::readFile(hostFile()).value()).value(), Value(Dictionary{{"Kept", 1}}));
}

TEST_F(PreferencesTest, DomainNamesCannotLeaveThePreferencesFolder) {
    struct Case {
        std::string domain;
        bool valid;
    };
    // The length limit is tested on both sides, 244 accepted and 245 refused. The name with an
    // embedded NUL is given its length, 3, because a plain literal would stop at the NUL and test
    // the valid name "a".
    const Case cases[] = {
        {"com.tamsor.zepd", true}, {std::string(kGlobalDomain), true}, {"", false},
        {".", false},              {"..", false},                      {"../../etc/passwd", false},
        {"a/b", false},            {std::string("a\0b", 3), false},    {std::string(244, 'x'), true},
        {std::string(245, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(isValidDomainName(c.domain), c.valid);
        auto prefs = Preferences::forDomain(c.domain);
        EXPECT_EQ(bool(prefs), c.valid);
        if (!prefs) {
            EXPECT_TRUE(prefs.error().is(PlatformError::Invalid));
        }
    }
}

// Globals, because the publisher lambda captures nothing and needs somewhere to record its calls.
std::atomic<int> gPublished{0};
std::string gPublishedDomain;

TEST_F(PreferencesTest, WritesRunTheDomainsObserversAndThePublisher) {
    std::vector<std::string> seen;
    int otherDomain = 0;
    ChangeSubscription subscription = observeChanges(std::string(kDomain), [&](std::string_view d) { seen.emplace_back(d); });
    ChangeSubscription other = observeChanges("com.tamsor.other", [&](std::string_view) { ++otherDomain; });
    setChangePublisher([](std::string_view domain) {
        ++gPublished;
        gPublishedDomain = domain;
    });

    Preferences prefs = open();
    ASSERT_TRUE(prefs.setValue("A", 1));
    EXPECT_EQ(seen, std::vector<std::string>{std::string(kDomain)});
    EXPECT_EQ(gPublished, 1);
    EXPECT_EQ(gPublishedDomain, kDomain);
    EXPECT_EQ(otherDomain, 0);

    // A notice from another process reaches the observers, not the publisher.
    notifyChangeObservers("com.tamsor.other");
    EXPECT_EQ(otherDomain, 1);
    EXPECT_EQ(gPublished, 1);

    // Assigning an empty subscription cancels the old one. The next write therefore leaves `seen`
    // at one entry while the publisher's count goes from 1 to 2.
    subscription = ChangeSubscription();
    ASSERT_TRUE(prefs.setValue("A", 2));
    EXPECT_EQ(seen.size(), 1u);
    // Null unsets the publisher, so the third write leaves the count at 2.
    setChangePublisher(nullptr);
    ASSERT_TRUE(prefs.setValue("A", 3));
    EXPECT_EQ(gPublished, 2);

    // An observer may drop its own subscription.
    int selfCancelled = 0;
    // Declared before it is assigned so the observer can capture it by reference and reset it
    // while being called.
    ChangeSubscription once;
    once = observeChanges(std::string(kDomain), [&](std::string_view) {
        ++selfCancelled;
        once = ChangeSubscription();
    });
    ASSERT_TRUE(prefs.setValue("A", 4));
    // The observer cancelled itself during the write of 4, so the write of 5 finds it gone and the
    // count stays 1.
    ASSERT_TRUE(prefs.setValue("A", 5));
    EXPECT_EQ(selfCancelled, 1);
}

// Four children each store 25 keys in one file at the same time. A write that started from stale
// contents would erase another child's keys, and one of the 100 reads at the end would miss. The
// value names its writer: key-2-7 holds 207.
TEST_F(PreferencesTest, ProcessesWritingDifferentKeysAllKeepTheirs) {
    constexpr int kProcesses = 4, kKeysEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(spawn([p] {
            auto prefs = Preferences::forDomain(kDomain);
            if (!prefs) return 2;
            for (int k = 0; k < kKeysEach; ++k)
                if (!prefs->setValue("key-" + std::to_string(p) + "-" + std::to_string(k), p * 100 + k)) return 3;
            return 0;
        }));
    // All children are reaped before the parent reads, so no write is still under way. Status 2
    // means the domain did not open, 3 that a write failed.
    for (pid_t child : children) EXPECT_EQ(waitExit(child), 0);

    Preferences prefs = open();
    for (int p = 0; p < kProcesses; ++p)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(prefs.copyValue("key-" + std::to_string(p) + "-" + std::to_string(k)), Value(p * 100 + k));
}

TEST_F(PreferencesTest, AnotherProcessSeesAWriteAndThisOneSeesItsWrite) {
    Preferences prefs = open();
    ASSERT_TRUE(prefs.setValue("FromParent", "hello"));
    EXPECT_FALSE(prefs.copyValue("FromChild"));  // cached as absent

    pid_t child = spawn([] {
        auto childPrefs = Preferences::forDomain(kDomain);
        // An absent key compares unequal to "hello", so it too ends in status 4; status 5 means
        // the child's write failed.
        if (!childPrefs || childPrefs->copyValue("FromParent") != Value("hello")) return 4;
        return childPrefs->setValue("FromChild", 42) ? 0 : 5;
    });
    ASSERT_EQ(waitExit(child), 0);
    EXPECT_EQ(prefs.copyValue("FromChild"), Value(42));
    // The child's write rewrote the file, yet kept the parent's key.
    EXPECT_EQ(prefs.copyValue("FromParent"), Value("hello"));
    EXPECT_TRUE(prefs.synchronize());
    EXPECT_EQ(prefs.copyValue("FromChild"), Value(42));
}


// The process keeps a domain's parsed file after its handles go; whatever changes the file
// behind its back must still be seen by the next read, whether the file had settled or was
// written a moment before.
TEST_F(PreferencesTest, AChangeOnDiskIsSeenByTheNextReadOfACachedDomain) {
    using Change = void (*)(const std::filesystem::path& file);
    // `change` is a plain function pointer, so the lambdas below cannot capture. They can still
    // use `binary` because it is static.
    struct Case {
        const char* name;
        Change change;
        std::optional<Value> expected;  // "Key" after the change
    };
    static const auto binary = [](const Dictionary& values) { return plist::writeBinary(Value(values)).value(); };
    const Case cases[] = {
        {"replaced by rename", [](const std::filesystem::path& file) {
             ASSERT_TRUE(fs::writeFileAtomically(file, binary({{"Key", "other"}})));
         }, Value("other")},
        {"rewritten in place, same size, times put back", [](const std::filesystem::path& file) {
             // "VALUE" is as long as "value", so the encoded list keeps its size, which the ASSERT
             // confirms. Opening without O_TRUNC and writing at offset 0 keeps the inode too. With
             // the access and modification times restored, size, inode and mtime all match the old
             // file; the change time still moves, as futimens cannot set it.
             struct stat before{};
             ASSERT_EQ(::stat(file.c_str(), &before), 0);
             const Bytes bytes = binary({{"Key", "VALUE"}});
             ASSERT_EQ(bytes.size(), std::size_t(before.st_size));
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         }, Value("VALUE")},
        {"removed", [](const std::filesystem::path& file) { ASSERT_TRUE(std::filesystem::remove(file)); },
         std::nullopt},
    };
    // Runs the three changes twice, once right after the write and once after the file's stamp has
    // settled, which can take up to ten seconds before the helper gives up.
    for (const bool settled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (settled ? ", settled" : ", fresh"));
            // Puts "value" back whatever the previous case left, recreating the file after the
            // removal case. The temporary handle is gone when the statement ends.
            ASSERT_TRUE(open().setValue("Key", "value"));
            if (settled) {
                ASSERT_TRUE(testing::waitUntilSettled(hostFile()));
            }
            EXPECT_EQ(open().copyValue("Key"), Value("value"));  // cached by a handle now gone
            c.change(hostFile());
            // Uses a new handle on the same domain; after the removal the key must read as absent,
            // not as the remembered "value".
            EXPECT_EQ(open().copyValue("Key"), c.expected);
        }
    }
}

}  // namespace
}  // namespace common::prefs
