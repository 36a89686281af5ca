// mobile_jaskel as a host meets it: started through brockeld's StartService for a paired host,
// one request per instance, the apps as the registry records them.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/appregistry/AppRegistrySimulator.h"
#include "tests/peers/host/HostFileClient.h"
#include "tests/peers/host/HostServices.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace jaskel {
namespace {

namespace stdfs = std::filesystem;
using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;
using platform::appregistry::ApplicationProxy;

constexpr const char* kService = "com.tamsor.mobile.jaskel";

class ContainerVendorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
    }
    // A user app with a data container holding Documents/shared.txt and Library/private.txt.
    ApplicationProxy app(const char* identifier) {
        ApplicationProxy proxy;
        proxy.bundleIdentifier = identifier;
        proxy.applicationType = "User";
        proxy.fileSharingEnabled = true;
        proxy.profileValidated = true;
        proxy.dataContainerURL = std::string("/private/var/mobile/Containers/Data/Application/") + identifier;
        const auto data = device_.host(*proxy.dataContainerURL);
        stdfs::create_directories(data / "Documents");
        stdfs::create_directories(data / "Library");
        std::ofstream(data / "Documents/shared.txt") << "shared";
        std::ofstream(data / "Library/private.txt") << "private";
        for (const auto& entry : stdfs::recursive_directory_iterator(data)) (void)::lchown(entry.path().c_str(), 501, 501);
        (void)::lchown(data.c_str(), 501, 501);
        return proxy;
    }
    Value ask(const Value& request, std::optional<HostLinkConnection>* keep = nullptr) {
        auto host = device_.startService(kService);
        EXPECT_TRUE(host) << host.error().description();
        if (!host) return Value();
        auto reply = host->request(request);
        EXPECT_TRUE(reply) << reply.error().description();
        if (keep) keep->emplace(std::move(*host));
        return reply ? *reply : Value();
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"mobile_jaskel"}}};
};

TEST_F(ContainerVendorTest, RefusalsNameWhatIsWrong) {
    ApplicationProxy system = app("com.example.system");
    system.applicationType = "System";
    ApplicationProxy unshared = app("com.example.unshared");
    unshared.fileSharingEnabled = false;
    ApplicationProxy unsigned_ = app("com.example.unsigned");
    unsigned_.profileValidated = false;
    ApplicationProxy universal = app("com.example.universal");
    universal.UPPValidated = true;
    ApplicationProxy homeless = app("com.example.homeless");
    homeless.dataContainerURL.reset();
    ApplicationProxy gone = app("com.example.gone");
    stdfs::remove_all(device_.host(*gone.dataContainerURL));
    ApplicationProxy file = app("com.example.file");
    stdfs::remove_all(device_.host(*file.dataContainerURL));
    std::ofstream(device_.host(*file.dataContainerURL)) << "not a folder";
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({system, unshared, unsigned_, universal, homeless, gone, file}));

    auto vend = [](const char* command, Value identifier) { return dict({{"Command", command}, {"Identifier", identifier}}); };
    struct Case {
        const char* what;
        Value request;
        const char* error;
    } cases[] = {
        {"no command", dict({{"Identifier", "com.example.system"}}), "MissingCommand"},
        {"identifier a number", vend("VendDocuments", Value(7)), "MissingIdentifier"},
        {"unknown command", vend("VendEverything", "com.example.system"), "UnknownCommand"},
        {"no such app", vend("VendDocuments", "com.example.nobody"), "ApplicationLookupFailed"},
        {"a system app", vend("VendDocuments", "com.example.system"), "InstallationLookupFailed"},
        {"documents without file sharing", vend("VendDocuments", "com.example.unshared"), "InstallationLookupFailed"},
        {"container of an app neither profile- nor ad-hoc-signed", vend("VendContainer", "com.example.unsigned"), "InstallationLookupFailed"},
        {"container of a universal-profile app", vend("VendContainer", "com.example.universal"), "InstallationLookupFailed"},
        {"no data container", vend("VendDocuments", "com.example.homeless"), "MissingContainer"},
        {"data container gone", vend("VendDocuments", "com.example.gone"), "PathMissing"},
        {"data container a file", vend("VendDocuments", "com.example.file"), "InvalidPath"},
    };
    for (const auto& c : cases) EXPECT_EQ(peers::host::testing::errorOf(ask(c.request)), c.error) << c.what;
}

// Documents vending serves the Documents folder as the root: nothing else of the container is
// reachable. The reply comes first, then the file protocol on the same connection.
TEST_F(ContainerVendorTest, DocumentsAreTheWholeWorldOfTheirHost) {
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app("com.example.notes")}));
    std::optional<HostLinkConnection> host;
    Value reply = ask(dict({{"Command", "VendDocuments"}, {"Identifier", "com.example.notes"}}), &host);
    EXPECT_EQ(reply, dict({{"Status", "Complete"}}));
    ASSERT_TRUE(host);
    peers::host::HostFileClient files(*host);
    auto names = files.list("/");
    ASSERT_TRUE(names) << names.error().description();
    EXPECT_EQ(*names, std::vector<std::string>{"shared.txt"});
    auto escaped = files.download("../Library/private.txt");
    ASSERT_FALSE(escaped);
    EXPECT_EQ(peers::host::deviceErrorOf(escaped.error()), "InvalidPath");
    ASSERT_TRUE(files.upload("from-host.txt", std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("hi"), 2)));
    EXPECT_TRUE(stdfs::exists(device_.host("/private/var/mobile/Containers/Data/Application/com.example.notes/Documents/from-host.txt")));
}

TEST_F(ContainerVendorTest, ContainerVendingServesTheWholeContainer) {
    ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app("com.example.dev")}));
    std::optional<HostLinkConnection> host;
    Value reply = ask(dict({{"Command", "VendContainer"}, {"Identifier", "com.example.dev"}}), &host);
    EXPECT_EQ(reply, dict({{"Status", "Complete"}}));
    ASSERT_TRUE(host);
    peers::host::HostFileClient files(*host);
    auto secret = files.download("Library/private.txt");
    ASSERT_TRUE(secret) << secret.error().description();
    EXPECT_EQ(std::string(secret->begin(), secret->end()), "private");
}

// A request that does not parse gets no reply, and the instance still ends.
TEST_F(ContainerVendorTest, UnreadableRequestEndsTheInstanceWithoutReply) {
    auto host = device_.startService(kService);
    ASSERT_TRUE(host) << host.error().description();
    const std::uint8_t garbage[] = {0, 0, 0, 3, 'x', 'y', 'z'};
    ASSERT_TRUE(host->sendBytes(garbage));
    EXPECT_FALSE(host->receiveMessage());
}

}  // namespace
}  // namespace jaskel
