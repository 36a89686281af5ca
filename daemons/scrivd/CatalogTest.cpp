#include <gtest/gtest.h>

#include <cstring>

#include "daemons/scrivd/Catalog.h"
#include "daemons/scrivd/TraceWriter.h"
#include "platform/firehose/FirehoseProtocol.h"

namespace scrivd {
namespace {

using platform::firehose::load;
using platform::firehose::store;

UuidBytes uuidOf(std::uint8_t b) {
    UuidBytes u;
    u.fill(b);
    return u;
}

Procinfo process(std::uint64_t procId, std::uint8_t mainByte, std::uint8_t dscByte = 0) {
    Procinfo p;
    p.procId = procId;
    p.pidVersion = 7;
    p.pid = static_cast<std::int32_t>(procId);
    p.euid = 501;
    p.mainUuid = uuidOf(mainByte);
    if (dscByte) p.sharedCacheUuid = uuidOf(dscByte);
    return p;
}

TEST(Catalog, SerializesAndParsesBackWithItsIndexesAndEntries) {
    Catalog c;
    Procinfo& a = catalogAddProcinfo(c, process(100, 0xA1, 0xD1));
    catalogAddUuidinfo(c, a, ImageRecord{0x2000, 0x1000, uuidOf(0xB1)});
    catalogAddSubsystem(c, a, 3, "com.tamsor.test", "cat");
    catalogNoteProcinfo(c, 100, 7);
    catalogWiden(c, 50);
    catalogWiden(c, 10);
    catalogCurrentEntry(c).uncompressedSize = 4096;
    catalogCurrentEntry(c).algorithm = 0x100;
    catalogCurrentEntry(c).stringOffsets = {0, 16};
    catalogNewEntry(c);
    catalogAddProcinfo(c, process(100, 0xA1, 0xD1));  // the same process: no second procinfo
    Procinfo& b = catalogAddProcinfo(c, process(200, 0xA2));
    catalogNoteProcinfo(c, 100, 7);
    catalogNoteProcinfo(c, 200, 7);
    catalogWiden(c, 70);
    catalogCurrentEntry(c).uncompressedSize = 100;
    catalogNewEntry(c);  // the open entry of size 0 is left out
    c.earliest = 5;
    EXPECT_EQ(b.index, 1);
    ASSERT_EQ(c.procinfos.size(), 2u);

    const std::vector<std::uint8_t> chunk = catalogSerialize(c);
    ASSERT_GE(chunk.size(), 40u);
    EXPECT_EQ(load<std::uint32_t>(chunk.data()), kTagCatalog);
    EXPECT_EQ(load<std::uint64_t>(chunk.data() + 8), chunk.size() - 16);
    EXPECT_EQ(load<std::uint16_t>(chunk.data() + 16), 16 * 4);  // A1, D1, B1, A2
    EXPECT_EQ(load<std::uint16_t>(chunk.data() + 20), 2);
    EXPECT_EQ(load<std::uint16_t>(chunk.data() + 24), 2);
    EXPECT_LE(chunk.size(), catalogSizeBound(c));

    auto parsed = catalogParse(chunk);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->earliest, 5u);
    EXPECT_EQ(parsed->uuidOrder, c.uuidOrder);
    ASSERT_EQ(parsed->entries.size(), 2u);
    EXPECT_EQ(parsed->entries[0].start, 10u);
    EXPECT_EQ(parsed->entries[0].end, 50u);
    EXPECT_EQ(parsed->entries[0].algorithm, 0x100u);
    EXPECT_EQ(parsed->entries[0].procinfoIndexes, (std::set<std::uint16_t>{0}));
    EXPECT_EQ(parsed->entries[1].procinfoIndexes, (std::set<std::uint16_t>{0, 1}));
    const Procinfo& first = parsed->procinfos.at({100, 7});
    EXPECT_EQ(first.euid, 501u);
    EXPECT_EQ(first.sharedCacheUuid, uuidOf(0xD1));
    ASSERT_EQ(first.uuidinfos.size(), 1u);
    EXPECT_EQ(first.uuidinfos.begin()->second.uuid, uuidOf(0xB1));
    EXPECT_EQ(first.subsystems.at(3), (std::pair<std::uint16_t, std::uint16_t>(0, 16)));
    // No shared cache: 0xffff, read back as zeros.
    const Procinfo& second = parsed->procinfos.at({200, 7});
    EXPECT_EQ(second.sharedCacheUuid, UuidBytes{});
    EXPECT_EQ(parsed->strings.at("cat"), 16);
}

TEST(Catalog, AnEmptyCatalogKeepsItsHead) {
    Catalog c;
    const auto chunk = catalogSerialize(c);
    EXPECT_EQ(chunk.size(), 40u);
    auto parsed = catalogParse(chunk);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->procinfos.empty());
    EXPECT_TRUE(parsed->entries.empty());
}

TEST(Catalog, ParsingRefusesInconsistentOffsets) {
    Catalog c;
    catalogAddProcinfo(c, process(1, 0xA1));
    catalogAddString(c, "abc");
    catalogNoteProcinfo(c, 1, 7);
    catalogCurrentEntry(c).uncompressedSize = 10;
    const auto good = catalogSerialize(c);
    ASSERT_TRUE(catalogParse(good));
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    } cases[] = {
        {"strings past procinfos", [](auto& b) { store<std::uint16_t>(b.data() + 16, load<std::uint16_t>(b.data() + 18) + 16); }},
        {"procinfos past chunk sets", [](auto& b) { store<std::uint16_t>(b.data() + 18, load<std::uint16_t>(b.data() + 22) + 8); }},
        {"chunk sets past the end", [](auto& b) { store<std::uint16_t>(b.data() + 22, static_cast<std::uint16_t>(b.size())); }},
        {"a string running into the procinfos", [](auto& b) { std::memset(b.data() + 40 + 16, 'x', 8); }},
        {"another tag", [](auto& b) { store<std::uint32_t>(b.data(), kTagChunkSet); }},
        {"a length past the buffer", [](auto& b) { store<std::uint64_t>(b.data() + 8, b.size()); }},
        {"one procinfo too many", [](auto& b) { store<std::uint16_t>(b.data() + 20, 2); }},
    };
    for (const Case& k : cases) {
        auto bytes = good;
        k.spoil(bytes);
        EXPECT_FALSE(catalogParse(bytes)) << k.name;
    }
}

TEST(Catalog, TheSmallestContainingImageWins) {
    Catalog c;
    Procinfo& p = catalogAddProcinfo(c, process(1, 0xA1));
    catalogAddUuidinfo(c, p, ImageRecord{0x2000, 0x1000, uuidOf(1)});
    catalogAddUuidinfo(c, p, ImageRecord{0x800, 0x2000, uuidOf(2)});
    ASSERT_TRUE(catalogImageContaining(p, 0x2400));
    EXPECT_EQ(catalogImageContaining(p, 0x2400)->uuid, uuidOf(2));
    EXPECT_EQ(catalogImageContaining(p, 0x1800)->uuid, uuidOf(1));
    EXPECT_FALSE(catalogImageContaining(p, 0x3000));
}

TEST(TraceWriterPages, StoredFormFollowsThePublicAndPrivateParts) {
    struct Case {
        std::uint16_t publicEnd, privateStart;
        std::size_t reserved;
        bool collapsed;
    } cases[] = {
        {100, 4096, 136, false},   // no private data: P + 32, padded
        {1000, 3000, 2128, true},  // 1000 + 1096 fits: collapsed
        {4000, 4000, 4128, false}, // 4000 + 96 > 4088: the whole page
        {3992, 4000, 4120, true},  // 3992 + 96 = 4088: still collapsed
        {3000, 4008, 3120, true},  // 3000 + 88 = 3088
    };
    for (const Case& k : cases) {
        std::uint8_t page[4096] = {};
        store<std::uint16_t>(page, k.publicEnd);
        store<std::uint16_t>(page + 2, k.privateStart);
        bool collapsed = !k.collapsed;
        EXPECT_EQ(firehosePageReservation(page, &collapsed), k.reserved) << k.publicEnd << "/" << k.privateStart;
        EXPECT_EQ(collapsed, k.collapsed) << k.publicEnd << "/" << k.privateStart;
    }
}

}  // namespace
}  // namespace scrivd

namespace scrivd {
namespace {

// The layout of older releases: read, never written.
TEST(Catalog, TheOlderLayoutIsReadWithItsProcessesSubsystemsAndSpans) {
    std::vector<std::uint8_t> b(24, 0);
    auto u16 = [&](std::uint16_t v) { b.resize(b.size() + 2); store<std::uint16_t>(&b[b.size() - 2], v); };
    auto u32 = [&](std::uint32_t v) { b.resize(b.size() + 4); store<std::uint32_t>(&b[b.size() - 4], v); };
    auto u64 = [&](std::uint64_t v) { b.resize(b.size() + 8); store<std::uint64_t>(&b[b.size() - 8], v); };
    auto pad = [&](std::size_t to) { b.resize((b.size() + to - 1) / to * to, 0); };
    u64(1);
    const UuidBytes main = uuidOf(0xC3);
    b.insert(b.end(), main.begin(), main.end());
    const std::size_t uuidEnd = b.size();
    u64(1);  // subsystems: the entry sits at offset 8 of its area
    b.push_back(4), b.push_back(4);
    for (char ch : std::string("sub\0cat\0", 8)) b.push_back(static_cast<std::uint8_t>(ch));
    pad(8);
    const std::size_t subsystemEnd = b.size();
    u64(0);  // skipped items
    const std::size_t skippedEnd = b.size();
    u64(1);  // one procinfo: main UUID 0, no shared cache, pid 55, proc id 99, one subsystem
    u16(0), u16(0xffff), u32(55), u64(99), u64(0), u64(1);
    u16(7), u16(8);
    pad(8);
    const std::size_t procEnd = b.size();
    u64(1);  // one chunk set: start 5, end 9, two counts, 6 extra bytes
    u64(5), u64(9), u32(0), u32(0), u16(6);
    b.resize(b.size() + 6, 0);
    pad(8);
    store<std::uint32_t>(b.data(), kTagCatalog);
    store<std::uint32_t>(b.data() + 4, 0x10);
    store<std::uint64_t>(b.data() + 8, b.size() - 16);
    store<std::uint16_t>(b.data() + 16, static_cast<std::uint16_t>(uuidEnd - 24));
    store<std::uint16_t>(b.data() + 18, static_cast<std::uint16_t>(subsystemEnd - 24));
    store<std::uint16_t>(b.data() + 20, static_cast<std::uint16_t>(skippedEnd - 24));
    store<std::uint16_t>(b.data() + 22, static_cast<std::uint16_t>(procEnd - 24));

    auto c = catalogParse(b);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->version, 0x10u);
    EXPECT_EQ(c->earliest, UINT64_MAX);
    ASSERT_EQ(c->procinfos.size(), 1u);
    const Procinfo& p = c->procinfos.begin()->second;
    EXPECT_EQ(p.pid, 55);
    EXPECT_EQ(p.procId, 99u);
    EXPECT_EQ(p.flags, 0x8000);
    EXPECT_EQ(p.mainUuid, main);
    EXPECT_EQ(p.sharedCacheUuid, UuidBytes{});
    ASSERT_EQ(p.subsystems.count(7), 1u);
    EXPECT_EQ(p.subsystems.at(7).first, c->strings.at("sub"));
    EXPECT_EQ(p.subsystems.at(7).second, c->strings.at("cat"));
    ASSERT_EQ(c->entries.size(), 1u);
    EXPECT_EQ(c->entries[0].start, 5u);
    EXPECT_EQ(c->entries[0].end, 9u);

    store<std::uint16_t>(b.data() + 18, static_cast<std::uint16_t>(uuidEnd - 24));  // offsets not increasing
    EXPECT_FALSE(catalogParse(b));
}

}  // namespace
}  // namespace scrivd
