#include "platform/push/PushMessages.h"

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"

namespace platform::push {
namespace {

using common::Value;

OutgoingMessageCheckpointTrace sentTrace() {
    OutgoingMessageCheckpointTrace trace;
    trace.start(std::string(OutgoingMessageCheckpointTrace::kSendToDaemon))->markEnd();
    trace.start(std::string(OutgoingMessageCheckpointTrace::kOutgoingMessage))->touchLogging = true;
    return trace;
}

// The archive's bytes with every class entry named `from` renamed `to`, as a peer could send it.
common::Bytes renamedClass(const common::Bytes& archive, const std::string& from, const std::string& to) {
    auto value = common::plist::read(archive);
    EXPECT_TRUE(value);
    Value out = *value;
    const common::Array* objects = out.arrayAt("$objects");
    EXPECT_NE(objects, nullptr);
    common::Array renamed;
    bool found = false;
    for (Value object : *objects) {
        if (const std::string* name = object.stringAt("$classname"); name && *name == from) {
            common::Array classes = object.arrayAt("$classes") ? *object.arrayAt("$classes") : common::Array{};
            if (!classes.empty()) classes.front() = Value(to);
            object.set("$classname", Value(to));
            object.set("$classes", Value(std::move(classes)));
            found = true;
        }
        renamed.push_back(std::move(object));
    }
    EXPECT_TRUE(found) << "no class entry " << from;
    out.set("$objects", Value(std::move(renamed)));
    auto bytes = common::plist::writeBinary(out);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : common::Bytes{};
}

TEST(CheckpointTraceArchiveTest, ARoundTripKeepsEveryCheckpoint) {
    auto bytes = archiveCheckpointTrace(sentTrace());
    ASSERT_TRUE(bytes) << bytes.error().description();
    auto trace = unarchiveOutgoingCheckpointTrace(*bytes);
    ASSERT_TRUE(trace) << trace.error().description();
    ASSERT_EQ((*trace)->checkpoints.size(), 2u);
    auto sent = (*trace)->checkpointNamed(OutgoingMessageCheckpointTrace::kSendToDaemon);
    ASSERT_NE(sent, nullptr);
    EXPECT_TRUE(sent->endTime);
    auto whole = (*trace)->checkpointNamed(OutgoingMessageCheckpointTrace::kOutgoingMessage);
    ASSERT_NE(whole, nullptr);
    EXPECT_FALSE(whole->endTime);
    EXPECT_TRUE(whole->touchLogging);
}

// An archive that names any class outside the trace's own, at the root or in its list, is
// refused, registered or not; so is an archive of the other direction's trace.
TEST(CheckpointTraceArchiveTest, AnArchiveNamingAClassOutsideTheTracesIsRefused) {
    auto bytes = archiveCheckpointTrace(sentTrace());
    ASSERT_TRUE(bytes) << bytes.error().description();
    const std::string outgoing(OutgoingMessageCheckpointTrace::kClassName), incoming(IncomingMessageCheckpointTrace::kClassName),
        checkpoint(MessageCheckpoint::kClassName);
    struct Case {
        std::string from, to;
    } cases[] = {
        {outgoing, incoming},  // the root, another trace's class
        {outgoing, "NSDictionary"},
        {checkpoint, outgoing},  // a list element of a class allowed only at the root
        {checkpoint, "NSURL"},
        {checkpoint, "NoSuchClass"},
        {"NSArray", "NSDictionary"},
    };
    // Renaming as such breaks nothing.
    EXPECT_TRUE(unarchiveOutgoingCheckpointTrace(renamedClass(*bytes, checkpoint, checkpoint)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " as " + c.to);
        auto trace = unarchiveOutgoingCheckpointTrace(renamedClass(*bytes, c.from, c.to));
        EXPECT_FALSE(trace);
    }
    EXPECT_FALSE(unarchiveIncomingCheckpointTrace(*bytes));
    EXPECT_FALSE(unarchiveOutgoingCheckpointTrace(common::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'}));
}

}  // namespace
}  // namespace platform::push
