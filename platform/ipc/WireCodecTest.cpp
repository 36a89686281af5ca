/*
 * Checks the message value encoding from both ends: values sent through the writer must come back
 * from the reader unchanged, and byte lists written by hand must be decoded or refused as the
 * format demands. Round trips go through encode(), which also copies the descriptor table the way
 * a socket would, then decodeValue(). The refusal tests mostly hand bytes straight to
 * decodeValue(), so the reader is tested without relying on the writer. Nesting is tried on both
 * sides, because each enforces the limit itself. The last test replays a directory of saved
 * inputs.
 */
#include "platform/ipc/WireCodec.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/ipc/Endpoint.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/SharedMemory.h"

namespace platform::ipc {
namespace {

using common::Bytes;
using common::UniqueFd;
using common::Value;

struct Encoded {
    Bytes bytes;
    std::vector<UniqueFd> descriptors;  // kernel-style copies of what the writer would pass
};

// A failed write is reported but does not stop the helper, so the caller then goes on with
// whatever bytes were written.
Encoded encode(const Value& v) {
    WireWriter writer;
    auto written = writer.value(v);
    EXPECT_TRUE(written) << written.error().description();
    Encoded e{Bytes(writer.written().begin(), writer.written().end()), {}};
    // The writer's descriptors still belong to the values inside `v`, while UniqueFd closes what
    // it holds. Wrapping the originals here would close them twice; duplicates give the reader
    // descriptors of its own.
    for (int fd : writer.descriptors()) e.descriptors.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return e;
}

common::Result<Value> roundTrip(const Value& v) {
    Encoded e = encode(v);
    return decodeValue(e.bytes, e.descriptors);
}

TEST(WireCodecTest, ValuesSurviveARoundTripWithTheirKinds) {
    common::Dictionary nested{{"a", Value(1)}, {"b", Value(common::Array{Value("x"), Value(nullptr)})}};
    // Integers sit at the ends of their ranges, where a lost sign or width would show. Lengths 127
    // and 128 straddle the varint's first step: 127 is the single byte 0x7f, 128 needs the two
    // bytes 0x80 0x01. The string with a NUL is built with its length of 10, since a plain C
    // string would end after "nul".
    const Value cases[] = {
        Value(nullptr), Value(true), Value(false),
        Value::int8(-128), Value::int16(32767), Value::int32(-1), Value::int64(INT64_MIN),
        Value::uint8(255), Value::uint32(4000000000u), Value::uint64(UINT64_MAX),
        Value(3.25), Value(1.5f), Value(common::Date{-12.5}),
        Value(Bytes{0, 1, 2, 255}), Value(""), Value(std::string("nul\0inside", 10)),
        Value(*common::Uuid::parse("68753A44-4D6F-1226-9C60-0050E4C00067")),
        Value(common::Array{}), Value(common::Dictionary{}), Value(nested),
        // Around the one-byte forms of numbers and lengths.
        Value::int8(-64), Value::int8(63), Value::int8(-65), Value::int8(64), Value::uint16(127), Value::uint16(128),
        Value(std::string(127, 's')), Value(std::string(128, 's')), Value(Bytes(127, 1)), Value(Bytes(128, 1)),
        Value(common::Dictionary{{std::string(127, 'k'), Value(-64)}, {std::string(128, 'k'), Value::uint64(128)}}),
        Value(common::Array{Value(std::string(128, 'x')), Value::int32(-65), Value(nullptr), Value(true)}),
    };
    for (const Value& v : cases) {
        SCOPED_TRACE(v.description());
        auto back = roundTrip(v);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ(*back, v);
        // Type, width and signedness are compared on their own, so the test does not depend on how
        // == treats equal numbers of different kinds.
        EXPECT_EQ(back->type(), v.type());
        if (v.integer()) {
            EXPECT_EQ(back->integer()->width, v.integer()->width);
            EXPECT_EQ(back->integer()->isUnsigned, v.integer()->isUnsigned);
        }
        if (v.real()) {
            EXPECT_EQ(back->real()->isFloat, v.real()->isFloat);
        }
    }
}

TEST(WireCodecTest, ArchiveUidsAreRefused) {
    WireWriter writer;
    EXPECT_FALSE(writer.value(Value(common::Uid{3})));
}

TEST(WireCodecTest, DescriptorsTravelInTheTableAndKeepTheirFile) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]);
    auto memory = SharedMemory::create(4096);
    ASSERT_TRUE(memory);
    Value message;
    // The message takes the write end and the test keeps the read end, so a byte can later be
    // followed through the decoded copy.
    message.set("pipe", FileDescriptor::value(UniqueFd(pipeFds[1])));
    message.set("memory", SharedMemory::value(*memory));
    Encoded e = encode(message);
    ASSERT_EQ(e.descriptors.size(), 2u);
    auto back = decodeValue(e.bytes, e.descriptors);
    ASSERT_TRUE(back) << back.error().description();
    const FileDescriptor* pipe = fileDescriptorIn(*back->find("pipe"));
    ASSERT_NE(pipe, nullptr);
    // Writing through the decoded descriptor and reading from the original pipe proves that both
    // name the same open pipe. The write is asserted first, because the read would block on an
    // empty pipe.
    ASSERT_EQ(::write(pipe->borrow().get(), "k", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(readEnd.get(), &c, 1), 1);
    EXPECT_EQ(c, 'k');
    const SharedMemory* region = sharedMemoryIn(*back->find("memory"));
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->size(), 4096u);
    // The decoded value holds duplicates while `message` still holds the originals, so the
    // descriptor numbers differ and equality cannot rest on them.
    EXPECT_EQ(*back, message);
}

TEST(WireCodecTest, UnsealedOrShortRegionsAreRefused) {
    // A region its sender could still truncate would fault a reader that mapped it.
    UniqueFd unsealed(::memfd_create("unsealed", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(unsealed.get(), 4096), 0);
    EXPECT_FALSE(SharedMemory::adopt(std::move(unsealed), 4096));
    auto region = SharedMemory::create(100);
    ASSERT_TRUE(region);
    // adopt() is given a descriptor to own, so it gets a duplicate and `region` keeps its own. The
    // region was created with 100 bytes, and a claim of 200 must fail even though create() made
    // it.
    UniqueFd copy(::fcntl((*region)->borrow().get(), F_DUPFD_CLOEXEC, 0));
    EXPECT_FALSE(SharedMemory::adopt(std::move(copy), 200));
}

TEST(WireCodecTest, HostileBytesAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        int descriptors;
    };
    Bytes deepArrays;  // arrays of one element, nested past the limit
    // This makes 66 arrays, two past the limit of 64, each a tag and a count of one.
    for (int i = 0; i < kMaxValueDepth + 2; ++i) deepArrays.insert(deepArrays.end(), {0x40, 0x01});
    deepArrays.push_back(0x00);
    // Each row breaks one rule. In "uint8 out of width", 0x80 0x02 is the varint 2 << 7 = 256, one
    // more than a uint8 holds. In "varint over 64 bits", nine 0xff bytes fill 63 bits and the
    // final 0x02 would set bit 64. The row with keys b, a, b repeats a key that is not next to its
    // twin, so comparing only neighbours would miss it.
    const Case cases[] = {
        {"empty", {}, 0},
        {"unknown tag", {0x7f}, 0},
        {"truncated string", {0x31, 0x05, 'a', 'b'}, 0},
        {"string length beyond the message", {0x31, 0xff, 0xff, 0xff, 0xff, 0x0f}, 0},
        {"array count beyond the message", {0x40, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}, 0},
        {"overlong varint", {0x14 + 3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, 0},
        {"varint over 64 bits", {0x14 + 3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, 0},
        {"uint8 out of width", {0x14, 0x80, 0x02}, 0},
        {"int8 out of width", {0x10, 0x80, 0x02}, 0},
        {"truncated double", {0x20, 1, 2, 3}, 0},
        {"truncated string in a dictionary", {0x41, 0x01, 0x01, 'k', 0x31, 0x04, 'a'}, 0},
        {"truncated data in an array", {0x40, 0x01, 0x30, 0x02, 0x00}, 0},
        {"key beyond the message", {0x41, 0x01, 0x05, 'k', 0x00}, 0},
        {"int8 out of width in an array", {0x40, 0x01, 0x10, 0x80, 0x02}, 0},
        {"missing entry value", {0x41, 0x01, 0x01, 'k'}, 0},
        {"duplicate key", {0x41, 0x02, 0x01, 'k', 0x00, 0x01, 'k', 0x00}, 0},
        {"duplicate key after a smaller one", {0x41, 0x03, 0x01, 'b', 0x00, 0x01, 'a', 0x00, 0x01, 'b', 0x00}, 0},
        {"descriptor without a table", {0x50, 0x00}, 0},
        {"descriptor index out of range", {0x50, 0x01}, 1},
        {"descriptor used twice", {0x40, 0x02, 0x50, 0x00, 0x50, 0x00}, 1},
        {"memory that is not sealed", {0x51, 0x00, 0x10}, 1},
        {"trailing bytes", {0x00, 0x00}, 0},
        {"nested too deeply", deepArrays, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UniqueFd> fds;
        // The table holds real, open descriptors, so these rows fail on the index or the kind of
        // file and not on a bad descriptor.
        for (int i = 0; i < c.descriptors; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        auto v = decodeValue(c.bytes, fds);
        ASSERT_FALSE(v) << v->description();
        // Callers can rely on one error kind for all these refusals, whether the fault lies in the
        // bytes or in the descriptors.
        EXPECT_TRUE(v.error().is(common::PlatformError::Malformed)) << v.error().description();
    }
}

TEST(WireCodecTest, NestingIsBoundedTheSameForEveryKindOfValue) {
    // `levels` containers, each holding the next, the last holding `leaf`.
    auto nestedIn = [](int levels, Value leaf, bool dictionaries) {
        Value v = std::move(leaf);
        for (int i = 0; i < levels; ++i) {
            // A fresh value becomes a dictionary on its first set() or an array on its first
            // append().
            Value outer;
            if (dictionaries) outer.set("k", std::move(v));
            else outer.append(std::move(v));
            v = std::move(outer);
        }
        return v;
    };
    for (bool dictionaries : {false, true}) {
        // Plain values can take a shortcut in the writer and reader that skips the depth check, so
        // several kinds are tried at the limit, in both kinds of container. With 64 containers the
        // leaf must pass; with 65 it must be refused whatever it is.
        for (const Value& leaf : {Value(nullptr), Value(7), Value("text"), Value(common::Bytes{1})}) {
            SCOPED_TRACE(leaf.description() + (dictionaries ? " in dictionaries" : " in arrays"));
            auto fits = roundTrip(nestedIn(kMaxValueDepth, leaf, dictionaries));
            ASSERT_TRUE(fits) << fits.error().description();
            EXPECT_EQ(*fits, nestedIn(kMaxValueDepth, leaf, dictionaries));
            WireWriter writer;
            EXPECT_FALSE(writer.value(nestedIn(kMaxValueDepth + 1, leaf, dictionaries)));
        }
    }
    // The reader refuses the same, written by hand: arrays of one element each, then a string.
    for (int levels : {kMaxValueDepth, kMaxValueDepth + 1}) {
        Bytes bytes;
        for (int i = 0; i < levels; ++i) bytes.insert(bytes.end(), {0x40, 0x01});
        bytes.insert(bytes.end(), {0x31, 0x01, 'x'});
        std::vector<UniqueFd> none;
        // Expects success at 64 levels and refusal at 65, which pins the exact boundary.
        EXPECT_EQ(decodeValue(bytes, none).has_value(), levels == kMaxValueDepth) << levels;
    }
}

TEST(WireCodecTest, KeysInAnyOrderDecodeIntoASortedDictionary) {
    // Our writer sends keys sorted; another's order must still give a dictionary whose lookups
    // and order are right.
    const Bytes bytes = {0x41, 0x04, 0x01, 'c', 0x14, 3, 0x01, 'a', 0x14, 1, 0x02, 'b', 'b', 0x14, 4, 0x01, 'b', 0x14, 2};
    // The keys arrive as c, a, bb, b. Having "bb" before its own prefix "b" also checks that the
    // shorter key sorts first.
    std::vector<UniqueFd> none;
    auto v = decodeValue(bytes, none);
    ASSERT_TRUE(v) << v.error().description();
    std::vector<std::string> keys;
    for (const auto& [key, value] : *v->dictionary()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "bb", "c"}));
    EXPECT_EQ(v->uint64At("a"), 1u);
    EXPECT_EQ(v->uint64At("b"), 2u);
    EXPECT_EQ(v->uint64At("bb"), 4u);
    EXPECT_EQ(v->uint64At("c"), 3u);
}

TEST(WireCodecTest, CorpusReplaysWithoutFaults) {
    // The fuzzer's seeds and the crashes it once found: each must decode or be refused cleanly,
    // and what decodes must encode again.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(WIRE_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<UniqueFd> fds;
        // Three descriptors, as the fuzzer supplies, so that a saved input referring to indexes 0
        // to 2 meets the same table here.
        for (int i = 0; i < 3; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        auto v = decodeValue(bytes, fds);
        if (v) {
            WireWriter writer;
            EXPECT_TRUE(writer.value(*v)) << entry.path();
        }
        ++files;
    }
    // An empty directory would otherwise pass without testing anything.
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace platform::ipc
