#include "libs/storagestats/StorageStats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a statistics buffer record by record.
class Buffer {
public:
    Buffer& record(std::uint32_t type, std::vector<std::uint64_t> values, std::uint32_t count = UINT32_MAX) {
        word(type);
        word(count == UINT32_MAX ? static_cast<std::uint32_t>(values.size()) : count);
        for (std::uint64_t v : values) unit(v);
        return *this;
    }
    Buffer& unit(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void word(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

struct Parsed {
    int result;
    ZUZContext context{};
    std::vector<std::string> names, values;
};

Parsed parse(const std::vector<std::uint8_t>& bytes, std::uint32_t exportVersionBefore = 0) {
    Parsed p{};
    p.context.exportVersion = exportVersionBefore;
    p.result = ZUZParseBufferToCxt(&p.context, bytes.data(), bytes.size());
    for (ZUZStatNode* n = p.context.namesHead; n; n = n->next) p.names.emplace_back(n->text);
    for (ZUZStatNode* n = p.context.valuesHead; n; n = n->next) p.values.emplace_back(n->text);
    return p;
}

TEST(StorageStatsTest, DecodesTheCountersTheContextKeeps) {
    Buffer b;
    b.record(53, {3}).record(7, {1000}).record(4, {2000}).record(52, {0x1'0000'0005ULL}).record(265, {1, 2, 3, 4, 5, 6});
    Parsed p = parse(b.bytes());
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.context.exportVersion, 3u);
    EXPECT_EQ(p.context.hostReads, 1000u);
    EXPECT_EQ(p.context.hostWrites, 2000u);
    EXPECT_EQ(p.context.numVirtualBlocks, 5u);  // the low half
    EXPECT_EQ(p.context.readCountHisto[4], 5u);
    EXPECT_EQ(p.context.reserved0[0], 0xFFFFFFFFu);
    EXPECT_EQ(p.names, (std::vector<std::string>{"exportVersion", "hostReads", "hostWrites", "numVirtualBlocks",
                                                 "readCountHisto0", "readCountHisto1", "readCountHisto2",
                                                 "readCountHisto3", "readCountHisto4"}));
    EXPECT_EQ(p.values[3], "4294967301");
    ZUZReleaseContext(&p.context);
    EXPECT_EQ(p.context.namesHead, nullptr);
    EXPECT_EQ(p.context.hostReads, 0u);
}

TEST(StorageStatsTest, EdgeCases) {
    std::vector<std::uint64_t> many(200);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = i;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int result;
        std::size_t entries;
        std::uint32_t exportVersion;  // context starts at 9
    };
    const std::vector<std::uint8_t> seven(7, 0);
    const Case cases[] = {
        {"7 bytes", seven, 0, 0, 9},
        {"type above the last", Buffer().record(0x30000001, {}).bytes(), 0, 0, 0},
        {"qosPerCmdQ capped at 160", Buffer().record(90, many).bytes(), 1, 160, 9},
        {"TempSensorMax without values", Buffer().record(184, {}).record(1, {7}).bytes(), 1, 1, 9},
        {"unknown type skipped by its count", Buffer().record(21, {1, 2, 3}).record(10, {4}).bytes(), 1, 1, 9},
        {"count runs past the end", Buffer().record(10, {4}, 2).bytes(), 0, 0, 0},
        {"a huge count", Buffer().record(10, {4}, UINT32_MAX - 1).bytes(), 0, 0, 0},
        {"trailing unit read as a header", Buffer().record(10, {4}).unit(0x0000000100000001ULL).bytes(), 0, 1, 0},
        {"trailing empty record", Buffer().record(10, {4}).unit(1).bytes(), 1, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p = parse(c.bytes, 9);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.names.size(), c.entries);
        EXPECT_EQ(p.values.size(), c.entries);
        EXPECT_EQ(p.context.exportVersion, c.exportVersion);
        ZUZReleaseContext(&p.context);
    }
    Parsed q = parse(Buffer().record(90, many).bytes());
    EXPECT_EQ(q.names.front(), "qosPerCmdQ0");
    EXPECT_EQ(q.names.back(), "qosPerCmdQ159");
    EXPECT_EQ(q.values.back(), "159");
    ZUZReleaseContext(&q.context);
}

TEST(StorageStatsTest, SelectorPairs) {
    EXPECT_EQ(ZUZGetStatsSelectors()->sizeSelector, 13u);
    EXPECT_EQ(ZUZGetSnapshotHeaderSelectors()->dataSelector, 145u);
    EXPECT_EQ(ZUZGetBandStatsSelectors()->sizeSelector, 11u);
}

}  // namespace
