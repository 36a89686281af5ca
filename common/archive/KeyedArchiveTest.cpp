/*
 * Checks the keyed archive from both ends: the exact table the encoder lays out, and whether
 * graphs and plain values come back equal after decoding. Node is the main fixture; its weak
 * parent and shared buddy produce the cycles and repeated references that identity tracking has to
 * handle. Other cases cover values and classes that must be refused, a trip through binary
 * property-list bytes, and containers whose mutability and order must survive. Decoding is given a
 * set of allowed class names, and several tests vary only that set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <algorithm>

#include "common/archive/ArchiveTestSupport.h"
#include "common/archive/ArchivedArray.h"
#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedSet.h"
#include "common/archive/ArchivedURL.h"
#include "common/archive/ClassNames.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/KeyedArchive.h"
#include "common/plist/PropertyList.h"

namespace common::archive {
namespace {

using testing::archiveOf;
using testing::classEntry;
using testing::isArchiveError;
using testing::uids;

// A tree node with a member of every scalar kind, owned children, a weak parent (a cycle back
// up) and a buddy that may be shared with other nodes.
class Node final : public Archivable {
public:
    std::string name;
    std::int32_t count = 0;
    std::int64_t big = 0;
    double weight = 0;
    float ratio = 0;
    bool flag = false;
    Bytes blob;
    std::vector<std::shared_ptr<Node>> children;
    // Weak because the parent already owns this node through children; a strong pointer would form
    // a cycle that is never freed.
    std::weak_ptr<Node> parent;
    std::shared_ptr<Node> buddy;

    std::string_view archiveClassName() const override { return "TestNode"; }
    void encode(Encoder& e) const override {
        e.encodeString("name", name);
        e.encodeInt32("count", count);
        e.encodeInt64("big", big);
        e.encodeDouble("weight", weight);
        e.encodeFloat("ratio", ratio);
        e.encodeBool("flag", flag);
        e.encodeBytes("$blob", blob);  // a key the layout reserves: stored escaped
        // Wraps the children in an array object, so this key holds one reference to that array,
        // not a list of references.
        e.encodeArray("children", children);
        // lock() gives null for a node without a living parent, and that is stored as Uid 0.
        e.encodeObject("parent", parent.lock());
        e.encodeObject("buddy", buddy);
    }
    // Reads the same keys as encode(), each with the matching type. TRY returns on the first
    // error, so a failed decode leaves the later members at their defaults.
    Result<void> decode(Decoder& d) override {
        static const ClassSet kNodes{"TestNode"};
        name = TRY(d.decodeString("name")).value_or("");
        count = TRY(d.decodeInt32("count"));
        big = TRY(d.decodeInt64("big"));
        weight = TRY(d.decodeDouble("weight"));
        ratio = TRY(d.decodeFloat("ratio"));
        flag = TRY(d.decodeBool("flag"));
        blob = TRY(d.decodeBytes("$blob"));
        children = TRY(d.decodeArrayOf<Node>("children", kNodes));
        // Asked for as a weak reference because the member does not own what it points at.
        parent = TRY(d.decodeObjectOf<Node>("parent", kNodes, Reference::Weak));
        buddy = TRY(d.decodeObjectOf<Node>("buddy", kNodes));
        return {};
    }
};
// Registration is what lets the encoder find the description of "TestNode"; without it archiving
// fails, as it does for the Unregistered class below.
const ClassRegistration<Node> kNodeClass{"TestNode", {"NSObject"}};

// A node refers to its children through an array object and to its name as a text object, so both
// of those classes are listed beside its own.
const ClassSet kNodeClasses{"TestNode", "NSArray", "NSString"};

TEST(KeyedArchiveTest, LayoutOfAPlainValue) {
    // Equal texts share one entry; the class description follows the object's contents.
    Result<Value> archived = archiveValue(Array{"a", 7, "a", true});
    ASSERT_TRUE(archived) << archived.error().description();
    // Index 0 holds the null marker, so the listed entries start at 1 with the array. "a" gets 2,
    // 7 gets 3, the second "a" reuses 2, true gets 4, and the class description is appended last
    // as 5.
    Value expected = archiveOf({Dictionary{{"NS.objects", uids({2, 3, 2, 4})}, {"$class", Uid{5}}}, "a", 7, true,
                                classEntry("NSArray")});
    EXPECT_EQ(*archived, expected);
}

TEST(KeyedArchiveTest, LayoutOfADictionaryAndAnObjectWithScalars) {
    Node node;
    node.name = "n";
    node.count = -3;
    node.flag = true;
    Result<Value> archived = archive(node);
    ASSERT_TRUE(archived) << archived.error().description();
    const Array& objects = *archived->arrayAt("$objects");
    // The root is the first object recorded after the null marker, hence index 1.
    const Value& root = objects.at(1);
    // The name is the first member that encode() writes, so its text takes the next free index, 2.
    EXPECT_EQ(*root.find("name"), Value(Uid{2}));
    EXPECT_EQ(objects.at(2), Value("n"));
    EXPECT_EQ(*root.find("count"), Value(-3));
    EXPECT_EQ(*root.find("flag"), Value(true));
    // The member was encoded under "$blob"; the second "$" comes from escaping.
    EXPECT_TRUE(root.find("$$blob"));
    EXPECT_EQ(*root.find("parent"), Value(Uid{0}));
    // Follows the reference instead of assuming an index, since the class entry comes after
    // however many entries the members needed.
    const Value& classOfRoot = objects.at(root.find("$class")->asUid()->value);
    EXPECT_EQ(classOfRoot, classEntry("TestNode"));

    Result<Value> dictionary = archiveValue(Dictionary{{"k", "v"}});
    ASSERT_TRUE(dictionary);
    // Keys and objects are parallel lists: the text at 2 names the object at 3. The class
    // description follows at 4, after both lists are written.
    EXPECT_EQ(*dictionary, archiveOf({Dictionary{{"NS.keys", uids({2})}, {"NS.objects", uids({3})}, {"$class", Uid{4}}},
                                      "k", "v", classEntry("NSDictionary")}));
}

TEST(KeyedArchiveTest, PlainValuesRoundTrip) {
    // The integers sit at the ends of their ranges, and empty text and containers are included.
    // The key "$key" is held as a text entry in the list of keys, so it has to return unchanged
    // without any escaping.
    const Value cases[] = {
        "text",
        "",
        Value::int8(-5),
        Value::uint64(UINT64_MAX),
        Value::int64(INT64_MIN),
        2.5,
        1.5f,
        true,
        false,
        Value::bytes("\0\1\2", 3),
        Date{123.25},
        *Uuid::parse("01234567-89AB-CDEF-0123-456789ABCDEF"),
        Value(),
        Array{},
        Dictionary{},
        Array{Array{1, "x"}, Dictionary{{"$key", Array{false}}}, Value()},
        Dictionary{{"nested", Dictionary{{"deeper", Dictionary{{"n", 1}}}}}, {"list", Array{1, 2.0, "3"}}},
    };
    for (const Value& value : cases) {
        SCOPED_TRACE(value.description());
        Result<Value> archived = archiveValue(value);
        ASSERT_TRUE(archived) << archived.error().description();
        Result<Value> back = unarchiveValue(*archived);
        ASSERT_TRUE(back) << back.error().description();
        EXPECT_EQ(*back, value);
        EXPECT_EQ(back->type(), value.type());  // bools stay bools, reals stay reals
        // Spelled for a message, the archive holds no UID and still reads the same.
        Value spelled = withSpelledReferences(*archived);
        // A std::function rather than auto, because the lambda has to call itself by name for
        // nested arrays and dictionaries.
        std::function<bool(const Value&)> holdsUid = [&](const Value& v) {
            if (v.isUid()) return true;
            if (const Array* a = v.array()) return std::any_of(a->begin(), a->end(), holdsUid);
            if (const Dictionary* d = v.dictionary())
                return std::any_of(d->begin(), d->end(), [&](const auto& entry) { return holdsUid(entry.second); });
            return false;
        };
        // Shows that the search does find UIDs in the original, which gives the negative check on
        // the next line its meaning.
        EXPECT_TRUE(holdsUid(*archived));
        EXPECT_FALSE(holdsUid(spelled));
        Result<Value> again = unarchiveValue(spelled);
        ASSERT_TRUE(again) << again.error().description();
        EXPECT_EQ(*again, value);
    }
}

// Encodes and decodes without error on its own; what makes it fail is that no ClassRegistration
// exists for its name.
class Unregistered final : public Archivable {
public:
    std::string_view archiveClassName() const override { return "TestUnregistered"; }
    void encode(Encoder&) const override {}
    Result<void> decode(Decoder&) override { return {}; }
};

TEST(KeyedArchiveTest, WhatTheFormatCannotHoldFailsToEncode) {
    // The second value hides the UID inside a dictionary in an array, so the error has to travel
    // up through each level of the conversion.
    for (const Value& value : {Value(Uid{3}), Value(Array{Dictionary{{"k", Uid{1}}}})}) {
        Result<Value> archived = archiveValue(value);
        ASSERT_FALSE(archived);
        EXPECT_TRUE(isArchiveError(archived.error(), ArchiveError::NotEncodable));
    }
    // Here the failure arises later, when the encoder looks up the class after the object has
    // encoded itself.
    Result<Value> archived = archive(Unregistered());
    ASSERT_FALSE(archived);
    EXPECT_TRUE(isArchiveError(archived.error(), ArchiveError::NotEncodable));
}

TEST(KeyedArchiveTest, ObjectGraphRoundTripsWithScalarsSharingAndCycles) {
    auto root = std::make_shared<Node>();
    root->name = "root";
    root->count = INT32_MIN;
    root->big = INT64_MAX;
    root->weight = -0.125;
    root->ratio = 0.5f;
    root->flag = true;
    root->blob = {0xde, 0xad};
    auto shared = std::make_shared<Node>();
    shared->name = "shared";
    for (const char* name : {"left", "right"}) {
        auto child = std::make_shared<Node>();
        child->name = name;
        // Closes a cycle: the root lists the child and the child points back. It resolves because
        // the root's index is recorded before its members are encoded.
        child->parent = root;
        child->buddy = shared;
        root->children.push_back(child);
    }
    // The third reference to the same node, next to those from the two children.
    root->buddy = shared;

    Result<Value> archived = archive(*root);
    ASSERT_TRUE(archived) << archived.error().description();
    // Four nodes: the shared one is written once however often it is referenced.
    const Array& objects = *archived->arrayAt("$objects");
    // The distance from the start is the class entry's index, which is also the UID that the nodes
    // store under "$class". Root, left, right and shared match; the children arrays have a class
    // entry of their own.
    auto nodeClass = std::find(objects.begin(), objects.end(), classEntry("TestNode")) - objects.begin();
    EXPECT_EQ(std::count_if(objects.begin(), objects.end(),
                            [&](const Value& o) { return o.find("$class") && *o.find("$class") == Value(Uid{static_cast<std::uint64_t>(nodeClass)}); }),
              4);

    Result<std::shared_ptr<Node>> back = unarchive<Node>(*archived, kNodeClasses);
    ASSERT_TRUE(back) << back.error().description();
    const Node& r = **back;
    EXPECT_EQ(r.name, "root");
    EXPECT_EQ(r.count, INT32_MIN);
    EXPECT_EQ(r.big, INT64_MAX);
    EXPECT_EQ(r.weight, -0.125);
    EXPECT_EQ(r.ratio, 0.5f);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.blob, (Bytes{0xde, 0xad}));
    ASSERT_EQ(r.children.size(), 2u);
    EXPECT_EQ(r.children[1]->name, "right");
    // The back references point at the decoded root; the shared node was decoded once.
    EXPECT_EQ(r.children[0]->parent.lock(), *back);
    EXPECT_EQ(r.children[1]->parent.lock(), *back);
    ASSERT_TRUE(r.buddy);
    EXPECT_EQ(r.buddy->name, "shared");
    // Pointer identity again: sharing in the source must still be sharing after decoding.
    EXPECT_EQ(r.children[0]->buddy, r.buddy);
    EXPECT_EQ(r.children[1]->buddy, r.buddy);
}

TEST(KeyedArchiveTest, SurvivesABinaryPropertyList) {
    auto root = std::make_shared<Node>();
    root->name = "stored";
    auto child = std::make_shared<Node>();
    child->parent = root;
    root->children = {child};
    // value() is taken directly because the graph is one the encoder accepts; the steps that
    // follow are the ones under test.
    Result<Bytes> bytes = plist::writeBinary(archive(*root).value());
    ASSERT_TRUE(bytes) << bytes.error().description();
    Result<Value> read = plist::readBinary(*bytes);
    ASSERT_TRUE(read) << read.error().description();
    auto back = unarchive<Node>(*read, kNodeClasses);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ((*back)->name, "stored");
    ASSERT_EQ((*back)->children.size(), 1u);
    // Resolves only if the UIDs come through the bytes still recognisable as references.
    EXPECT_EQ((*back)->children[0]->parent.lock(), *back);
}

TEST(KeyedArchiveTest, ContainersOfObjectsKeepTheirMutability) {
    auto node = std::make_shared<Node>();
    node->name = "x";
    auto dictionary = std::make_shared<ArchivedDictionary>(Mutability::Mutable);
    dictionary->set("node", node);
    // The same node is placed under "node" and in this list, so identity can be checked across two
    // different containers.
    dictionary->set("list", std::make_shared<ArchivedArray>(Mutability::Mutable, std::vector<ObjectPtr>{node}));
    dictionary->set("text", std::make_shared<ArchivedString>("t", Mutability::Mutable));

    Result<Value> archived = archive(*dictionary);
    ASSERT_TRUE(archived);
    // A peer that admits only the immutable classes takes the mutable ones as subclasses.
    auto back = unarchive<ArchivedDictionary>(*archived, {"NSDictionary", "NSArray", "NSString", "TestNode"});
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ((*back)->archiveClassName(), "NSMutableDictionary");
    auto list = std::dynamic_pointer_cast<ArchivedArray>((*back)->find("list"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->archiveClassName(), "NSMutableArray");
    // Both sides are pointers, so this holds only if the node was decoded once and shared.
    EXPECT_EQ(list->elements().at(0), (*back)->find("node"));
    auto text = std::dynamic_pointer_cast<ArchivedString>((*back)->find("text"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "t");
    EXPECT_EQ(text->archiveClassName(), "NSMutableString");

    // The reverse does not hold: an immutable dictionary is not a mutable one.
    Result<Value> plain = archiveValue(Dictionary{{"k", 1}});
    // Text and numbers are admitted, which leaves the dictionary's own class as the one that can
    // cause the refusal.
    auto refused = unarchive<ArchivedDictionary>(*plain, {"NSMutableDictionary", "NSString", "NSNumber"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isArchiveError(refused.error(), ArchiveError::ClassNotAllowed));
}

}  // namespace
}  // namespace common::archive

namespace common::archive {
namespace {

TEST(KeyedArchiveSetAndURLTest, SetsOfTextAndFileURLsRoundTripAndAdmitOnlyTheirClasses) {
    ArchivedSet keys(Mutability::Immutable,
                     {std::make_shared<ArchivedString>("a"), std::make_shared<ArchivedString>("b")});
    auto archived = archive(keys);
    ASSERT_TRUE(archived);
    // The members are objects with a class of their own, so the text class has to be admitted
    // along with the set's.
    auto decoded = unarchive<ArchivedSet>(*archived, {std::string(kSetClassName), std::string(kStringClassName)});
    ASSERT_TRUE(decoded);
    ASSERT_EQ((*decoded)->members().size(), 2u);
    EXPECT_FALSE(unarchive<ArchivedSet>(*archived, {std::string(kSetClassName)})) << "members outside the allowed set";

    // A mutable ordered set keeps its order and its class.
    ArchivedSet ordered(Mutability::Mutable,
                        {std::make_shared<ArchivedString>("z"), std::make_shared<ArchivedString>("a"), std::make_shared<ArchivedString>("m")},
                        ArchivedSet::Order::Ordered);
    auto orderedArchive = archive(ordered);
    ASSERT_TRUE(orderedArchive);
    // Text is admitted here too, so the refusal comes from the ordered set's class, which does not
    // count as a plain set.
    EXPECT_FALSE(unarchive<ArchivedSet>(*orderedArchive, {std::string(kSetClassName), std::string(kStringClassName)}));
    // Naming the immutable ordered class is enough to admit the mutable one that was archived.
    auto orderedBack = unarchive<ArchivedSet>(*orderedArchive, {std::string(kOrderedSetClassName), std::string(kStringClassName)});
    ASSERT_TRUE(orderedBack);
    EXPECT_TRUE((*orderedBack)->isOrdered());
    EXPECT_EQ((*orderedBack)->archiveClassName(), kMutableOrderedSetClassName);
    ASSERT_EQ((*orderedBack)->members().size(), 3u);
    // The input order z, a, m is neither ascending nor descending. Sorting would put "a" first and
    // reverse sorting would put it last, so z first and m last rules out both.
    EXPECT_EQ(*(*orderedBack)->members()[0]->inlineValue(), Value("z"));
    EXPECT_EQ(*(*orderedBack)->members()[2]->inlineValue(), Value("m"));

    auto url = archive(ArchivedURL::fileURL("/var/x/file"));
    ASSERT_TRUE(url);
    auto back = unarchive<ArchivedURL>(*url, {std::string(kURLClassName)});
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)->filePath(), "/var/x/file");
    // A URL with another scheme has no file path, so the result is empty.
    EXPECT_FALSE(ArchivedURL("http://example.com/x").filePath());
    // `archived` still holds the set from the start of the test, whose class is not among those
    // allowed.
    EXPECT_FALSE(unarchive<ArchivedURL>(*archived, {std::string(kURLClassName)}));
}

}  // namespace
}  // namespace common::archive
