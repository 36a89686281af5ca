// The host relays' wire formats: the entry message's layout by kind, the payload's form, the
// level labels and the syslog line.

#include <cstring>

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "daemons/quessardd/RelayFormats.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;
using rt::StreamEntry;
using rt::StreamEntryKind;

// Assembles an integer from little-endian bytes, so the checks give the same answer on a host of
// either byte order and can read unaligned offsets: 2A 00 00 00 at offset 14 gives 42. The value
// is built unsigned and cast last, which lets one helper read signed fields too.
template <typename T>
T field(const common::Bytes& bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<std::uint64_t>(bytes.at(offset + i)) << (8 * i);
    return static_cast<T>(value);
}
// Reads up to the first NUL and takes no length, so the offset must point at a text that is
// terminated inside the message.
std::string textAt(const common::Bytes& bytes, std::size_t offset) { return std::string(reinterpret_cast<const char*>(bytes.data() + offset)); }

// For cases where a message is expected: the failure report is dropped and the returned value
// alone tells success.
const RelayFailure kIgnore = [](const char*, int, const std::string&) {};

// The starting entry that tests copy and then alter. The sender's image UUID and the entry's type
// stay at their defaults, which the layout and syslog checks depend on.
StreamEntry logEntry() {
    StreamEntry entry;
    entry.kind = StreamEntryKind::LogMessage;
    entry.pid = 42;
    entry.uniquePid = 0x1122334455;
    entry.processImageUuid = common::Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
    entry.processImagePath = "/usr/libexec/demod";
    entry.senderImagePath = "/usr/lib/libdemo.dylib";
    entry.activityId = 7;
    entry.parentActivityId = 3;
    entry.messageActivityId = 9;
    entry.timestamp = 123456789;
    entry.threadId = 77;
    entry.callSiteOffset = 0x40;
    entry.subsystem = "com.example.demo";
    entry.category = "net";
    entry.message = "hello";
    return entry;
}

TEST(RelayFormatsTest, LogMessageLayout) {
    auto message = entryMessage(logEntry(), 1700000000, 250000, kIgnore);
    ASSERT_TRUE(message);
    const common::Bytes& m = *message;
    // Each text counts its terminating NUL: 19 + 23 + 6 + 17 + 4 = 69 bytes, so the whole message
    // is 134 + 69 = 203.
    const std::size_t variable = sizeof("/usr/libexec/demod") + sizeof("/usr/lib/libdemo.dylib") + 6 + 17 + 4;
    ASSERT_EQ(m.size(), 134 + variable);
    EXPECT_EQ(m[0], 2);
    // This length leaves out the leading byte and its own four bytes: 203 - 5 = 198, which is 129
    // + 69.
    EXPECT_EQ(field<std::uint32_t>(m, 1), 129 + variable);
    EXPECT_EQ(m[5], 2);
    EXPECT_EQ(field<std::uint32_t>(m, 6), 8u);
    // The fixed part counted from offset 5, hence 134 - 5 = 129.
    EXPECT_EQ(field<std::uint32_t>(m, 10), 129u);
    EXPECT_EQ(field<std::int32_t>(m, 14), 42);
    EXPECT_EQ(field<std::uint64_t>(m, 18), 0x1122334455u);
    // The UUID fills offsets 26 to 41 in the order of its text, so checking the first and last
    // bytes catches a reversed or shifted copy.
    EXPECT_EQ(m[26], 0x00);
    EXPECT_EQ(m[41], 0xFF);
    EXPECT_EQ(field<std::uint16_t>(m, 42), sizeof("/usr/libexec/demod"));
    EXPECT_EQ(field<std::uint64_t>(m, 44), 7u);
    EXPECT_EQ(field<std::uint64_t>(m, 52), 3u);
    EXPECT_EQ(field<std::int64_t>(m, 60), 1700000000);
    EXPECT_EQ(field<std::uint32_t>(m, 68), 250000u);
    EXPECT_EQ(field<std::uint64_t>(m, 72), 9u);
    EXPECT_EQ(field<std::uint64_t>(m, 80), 123456789u);
    EXPECT_EQ(field<std::uint64_t>(m, 88), 77u);
    for (std::size_t i = 96; i < 112; ++i) EXPECT_EQ(m[i], 0) << "no sender UUID at " << i;
    EXPECT_EQ(field<std::uint16_t>(m, 112), sizeof("/usr/lib/libdemo.dylib"));
    // Text sizes include the NUL, so "hello" is 6. The call site offset sits between the message's
    // size and those of the subsystem and category.
    EXPECT_EQ(field<std::uint32_t>(m, 114), 6u);
    EXPECT_EQ(field<std::uint32_t>(m, 118), 0x40u);
    EXPECT_EQ(field<std::uint32_t>(m, 122), 17u);
    EXPECT_EQ(field<std::uint32_t>(m, 126), 4u);
    // The texts follow the fixed part back to back, without padding, and their order matters to a
    // reader that finds them by adding up sizes. The closing check shows that nothing trails the
    // last one.
    std::size_t at = 134;
    for (const char* text : {"/usr/libexec/demod", "/usr/lib/libdemo.dylib", "hello", "com.example.demo", "net"}) {
        EXPECT_EQ(textAt(m, at), text);
        at += std::strlen(text) + 1;
    }
    EXPECT_EQ(at, m.size());
}

// From offset 114 on, the layout depends on the kind: a log message has a 32-bit text size there,
// an activity creation or user action a 16-bit one. A reader must look at the kind at offset 6
// first.
TEST(RelayFormatsTest, KindsFillTheirOwnFields) {
    StreamEntry transition = logEntry();
    transition.kind = StreamEntryKind::ActivityTransition;
    auto bare = entryMessage(transition, 0, 0, kIgnore);
    ASSERT_TRUE(bare);
    // The entry still carries a message, subsystem and category, but a transition sends only the
    // two paths: 134 + 19 + 23 = 176. Its kind-specific area must then be all zero.
    EXPECT_EQ(bare->size(), 134 + sizeof("/usr/libexec/demod") + sizeof("/usr/lib/libdemo.dylib"));
    EXPECT_EQ(field<std::uint32_t>(*bare, 6), 32u);
    for (std::size_t i = 114; i < 134; ++i) EXPECT_EQ((*bare)[i], 0);

    StreamEntry create = logEntry();
    create.kind = StreamEntryKind::ActivityCreate;
    create.activityName = "Fetch";
    create.creatorActivityId = 0xABCDEF;
    auto created = entryMessage(create, 0, 0, kIgnore);
    ASSERT_TRUE(created);
    EXPECT_EQ(field<std::uint32_t>(*created, 6), 2u);
    EXPECT_EQ(field<std::uint16_t>(*created, 114), 6u);
    EXPECT_EQ(field<std::uint64_t>(*created, 116), 0xABCDEFu);
    EXPECT_EQ(field<std::uint32_t>(*created, 124), 0x40u);
    // The activity name is the last text, and "Fetch" with its NUL takes 6 bytes, so it starts six
    // bytes before the end.
    EXPECT_EQ(textAt(*created, created->size() - 6), "Fetch");

    StreamEntry action = logEntry();
    action.kind = StreamEntryKind::UserAction;
    action.userAction = "tap";
    auto acted = entryMessage(action, 0, 0, kIgnore);
    ASSERT_TRUE(acted);
    EXPECT_EQ(field<std::uint32_t>(*acted, 6), 16u);
    // "tap" and its NUL make 4. The call site offset follows at 116, where an activity creation
    // has the creator's id.
    EXPECT_EQ(field<std::uint16_t>(*acted, 114), 4u);
    EXPECT_EQ(field<std::uint32_t>(*acted, 116), 0x40u);
}

// A payload of only "__STRINGS" is none; otherwise the host gets the rest as a binary list.
TEST(RelayFormatsTest, TracePayloadsLeaveTheirStringsOut) {
    StreamEntry trace = logEntry();
    trace.kind = StreamEntryKind::TraceMessage;
    trace.payload = common::Dictionary{{"__STRINGS", common::Value("x")}};
    auto only = entryMessage(trace, 0, 0, kIgnore);
    ASSERT_TRUE(only);
    EXPECT_EQ(field<std::uint32_t>(*only, 6), 4u);
    // With the only key left out, the payload size is zero, and the call site offset keeps its
    // place at 122.
    EXPECT_EQ(field<std::uint32_t>(*only, 118), 0u);
    EXPECT_EQ(field<std::uint32_t>(*only, 122), 0x40u);

    trace.payload = common::Dictionary{{"__STRINGS", common::Value("x")}, {"bytes", common::Value::int64(5)}};
    auto with = entryMessage(trace, 0, 0, kIgnore);
    ASSERT_TRUE(with);
    const std::uint32_t length = field<std::uint32_t>(*with, 118);
    ASSERT_GT(length, 0u);
    // The payload is the last part, so its start is found by going back `length` bytes from the
    // end. Decoding it checks the content without fixing the encoder's exact bytes.
    auto decoded = common::plist::readBinary(std::span(with->data() + with->size() - length, length));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, common::Value(common::Dictionary{{"bytes", common::Value::int64(5)}}));
    trace.payload = common::Dictionary{};
    EXPECT_EQ(field<std::uint32_t>(*entryMessage(trace, 0, 0, kIgnore), 118), 0u);
}

// With its NUL the path needs 70001 bytes, more than the 65535 that the 16-bit size at offset 42
// can hold. No message comes back, and the failure callback must run exactly once, with 463 as its
// line argument.
TEST(RelayFormatsTest, OverLongPathsAreNotSent) {
    StreamEntry entry = logEntry();
    entry.processImagePath = std::string(70000, 'p');
    std::vector<int> lines;
    EXPECT_FALSE(entryMessage(entry, 0, 0, [&](const char*, int line, const std::string&) { lines.push_back(line); }));
    EXPECT_EQ(lines, std::vector<int>{463});
}

// The same type number reads differently by kind: 1 is "Info" for a log message but "Notice" for a
// trace message, and 4 has no label for the first but is "Info" for the second. A number unknown
// to the kind gives null.
TEST(RelayFormatsTest, LevelLabels) {
    struct Case {
        StreamEntryKind kind;
        std::uint8_t type;
        const char* label;
    } cases[] = {
        {StreamEntryKind::LogMessage, 0, "Notice"},   {StreamEntryKind::LogMessage, 1, "Info"},
        {StreamEntryKind::LogMessage, 2, "Debug"},    {StreamEntryKind::LogMessage, 16, "Error"},
        {StreamEntryKind::LogMessage, 17, "Fault"},   {StreamEntryKind::LogMessage, 4, nullptr},
        {StreamEntryKind::TraceMessage, 1, "Notice"}, {StreamEntryKind::TraceMessage, 2, "Debug"},
        {StreamEntryKind::TraceMessage, 4, "Info"},   {StreamEntryKind::TraceMessage, 65, "Error"},
        {StreamEntryKind::TraceMessage, 193, "Fault"}, {StreamEntryKind::TraceMessage, 0, nullptr},
    };
    for (const auto& c : cases) {
        StreamEntry entry;
        entry.kind = c.kind;
        entry.type = c.type;
        const char* label = levelLabel(entry);
        // Null becomes an empty string first, because std::string cannot be built from a null
        // pointer. The type is printed as an int, since a std::uint8_t would come out as a
        // character.
        EXPECT_EQ(label ? std::string(label) : "", c.label ? std::string(c.label) : "") << static_cast<int>(c.type);
    }
}

TEST(RelayFormatsTest, SyslogLines) {
    StreamEntry entry = logEntry();
    entry.wallSeconds = 1700000000;  // 22:13:20 UTC, 14 November 2023
    entry.type = 16;
    entry.message = "bad\x01thing \n";
    const auto never = [](std::int32_t) -> std::optional<std::string> { return std::nullopt; };
    // The control byte 0x01 is shown as \^A, and the message's trailing space and newline are
    // trimmed before one newline is added. The final NUL belongs to the line and is appended as a
    // character, because a string literal would end at it.
    EXPECT_EQ(syslogLine(entry, "Wrist", never), std::string("Nov 14 22:13:20 Wrist demod(libdemo.dylib)[42] <Error>: bad\\^Athing\n") + '\0');

    // Covers how the process column is put together: equal image UUIDs print the sender's name
    // alone, a missing sender path prints <unknown>, and a missing process path falls back to the
    // lookup by pid.
    struct Case {
        const char* what;
        bool processPath, senderPath, sameImage;
        const char* process;
    } cases[] = {
        {"same image", true, true, true, "libdemo.dylib"},
        {"sender only", false, true, false, "demod-by-pid(libdemo.dylib)"},
        {"process only", true, false, false, "demod(<unknown>)"},
        {"neither", false, false, false, "demod-by-pid(<unknown>)"},
    };
    for (const auto& c : cases) {
        StreamEntry e = logEntry();
        e.wallSeconds = 1700000000;
        e.minutesWest = 60;  // an hour west, in summer time: no difference
        e.daylightSaving = 1;
        if (!c.processPath) e.processImagePath.reset();
        if (!c.senderPath) e.senderImagePath.reset();
        if (c.sameImage) e.senderImageUuid = e.processImageUuid;
        // Only pid 42 yields the expected name, so this also checks which pid is passed to the
        // lookup. The path it returns is cut to its last component.
        auto line = syslogLine(e, "Wrist", [](std::int32_t pid) { return std::optional<std::string>(pid == 42 ? "/bin/demod-by-pid" : "x"); });
        ASSERT_TRUE(line) << c.what;
        EXPECT_EQ(*line, std::string("Nov 14 22:13:20 Wrist ") + c.process + "[42] <Notice>: hello\n" + '\0') << c.what;
    }
    StreamEntry activity = logEntry();
    activity.kind = StreamEntryKind::ActivityCreate;
    EXPECT_FALSE(syslogLine(activity, "Wrist", never)) << "only trace and log messages";
}

}  // namespace
}  // namespace quessardd
