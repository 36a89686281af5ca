/*
 * Checks that a container's record survives a trip through its file and that a bad record or a bad
 * file is refused. Each test puts a property list in one fixed container directory, through
 * writeMetadataToDisk or writePlist, and reads it back through read(), which asks for user 501 and
 * the class check. Failures split in two: 29 when the list parses but its content is wrong, 12
 * when the file itself cannot be accepted. Direct std::filesystem calls take paths through host(),
 * while the daemon's code is given the plain device path.
 */
#include "daemons/holletd/HLTMetadata.h"

#include <unistd.h>

#include "common/plist/PropertyList.h"
#include "libs/holletcontainer/HLTContainerTestSupport.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"

namespace hollet {
namespace {

namespace stdfs = std::filesystem;
using common::Value;

// The UUID in this path differs from the one sample() and goodFile() record, and reading still
// succeeds, so the directory's name need not match the recorded UUID.
constexpr const char* kDirectory = "/private/var/mobile/Containers/Data/Application/0B6B9A52-0000-4000-8000-0000000000AA";

class HLTMetadataTest : public testing::ContainerLibraryTest {
protected:
    static std::string file() { return std::string(kDirectory) + "/" + kMetadataFileName; }
    // User 501 and class 2 have to agree with what read() expects of kDirectory, as the refused
    // user 502 and class 7 below show.
    static HLTMetadata sample() {
        HLTMetadata m;
        m.uid = 501;
        m.identifier = "com.example.meta";
        m.uuid = *common::Uuid::parse("6E3C2F61-7A1B-4C5D-9E8F-0A1B2C3D4E5F");
        m.url = kDirectory;
        m.containerClass = 2;
        m.info = common::Dictionary{{"com.example.key", Value(7)}};
        m.userManagedDuviraVirName = "com.tamsor.UserManagedAssets.abcdef";
        return m;
    }
    static void writePlist(common::Dictionary d) {
        auto bytes = common::plist::write(Value(std::move(d)), common::plist::Format::Binary);
        ASSERT_TRUE(bytes);
        writeFile(file(), std::string(bytes->begin(), bytes->end()));
    }
    // An accepted record without info and assets name, which a file holds only when they are set.
    static common::Dictionary goodFile() {
        return {{"HLTMetadataContentClass", Value::uint64(2)},
                {"HLTMetadataPersona", Value::uint32(501)},
                {"HLTMetadataIdentifier", "com.example.meta"},
                {"HLTMetadataUUID", "6E3C2F61-7A1B-4C5D-9E8F-0A1B2C3D4E5F"}};
    }
    static common::Result<std::shared_ptr<HLTMetadata>> read() { return HLTMetadata::readAndValidateMetadataAtUrl(kDirectory, 501, true); }
};

TEST_F(HLTMetadataTest, WhatIsWrittenReadsBackWithUpperCaseUuidText) {
    stdfs::create_directories(host(kDirectory));
    const HLTMetadata m = sample();
    ASSERT_TRUE(m.writeMetadataToDisk());
    auto stored = common::plist::readDictionaryFile(host(file()), "metadata");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("HLTMetadataUUID"), Value("6E3C2F61-7A1B-4C5D-9E8F-0A1B2C3D4E5F"));
    // Four fixed keys plus info and the assets name, both set by sample(), make 6; url, transient
    // and existed are not stored.
    EXPECT_EQ(stored->size(), 6u);
    auto back = read();
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ((*back)->identifier, m.identifier);
    EXPECT_EQ((*back)->uuid, m.uuid);
    EXPECT_EQ((*back)->containerClass, 2u);
    EXPECT_EQ((*back)->info, m.info);
    EXPECT_EQ((*back)->userManagedDuviraVirName, m.userManagedDuviraVirName);
    // Nothing is left in the staging directory the file went through.
    EXPECT_TRUE(stdfs::is_empty(host("/private/var/mobile/Library/Caches/com.tamsor.holletd/Staging")));
}

TEST_F(HLTMetadataTest, ContentThatIsNotAValidRecordIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        const char* key;
        std::optional<Value> value;  // none: the key is removed
        std::uint64_t error;
        const char* message;
    };
    const Case cases[] = {
        {"no identifier", "HLTMetadataIdentifier", std::nullopt, 29, "Invalid metadata Identifier: (null)"},
        {"identifier not text", "HLTMetadataIdentifier", Value(5), 29, "Invalid metadata Identifier"},
        {"uuid not text", "HLTMetadataUUID", Value(true), 29, "Invalid metadata UUID String"},
        {"uuid not a uuid", "HLTMetadataUUID", Value("not-a-uuid"), 29, "Invalid metadata UUID: not-a-uuid"},
        {"class missing", "HLTMetadataContentClass", std::nullopt, 29, "Invalid metadata Class: (null)"},
        {"class out of range", "HLTMetadataContentClass", Value::uint64(14), 29, "Invalid metadata Content Class: 14"},
        {"another user", "HLTMetadataPersona", Value::uint32(502), 29, "Incorrect UserId: 502, expecting: 501"},
        {"info not a dictionary", "HLTMetadataInfo", Value("x"), 29, "Invalid metadata Info"},
        {"assets name not text", "HLTMetadataUserManagedDuviraVirName", Value(1), 29, "Invalid metadata User Managed Dir Name String"},
        // A data record in the app-group directory's place lies about its class.
        {"class of another directory", "HLTMetadataContentClass", Value::uint64(7), 29, "Invalid metadata-URLs should match"},
    };
    // Every case starts from a new good record, so the one changed key is what the refusal is
    // about; the log text tells apart cases that share error 29.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common::Dictionary d = goodFile();
        // A value replaces the key or adds it: goodFile() has no HLTMetadataInfo, so that case
        // adds one.
        if (c.value) d[c.key] = *c.value;
        else d.erase(c.key);
        writePlist(std::move(d));
        auto r = read();
        ASSERT_FALSE(r);
        EXPECT_EQ(errorNumber(r.error()), c.error);
        EXPECT_TRUE(capture_.contains(c.message)) << capture_.dump();
    }
}

TEST_F(HLTMetadataTest, OnlyAPlainFileOfRootsOwnIsReadAtAll) {
    writePlist(goodFile());
    // The unaltered file must be accepted first; otherwise the refusals below could come from
    // something other than the alteration.
    ASSERT_TRUE(read());
    const stdfs::path f = host(file());
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const stdfs::path elsewhere = host("/private/var/mobile/elsewhere.plist");
    const Case cases[] = {
        {"a second link", [&] { stdfs::create_hard_link(f, host("/private/var/mobile/link.plist")); }},
        {"owned by the user", [&] { ASSERT_EQ(::chown(f.c_str(), 501, 501), 0); }},
        {"writable by others", [&] { stdfs::permissions(f, stdfs::perms::others_write, stdfs::perm_options::add); }},
        {"a symbolic link", [&] {
             // The link leads to a copy of the good list, so the content is valid and the refusal
             // rests on the link itself.
             stdfs::copy_file(f, elsewhere, stdfs::copy_options::overwrite_existing);
             stdfs::remove(f);
             stdfs::create_symlink(elsewhere, f);
         }},
        {"a directory", [&] {
             stdfs::remove(f);
             stdfs::create_directory(f);
         }},
        {"not a property list", [&] { writeFile(file(), "garbage"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all copes with whatever the previous case left, be it a file, a directory or a
        // symbolic link, and removes a link rather than its target. The file is then made anew, so
        // no owner or mode carries over.
        stdfs::remove_all(f);
        stdfs::remove_all(host("/private/var/mobile/link.plist"));
        writePlist(goodFile());
        c.make();
        auto r = read();
        ASSERT_FALSE(r);
        // Text that does not parse gives 12 like the wrong kinds of file, not the 29 of a parsed
        // list with bad content.
        EXPECT_EQ(errorNumber(r.error()), 12u);
    }
}

}  // namespace
}  // namespace hollet
