// The property-list serializer: each value kind's wire form and what decoding gives back,
// nesting, archived values and the inputs it skips.

#include <gtest/gtest.h>

#include "common/archive/ArchivedError.h"
#include "common/log/Capture.h"
#include "daemons/braskappd/MQProtoSerializer.h"
#include "daemons/braskappd/MQWYNProtobuf.h"

namespace braskappd {
namespace {

using common::Value;

// value goes in and decoded is expected back. They differ where the wire form does not keep the
// exact kind.
struct NumberCase {
    const char* name;
    Value value;
    int subtype;
    Value decoded;
};

TEST(MQProtoSerializerTest, NumbersTravelWithTheirStorageKind) {
    // The rows cover every subtype setNumber writes. int, unsigned int and long come back widened
    // to 64 bits, and the largest unsigned long long has all bits set, which reads as -1 when
    // signed.
    const NumberCase cases[] = {
        {"bool", Value(true), 6, Value(true)},
        {"int", Value::int32(7), 7, Value::int64(7)},
        {"unsigned int", Value::uint32(4000000000u), 8, Value::uint64(4000000000u)},
        {"char", Value::int8(-3), 9, Value::int8(-3)},
        {"short", Value::int16(-2), 10, Value::int16(-2)},
        {"long", Value::longInteger(-9), 12, Value::int64(-9)},
        {"float", Value(0.5f), 13, Value(0.5f)},
        {"double", Value(2.25), 14, Value(2.25)},
        {"long long", Value::int64(1LL << 40), 15, Value::int64(1LL << 40)},
        {"unsigned long long", Value::uint64(UINT64_MAX), 15, Value::int64(-1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "n";
        // The entry is made and read directly, without a list around it, so that the subtype can
        // be checked in between.
        auto object = MQProtoSerializer::protoMQObjectWithValue(c.value, &key);
        EXPECT_EQ(object->type(), kMQTypeNumber);
        EXPECT_EQ(object->subtype(), c.subtype);
        const Value back = MQProtoSerializer::numberWithMQProtoMarionelObject(*object);
        EXPECT_EQ(back, c.decoded);
        // The kind decoding gives: float stays float, char and short keep their width.
        if (c.decoded.real()) {
            // The storage kind is compared on its own, so the test does not depend on value
            // equality telling a float from a double.
            EXPECT_EQ(back.real()->isFloat, c.decoded.real()->isFloat);
        }
        if (c.decoded.integer()) {
            EXPECT_EQ(back.integer()->width, c.decoded.integer()->width);
            EXPECT_EQ(back.integer()->isUnsigned, c.decoded.integer()->isUnsigned);
        }
    }
}

TEST(MQProtoSerializerTest, ABoolIsOneNumberValueWithItsKey) {
    auto plist = MQProtoSerializer::mqPlistWithDictionary({{"a", true}});
    ASSERT_EQ(plist->objectsCount(), 1u);
    const auto& object = *plist->objectAtIndex(0);
    // Plain numbers instead of the enum names: they fix the values on the wire, so renumbering the
    // enum makes this fail.
    EXPECT_EQ(object.type(), 5);
    EXPECT_EQ(object.subtype(), 6);
    EXPECT_EQ(object.key(), "a");
    EXPECT_TRUE(object.nbool());
    EXPECT_EQ(MQProtoSerializer::dictionaryWithMQPlist(plist.get()), (common::Dictionary{{"a", true}}));
}

TEST(MQProtoSerializerTest, NestedListsRoundTripThroughTheirBytes) {
    // One tree with a dictionary inside an array, raw data that must not be parsed as a list, and
    // an empty dictionary that has to survive as such.
    const common::Dictionary tree{{"x", common::Array{"a", common::Dictionary{{"b", 1}}}},
                                  {"d", common::Bytes{1, 2}},
                                  {"e", common::Dictionary{}}};
    auto plist = MQProtoSerializer::mqPlistWithDictionary(tree);
    const MQProtoMarionelObject* array = nullptr;
    // Found by key, since the order of the entries is not assumed. The pointer stays valid because
    // plist owns the entry.
    for (std::size_t i = 0; i < plist->objectsCount(); ++i)
        if (plist->objectAtIndex(i)->key() == "x") array = plist->objectAtIndex(i).get();
    ASSERT_TRUE(array);
    EXPECT_EQ(array->type(), kMQTypeArray);
    // The array's payload parses on its own as a complete list, which is what lets the decoder go
    // down one level at a time.
    auto inner = MQProtoMarionelPlist::fromData(*array->object());
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->objectsCount(), 2u);
    EXPECT_EQ(inner->objectAtIndex(0)->type(), kMQTypeString);
    EXPECT_FALSE(inner->objectAtIndex(0)->hasKey());
    EXPECT_EQ(inner->objectAtIndex(1)->type(), kMQTypeDictionary);

    // Decoding starts from the serialized bytes, not from the objects in memory, so the message
    // format is covered as well.
    auto decoded = MQProtoSerializer::dictionaryWithMQPlist(MQProtoMarionelPlist::fromData(plist->data()).get());
    // The plain 1 in the tree is expected back as a 64-bit integer, since its original width is
    // not kept.
    EXPECT_EQ(Value(decoded), Value(common::Dictionary{{"x", common::Array{"a", common::Dictionary{{"b", Value::int64(1)}}}},
                                                       {"d", common::Bytes{1, 2}},
                                                       {"e", common::Dictionary{}}}));
}

TEST(MQProtoSerializerTest, DatesNullsAndUuidsTravelArchived) {
    const common::Dictionary tree{{"when", common::Date{1000.5}}, {"none", nullptr}, {"id", common::Uuid::random()}};
    // Set up before encoding, because a refused class would be logged there and not while
    // decoding.
    common::log::Capture capture;
    auto plist = MQProtoSerializer::mqPlistWithDictionary(tree);
    // None of the three has an entry type of its own, so all of them take the archive route.
    for (std::size_t i = 0; i < plist->objectsCount(); ++i) EXPECT_EQ(plist->objectAtIndex(i)->type(), kMQTypeObject);
    EXPECT_EQ(MQProtoSerializer::dictionaryWithMQPlist(plist.get()), tree);
    EXPECT_FALSE(capture.contains("not an allowed class"));
}

TEST(MQProtoSerializerTest, AnErrorObjectTravelsArchivedAndDecodesToItsValueForm) {
    const common::Error error("com.tamsor.wristel.errors", 19, "locked");
    auto plist = MQProtoSerializer::mqPlistWithDictionary(
        {{"d", MQArchivedValue::make(std::make_shared<common::archive::ArchivedError>(error))}});
    ASSERT_EQ(plist->objectAtIndex(0)->type(), kMQTypeObject);
    auto decoded = MQProtoSerializer::dictionaryWithMQPlist(plist.get());
    // What comes back is not an MQArchivedValue but an ordinary value, from which the error is
    // rebuilt. A receiver therefore needs no knowledge of the wrapper.
    auto back = common::Error::fromValue(decoded["d"]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->domain(), "com.tamsor.wristel.errors");
    EXPECT_EQ(back->code(), 19);
}

TEST(MQProtoSerializerTest, ValuesWithoutPayloadOrKeyAreSkippedAndTheRestSurvives) {
    MQProtoMarionelPlist plist;
    // Builds an entry with chosen parts missing, which the encoder would not normally produce. The
    // entry is returned still shared with the list, so the setText call below changes what is
    // decoded.
    auto add = [&](int type, const char* key, std::optional<common::Bytes> object = std::nullopt) {
        auto value = std::make_shared<MQProtoMarionelObject>();
        value->setType(type);
        if (key) value->setKey(key);
        if (object) value->setObject(*object);
        plist.addObject(value);
        return value;
    };
    add(kMQTypeData, "empty");
    // The payload is there but is no valid archive, so this entry fails later than the one before
    // it, when the bytes are unpacked.
    add(kMQTypeObject, "corrupt", common::Bytes{1, 2, 3});
    // Here the value itself decodes. It is dropped because a dictionary has nowhere to put it
    // without a key.
    add(kMQTypeData, nullptr, common::Bytes{4});
    add(99, "unknown", common::Bytes{5});
    add(kMQTypeString, "s")->setText("kept");
    common::log::Capture capture;
    EXPECT_EQ(MQProtoSerializer::dictionaryWithMQPlist(&plist), (common::Dictionary{{"s", "kept"}}));
    EXPECT_TRUE(capture.contains("MQProtoSerializerTypeData, object field is empty"));
}

TEST(MQProtoSerializerTest, NestingPastTheLimitBecomesAnEmptyList) {
    Value deep = "leaf";
    // Wraps the leaf in 74 arrays, ten more than the limit.
    for (int i = 0; i < kMQMaxNesting + 10; ++i) deep = Value(common::Array{deep});
    auto plist = MQProtoSerializer::mqPlistWithDictionary({{"tid", deep}});
    auto decoded = MQProtoSerializer::dictionaryWithMQPlist(MQProtoMarionelPlist::fromData(plist->data()).get());
    // The levels up to the limit survive; the rest is an empty list.
    const Value* level = &decoded["tid"];
    int depth = 0;
    // Walks down while there is something inside. The outer dictionary is depth 0 and "tid" depth
    // 1, so the arrays at depths 1 to 64 keep their item and the one at 65 is empty: the walk ends
    // at 64, within the bounds below.
    while (level->array() && !level->array()->empty()) {
        level = &level->array()->front();
        ++depth;
    }
    EXPECT_TRUE(level->array());
    EXPECT_LE(depth, kMQMaxNesting);
    EXPECT_GE(depth, kMQMaxNesting - 1);

    // A hand-made list nested past the limit is cut when decoding too.
    auto bytes = MQProtoMarionelPlist().data();
    // Built from the inside out, each round wrapping the previous bytes as the single array item
    // of a new list. This bypasses the encoder, whose own cut would otherwise keep the depth
    // within the limit.
    for (int i = 0; i < kMQMaxNesting + 10; ++i) {
        MQProtoMarionelPlist outer;
        auto value = std::make_shared<MQProtoMarionelObject>();
        value->setType(kMQTypeArray);
        value->setObject(bytes);
        outer.addObject(value);
        bytes = outer.data();
    }
    auto array = MQProtoSerializer::arrayWithMQPlist(MQProtoMarionelPlist::fromData(bytes).get());
    // The outermost list keeps its one item: the cut empties a list far inside and does not fail
    // the whole decode.
    EXPECT_EQ(array.size(), 1u);
}

// What goes to the phone: a request of type 1 whose envelope is a type-3 object naming its receiver.
TEST(MQWYNProtobufTest, APropertyListTravelsAsARequestOfTypeOne) {
    auto plist = MQProtoSerializer::mqPlistWithDictionary({{"c", "pr"}});
    // Runs with a receiver and without one. In the second case the field has to stay unset, not
    // become an empty string.
    for (const std::optional<std::string>& receiver : {std::optional<std::string>("com.example.wapp"), std::optional<std::string>()}) {
        const auto protobuf = MQWYNProtobuf::protobufWithMQPlist(*plist, receiver);
        EXPECT_EQ(protobuf.type(), 1);
        EXPECT_FALSE(protobuf.isResponse());
        auto envelope = MQProtoMarionelWYNObject::fromData(protobuf.data());
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->type(), 3);
        EXPECT_EQ(envelope->receiver(), receiver);
        // The list's bytes sit in the envelope unchanged, so the other side can parse them
        // directly as a list.
        EXPECT_EQ(envelope->objectData(), plist->data());
    }
}

}  // namespace
}  // namespace braskappd
