/*
 * Runs the extractor end to end on archives built in memory, then inspects the answers and the
 * files left in the staging directory. The fixture turns the asynchronous calls into blocking
 * ones: supply and finish wait on a promise, stream cuts an archive into supplies, and extract
 * chains creation, streaming and finishing into one Result. A failure at any of those stages
 * therefore reaches the test the same way. Tests that reuse the staging directory for a fresh
 * extraction generally empty it first, so that leftovers do not decide the outcome.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/security/Digest.h"
#include "platform/zipextract/Extractor.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace platform::zipextract {
namespace {

using testing::buildZip;
using testing::ZipItem;
using E = ZipItem;

// A device path, as callers pass it to create; the tests look at the same directory through
// staging(), which maps it to the host.
constexpr const char* kStaging = "/private/var/tmp/staging/app_abc123";

// Lower-case digits, high half first, so 0xA5 becomes "a5": the form parseHex reads back.
std::string hex(const common::Bytes& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

// Binary mode keeps the bytes as written. A file that cannot be opened reads as empty.
common::Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    return common::Bytes(s.begin(), s.end());
}

// Keeps the reported fractions in the order they arrive. There is no lock, so a test may read them
// only once the worker has stopped reporting.
class RecordingDelegate : public ExtractorDelegate {
public:
    void setExtractionProgress(double fraction) override { fractions.push_back(fraction); }
    std::vector<double> fractions;  // written by the worker only while the test waits
};

class ExtractorTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(staging()); }
    std::filesystem::path staging() const { return common::fs::hostPath(kStaging); }

    // Blocks until the supply is answered, which is why the completion may capture the local
    // promise by reference. It works whether the answer comes on this thread, before get is
    // reached, or later on the worker. An answer that never came would hang the test, and a second
    // one would throw from set_value.
    common::Result<bool> supply(Extractor& extractor, common::Bytes bytes) {
        std::promise<common::Result<bool>> answered;
        auto future = answered.get_future();
        extractor.supplyBytes(std::move(bytes), [&](common::Result<bool> r) { answered.set_value(std::move(r)); });
        return future.get();
    }
    common::Result<void> finish(Extractor& extractor) {
        std::promise<common::Result<void>> answered;
        auto future = answered.get_future();
        extractor.finishStream([&](common::Result<void> r) { answered.set_value(std::move(r)); });
        return future.get();
    }
    // Supplies the archive in chunks, stopping at the first failure; the completion flags seen.
    common::Result<std::vector<bool>> stream(Extractor& extractor, const common::Bytes& zip, std::size_t chunk) {
        std::vector<bool> flags;
        // Each step takes at most chunk bytes and the last takes the rest: 1000 bytes in chunks of
        // 300 go as 300, 300, 300 and 100. An empty archive makes no supply and returns no flags.
        for (std::size_t at = 0; at < zip.size(); at += chunk) {
            common::Bytes part(zip.begin() + static_cast<std::ptrdiff_t>(at),
                               zip.begin() + static_cast<std::ptrdiff_t>(std::min(zip.size(), at + chunk)));
            // A failed supply returns its error from here, dropping the flags gathered so far.
            TRY_ASSIGN(bool complete, supply(extractor, std::move(part)));
            flags.push_back(complete);
        }
        return flags;
    }
    // The extractor is local, so it is destroyed, and its worker stopped, before the caller looks
    // at the directory, whichever return is taken.
    common::Result<void> extract(const common::Bytes& zip, common::Dictionary options = {}, std::size_t chunk = 4096) {
        TRY_ASSIGN(auto extractor, Extractor::create(kStaging, options));
        TRY_ASSIGN(auto flags, stream(*extractor, zip, chunk));
        // The empty check must come first, as back() on an empty vector is undefined. Finishing is
        // tried only once the last supply reported the end.
        if (flags.empty() || !flags.back())
            return common::fail(extractorError(ExtractorError::StreamState, "not complete"));
        return finish(*extractor);
    }

    // Members are constructed before SetUp runs, so the temporary root exists by the time the
    // staging directory is created.
    common::testing::TempDeviceRoot root_;
};

TEST_F(ExtractorTest, StreamsAnAppIntoTheDirectoryAndIsCompleteOnlyWithTheLastChunk) {
    auto entries = testing::sampleApp("Wrist", 5, 300 * 1024);
    entries.push_back(ZipItem::file("Payload/Wrist.app/Info.plist", common::Bytes{'<', 'p', '>'}));
    entries.push_back(ZipItem::folder("Payload/Wrist.app/Empty"));
    entries.push_back(ZipItem::link("Payload/Wrist.app/Current", "Resources/file0.bin"));
    entries.push_back(ZipItem::file("Payload/Wrist.app/wrist", common::Bytes{'#', '!'}).withMode(S_IFREG | 0755));
    const common::Bytes zip = buildZip(entries);
    // The expected size is what the regular files hold: five of 300 KiB, 3 bytes of Info.plist and
    // 2 of wrist, 1536005 in all. The folder and the link add nothing.
    auto extractor = Extractor::create(kStaging, {{std::string(kOptionsDenyInvalidSymlinks), true},
                                                  {std::string(kOptionsExpectedExtractedSize),
                                                   common::Value::uint64(5 * 300 * 1024 + 5)}});
    ASSERT_TRUE(extractor) << extractor.error().description();
    // This pointer must stay alive through the test: the extractor holds the delegate weakly, and
    // would have nobody to report to once it was gone.
    auto delegate = std::make_shared<RecordingDelegate>();
    (*extractor)->setDelegate(delegate);

    auto flags = stream(**extractor, zip, 512 * 1024);
    ASSERT_TRUE(flags) << flags.error().description();
    // Rounds up to one answer per chunk: 1600000 bytes would give (1600000 + 524287) / 524288 = 4.
    ASSERT_EQ(flags->size(), (zip.size() + 512 * 1024 - 1) / (512 * 1024));
    EXPECT_TRUE(flags->back());
    // Together with the check on the last flag, a count of one shows that no earlier chunk claimed
    // to complete the archive.
    EXPECT_EQ(std::count(flags->begin(), flags->end(), true), 1);
    EXPECT_TRUE(finish(**extractor));

    for (const auto& entry : testing::sampleApp("Wrist", 5, 300 * 1024))
        EXPECT_EQ(fileBytes(staging() / entry.path), entry.data) << entry.path;
    EXPECT_TRUE(std::filesystem::is_directory(staging() / "Payload/Wrist.app/Empty"));
    // Reads the link's own text, so this checks that the target was stored unchanged, not merely
    // that it resolves.
    EXPECT_EQ(std::filesystem::read_symlink(staging() / "Payload/Wrist.app/Current"), "Resources/file0.bin");
    EXPECT_EQ(std::filesystem::status(staging() / "Payload/Wrist.app/wrist").permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    // The worker is done once finish has answered, so the fractions can be read here without a
    // lock.
    ASSERT_FALSE(delegate->fractions.empty());
    EXPECT_DOUBLE_EQ(delegate->fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(delegate->fractions.begin(), delegate->fractions.end()));
    // More than two reports means progress came during the extraction too, not just at its start
    // and end.
    EXPECT_GT(delegate->fractions.size(), 2u);
}

TEST_F(ExtractorTest, TheEndRecordCompletesTheArchiveEvenWhenItArrivesByteByByte) {
    const common::Bytes zip = buildZip({ZipItem::file("a.txt", common::Bytes(1000, 'a'))});
    auto extractor = Extractor::create(kStaging, {});
    ASSERT_TRUE(extractor);
    // Holding back 30 bytes leaves the end record out of this part: it takes 22 bytes when it has
    // no comment, so it falls wholly in the tail. None of these supplies may report the end.
    auto head = stream(**extractor, common::Bytes(zip.begin(), zip.end() - 30), 100);
    ASSERT_TRUE(head);
    EXPECT_FALSE(head->back());
    // One byte per supply splits the record at every position, so the end has to be recognised
    // across supplies. Of the 30 answers just the last may be true.
    auto tail = stream(**extractor, common::Bytes(zip.end() - 30, zip.end()), 1);
    ASSERT_TRUE(tail);
    EXPECT_EQ(std::count(tail->begin(), tail->end(), true), 1);
    EXPECT_TRUE(tail->back());
    EXPECT_TRUE(finish(**extractor));
    EXPECT_EQ(fileBytes(staging() / "a.txt"), common::Bytes(1000, 'a'));
}

// Each case must fail, and where it names an error, with exactly that code. The paths checked
// afterwards are places where an escaping entry would have landed.
TEST_F(ExtractorTest, HostileArchivesStopWithNothingWrittenOutsideTheDirectory) {
    struct Case {
        const char* what;
        std::vector<ZipItem> entries;
        std::optional<ExtractorError> error;  // none: the kernel refuses the open
        bool denyInvalidSymlinks = true;
        bool denySymlinks = false;
    };
    // Most cases break one rule under the default flags. The write through a link turns off
    // denyInvalidSymlinks so that the link itself is let through and the file after it has to be
    // stopped. In the last case "../x" seen from d is the x inside the directory, a valid link, so
    // only denySymlinks can refuse it.
    const Case cases[] = {
        {"parent component", {E::file("ok.txt", {'k'}), E::file("../x", {'x'})}, ExtractorError::UnsafeEntry},
        {"nested parent component", {E::file("a/../../x", {'x'})}, ExtractorError::UnsafeEntry},
        {"absolute path", {E::file("/abs", {'x'})}, ExtractorError::UnsafeEntry},
        {"link to the root", {E::link("l", "/")}, ExtractorError::UnsafeEntry},
        {"link out of the directory", {E::link("d/l", "../../out")}, ExtractorError::UnsafeEntry},
        {"write through a link out", {E::link("out", ".."), E::file("out/x", {'x'})}, std::nullopt, false},
        {"device node", {E::file("dev", {}).withMode(S_IFCHR | 0644)}, ExtractorError::UnsafeEntry},
        {"set-user-id", {E::file("tool", {'x'}).withMode(S_IFREG | 04755)}, ExtractorError::UnsafeEntry},
        {"set-group-id", {E::file("tool", {'x'}).withMode(S_IFREG | 02755)}, ExtractorError::UnsafeEntry},
        {"zero bomb", {E::zeros("bomb", 64u << 20)}, ExtractorError::LimitExceeded},
        {"any link where links are denied", {E::file("x", {'x'}), E::link("d/l", "../x")}, ExtractorError::UnsafeEntry, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(staging());
        std::filesystem::create_directories(staging());
        // The limit of 1 MiB matters to the zero bomb, whose 64 MiB is 64 times as much; the other
        // entries hold a byte or nothing.
        const auto result = extract(buildZip(c.entries),
                                    {{std::string(kOptionsDenyInvalidSymlinks), c.denyInvalidSymlinks},
                                     {std::string(kOptionsDenySymlinks), c.denySymlinks},
                                     {std::string(kOptionsExtractedSizeLimit), common::Value::uint64(1 << 20)}});
        ASSERT_FALSE(result);
        if (c.error) {
            EXPECT_TRUE(result.error().is(kErrorDomain, static_cast<std::int64_t>(*c.error))) << result.error().description();
        }
        // The names "../x", "a/../../x" and "out/x" through the link to ".." all lead to this one
        // path beside the staging directory.
        EXPECT_FALSE(std::filesystem::exists(staging().parent_path() / "x"));
        EXPECT_FALSE(std::filesystem::exists(staging().parent_path().parent_path() / "out"));
        // Where "/abs" would land if it were taken from the device's root.
        EXPECT_FALSE(std::filesystem::exists(root_.path() / "abs"));
    }
}

TEST_F(ExtractorTest, TheEntryCountLimitStopsAnArchiveOfManySmallFiles) {
    std::vector<ZipItem> entries;
    for (int i = 0; i < 20; ++i) entries.push_back(ZipItem::file("f" + std::to_string(i), {'x'}));
    auto result = extract(buildZip(entries), {{std::string(kOptionsEntryCountLimit), common::Value::uint64(10)}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(kErrorDomain, static_cast<std::int64_t>(ExtractorError::LimitExceeded)));
    // Names count from f0, so f10 is the eleventh entry, the first one over the limit of 10.
    EXPECT_FALSE(std::filesystem::exists(staging() / "f10"));
    std::filesystem::remove_all(staging());
    std::filesystem::create_directories(staging());
    // The limit is inclusive: exactly 20 entries pass a limit of 20.
    EXPECT_TRUE(extract(buildZip(entries), {{std::string(kOptionsEntryCountLimit), common::Value::uint64(20)}}));
}

TEST_F(ExtractorTest, HashedChunksAreCheckedAgainstTheListedDigests) {
    const common::Bytes zip = buildZip(testing::sampleApp("Hashed", 3, 10000));
    // Gives the digest as the hexadecimal text the hashes array expects.
    auto digestOf = [](std::span<const std::uint8_t> bytes) {
        auto digest = security::IncrementalDigest::named("SHA1");
        digest->update(bytes);
        return hex(digest->finish());
    };
    const std::size_t chunk = 7000;
    common::Array chunked;
    // One digest per 7000-byte chunk; the last covers whatever remains, matching the rule that the
    // final chunk may be shorter.
    for (std::size_t at = 0; at < zip.size(); at += chunk)
        chunked.emplace_back(digestOf(std::span<const std::uint8_t>(zip).subspan(at, std::min(chunk, zip.size() - at))));
    auto options = [&](common::Value type, common::Array hashes, std::uint64_t size) {
        return common::Dictionary{{std::string(kOptionsHashType), std::move(type)},
                                  {std::string(kOptionsHashesArray), std::move(hashes)},
                                  {std::string(kOptionsHashedChunkSize), common::Value::uint64(size)}};
    };
    // A single hash covers the entire stream here, while the bytes arrive in supplies of at most
    // 4096.
    EXPECT_TRUE(extract(zip, options(std::string(kHashTypeSHA1), {digestOf(zip)}, zip.size())));
    std::filesystem::remove_all(staging());
    std::filesystem::create_directories(staging());
    // Supplies of 3000 do not line up with hashed chunks of 7000: the third brings bytes 6000 to
    // 8999 and so belongs to two chunks. Digests must follow the hashed size, not the supplies.
    EXPECT_TRUE(extract(zip, options(std::string(kHashTypeSHA1), chunked, chunk), 3000));

    struct Case {
        const char* what;
        common::Array hashes;
        std::uint64_t size;
    };
    // Forty digits is the length of a SHA-1 digest in hexadecimal, so the options parse and the
    // mismatch is found in the stream.
    common::Array wrongLast = chunked;
    wrongLast.back() = common::Value(std::string(40, '0'));
    // The archive must be longer than one chunk for this case. With a single chunk the list would
    // become empty, and create would answer InvalidOptions instead of a mismatch.
    common::Array missingLast(chunked.begin(), chunked.end() - 1);
    common::Array extra = chunked;
    extra.emplace_back(std::string(40, '0'));
    const Case mismatches[] = {{"wrong digest", {std::string(40, '0')}, zip.size()},
                               {"wrong last chunk", wrongLast, chunk},
                               {"fewer hashes than chunks", missingLast, chunk},
                               {"more hashes than chunks", extra, chunk}};
    for (const Case& c : mismatches) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(staging());
        std::filesystem::create_directories(staging());
        auto result = extract(zip, options(std::string(kHashTypeSHA1), c.hashes, c.size));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(kErrorDomain, static_cast<std::int64_t>(ExtractorError::HashMismatch)))
            << result.error().description();
    }
    // SHA3 is missing from digestNames and fails while the options are parsed. MD2 and MD4 are
    // listed there, so create has to refuse them after parsing, with the same message.
    for (std::string_view absent : {kHashTypeMD2, kHashTypeMD4, std::string_view("SHA3")}) {
        auto made = Extractor::create(kStaging, options(std::string(absent), {digestOf(zip)}, zip.size()));
        ASSERT_FALSE(made) << absent;
        EXPECT_EQ(made.error().localizedDescription(), "Invalid hash type");
    }
    // Three characters cannot form whole bytes, so parseHex refuses the text; the next line covers
    // a type with an empty list.
    EXPECT_FALSE(Extractor::create(kStaging, options(std::string(kHashTypeSHA1), {"xyz"}, 10)));
    EXPECT_FALSE(Extractor::create(kStaging, options(std::string(kHashTypeSHA1), {}, 10)));
}

TEST_F(ExtractorTest, StreamsOutOfOrderAreFailures) {
    const common::Bytes zip = buildZip({ZipItem::file("a.txt", {'a'})});
    {
        SCOPED_TRACE("data after the end");
        auto extractor = Extractor::create(kStaging, {});
        ASSERT_TRUE(extractor);
        ASSERT_EQ(supply(**extractor, zip), true);
        // The archive is already complete, so even two bytes that could begin another record are
        // an error.
        auto more = supply(**extractor, common::Bytes{'P', 'K'});
        ASSERT_FALSE(more);
        EXPECT_TRUE(more.error().is(kErrorDomain, static_cast<std::int64_t>(ExtractorError::StreamState)));
        // The failure sticks: finishing is refused although the end had been consumed before the
        // extra bytes came.
        EXPECT_FALSE(finish(**extractor));
    }
    {
        SCOPED_TRACE("finish before the end");
        std::filesystem::remove_all(staging());
        std::filesystem::create_directories(staging());
        auto extractor = Extractor::create(kStaging, {});
        // Twenty bytes do not even fill a local file header, which takes 30, so the answer is
        // false and the stream is left unfinished.
        ASSERT_EQ(supply(**extractor, common::Bytes(zip.begin(), zip.begin() + 20)), false);
        // Finishing now must answer with a failure instead of waiting for bytes that will not
        // come.
        EXPECT_FALSE(finish(**extractor));
    }
    {
        SCOPED_TRACE("not a zip");
        auto extractor = Extractor::create(kStaging, {});
        // Bytes that cannot end an archive are answered ahead; their failure answers the next supply.
        EXPECT_EQ(supply(**extractor, common::Bytes(100, 'z')), false);
        // This archive is well formed by itself; the error it receives belongs to the bytes
        // supplied before it.
        auto refused = supply(**extractor, zip);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(kErrorDomain, static_cast<std::int64_t>(ExtractorError::MalformedArchive)));
        EXPECT_FALSE(supply(**extractor, common::Bytes(100, 'z')));  // every later supply fails too
        EXPECT_FALSE(finish(**extractor));
    }
    // The directory has to exist beforehand: create fails rather than making it.
    EXPECT_FALSE(Extractor::create("/private/var/tmp/no-such-folder", {}));
}

TEST_F(ExtractorTest, DestroyingTheExtractorAnswersWhatItHeldAsCancelled) {
    // Declared outside the block so that it outlives the extractor, whose destructor may be what
    // runs the completion that sets it.
    std::promise<common::Result<bool>> answered;
    {
        auto extractor = Extractor::create(kStaging, {});
        ASSERT_TRUE(extractor);
        const common::Bytes zip = buildZip({ZipItem::file("a.txt", common::Bytes(100, 'a'))});
        (*extractor)->supplyBytes(common::Bytes(zip.begin(), zip.begin() + 10),
                                  [&](common::Result<bool> r) { answered.set_value(std::move(r)); });
    }
    // Were a supply left unanswered on destruction, this would wait forever, so returning at all
    // is part of what is tested.
    auto result = answered.get_future().get();
    // Either taken in before the end came, or cancelled with the worker.
    if (!result) {
        EXPECT_TRUE(result.error().is(common::PlatformError::Cancelled) ||
                    result.error().is(kErrorDomain, static_cast<std::int64_t>(ExtractorError::StreamState)));
    }
}

}  // namespace
}  // namespace platform::zipextract
