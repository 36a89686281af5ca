/*
 * Turns UIDs into live objects by recursion through objectAt, which an object's own decode
 * re-enters for its members. Three pieces of state carry the work: slots_ remembers the object
 * made for a UID, frame_ says whose fields and allowed set are in force, and depth_ counts the
 * objects now being decoded. Reading starts in a frame over $top, and objectAt swaps in a new
 * frame around the decode it calls. Aliases belong before the first read, since an object already
 * in its slot is not resolved again.
 */
#include "common/archive/Decoder.h"

#include <cmath>
#include <limits>

#include "common/archive/ArchiveError.h"
#include "common/archive/ArchivedArray.h"
#include "common/archive/ArchivedData.h"
#include "common/archive/ArchivedNumber.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/Encoder.h"
#include "common/archive/ValueConversion.h"

namespace common::archive {

namespace {

// Stands in while $top is read, so allowedClasses() has a set to return outside an object. Static
// storage keeps the pointer valid when the Decoder is moved.
const ClassSet kNoClasses;

Error corruptArchive(std::string what) { return archiveError(ArchiveError::Corrupt, "keyed archive: " + what); }

// A reference: a UID, or its XML property-list spelling {"CF$UID": n}.
std::optional<std::uint64_t> uidOf(const Value& value) {
    if (auto uid = value.asUid()) return uid->value;
    const Dictionary* d = value.dictionary();
    // A dictionary with further keys is not taken for a reference, even if CF$UID is among them.
    if (d && d->size() == 1) return value.uint64At("CF$UID");
    return std::nullopt;
}

// Text, numbers and data stand in the object table as plain values; their class is implied.
std::string_view inlineClassName(const Value& entry) {
    switch (entry.type()) {
    case Value::Type::String: return kStringClassName;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: return kNumberClassName;
    case Value::Type::Data: return kDataClassName;
    // The empty name marks an entry with no object form, such as a date; objectAt turns it into an
    // error.
    default: return {};
    }
}

// Call it only for entries that inlineClassName names: what is neither text nor data is taken to
// be a number.
ObjectPtr inlineObject(const Value& entry) {
    if (const std::string* text = entry.string()) return std::make_shared<ArchivedString>(*text);
    if (const Bytes* bytes = entry.data()) return std::make_shared<ArchivedData>(*bytes);
    return std::make_shared<ArchivedNumber>(entry);
}

}  // namespace

Result<Decoder> Decoder::open(const Value& archive) {
    const std::string* archiver = archive.stringAt("$archiver");
    if (!archiver || *archiver != "NSKeyedArchiver") return fail(corruptArchive("not a keyed archive"));
    if (archive.int64At("$version") != 100000) return fail(corruptArchive("unknown $version"));
    const Array* objects = archive.arrayAt("$objects");
    const Dictionary* top = archive.dictionaryAt("$top");
    if (!objects || !top) return fail(corruptArchive("$objects or $top missing"));
    return Decoder(*objects, *top);
}

// A UID indexes slots_ directly, so it has as many slots as $objects has entries, and it is not
// resized later. The first frame has no class name, which drops the " in ..." part from error
// texts.
Decoder::Decoder(const Array& objects, const Dictionary& top) : objects_(&objects), slots_(objects.size()) {
    frame_.fields = &top;
    frame_.allowed = &kNoClasses;
}

void Decoder::setClassAlias(std::string archivedName, std::string className) {
    aliases_.insert_or_assign(std::move(archivedName), std::move(className));
}

// Gives a pointer into the archive, which stays good when frame_ changes. Format keys such as
// $class are read straight from the entry instead, without escapeKey.
const Value* Decoder::field(std::string_view key) const {
    auto it = frame_.fields->find(escapeKey(key));
    return it == frame_.fields->end() ? nullptr : &it->second;
}

bool Decoder::containsKey(std::string_view key) const { return field(key) != nullptr; }

Error Decoder::corrupt(std::string_view what) const {
    if (frame_.className.empty()) return corruptArchive(std::string(what));
    return corruptArchive(std::string(what) + " in " + std::string(frame_.className));
}

Error Decoder::wrongClass(std::string_view key, std::string_view found) const {
    return corrupt("\"" + std::string(key) + "\" holds an unexpected " + std::string(found));
}

// An absent key returns null before any class check, so a caller that needs an object must test
// for null itself.
Result<ObjectPtr> Decoder::decodeObject(std::string_view key, const ClassSet& allowed, Reference kind) {
    const Value* value = field(key);
    if (!value) return ObjectPtr();
    return objectAt(*value, allowed, kind);
}

// Null references stay in the list as null pointers, keeping positions; one bad element fails the
// whole list.
Result<std::vector<ObjectPtr>> Decoder::decodeReferenceList(std::string_view key, const ClassSet& allowed) {
    std::vector<ObjectPtr> objects;
    const Value* value = field(key);
    if (!value) return objects;
    const Array* references = value->array();
    if (!references) return fail(corrupt("\"" + std::string(key) + "\" is not a list of references"));
    objects.reserve(references->size());
    for (const Value& reference : *references) objects.push_back(TRY(objectAt(reference, allowed, Reference::Strong)));
    return objects;
}

Result<std::vector<ObjectPtr>> Decoder::decodeArrayElements(std::string_view key, const ClassSet& elementClasses) {
    ClassSet allowed = elementClasses;
    // The array itself must pass the check too. As containers hand their set down, nested arrays
    // also get through here, and the cast in decodeArrayOf is what refuses them for another T.
    allowed.emplace(kArrayClassName);
    TRY_ASSIGN(auto array, decodeObjectOf<ArchivedArray>(key, allowed));
    if (!array) return std::vector<ObjectPtr>();
    return array->elements();
}

Result<ObjectPtr> Decoder::objectAt(const Value& reference, const ClassSet& allowed, Reference kind) {
    std::optional<std::uint64_t> uid = uidOf(reference);
    if (!uid) return fail(corrupt("an object reference is not a UID"));
    if (*uid == 0) return ObjectPtr();
    if (*uid >= slots_.size()) return fail(corrupt("UID " + std::to_string(*uid) + " is beyond $objects"));

    Slot& slot = slots_[*uid];
    // Filled both for finished objects and for those still being decoded; slot.decoding tells them
    // apart.
    if (slot.object) {
        if (slot.decoding && kind == Reference::Strong) return fail(corrupt("objects refer to one another in a cycle"));
        // Bounds every chain of ownership, however the references share objects, so that
        // walking or freeing the decoded graph stays within the stack.
        if (depth_ + slot.height > kMaxArchiveDepth) return fail(corrupt("objects nest too deeply"));
        // Checked again on each visit, because this reference may come with a stricter set than
        // the one that first decoded the object.
        TRY(checkAllowed(*slot.description, allowed));
        // A weak reference back to an unfinished object adds nothing: its height is not known yet,
        // and it is not owned from here.
        if (!slot.decoding) frame_.childHeight = std::max(frame_.childHeight, slot.height);
        return slot.object;
    }

    const Value& entry = (*objects_)[*uid];
    const Dictionary* fields = entry.dictionary();
    if (!fields) {
        std::string_view className = inlineClassName(entry);
        if (className.empty()) return fail(corrupt("entry " + std::to_string(*uid) + " is neither an object nor a plain value"));
        // Used without a null test, which relies on the registry always holding the built-in value
        // classes.
        const ClassDescription* description = ClassRegistry::shared().find(className);
        TRY(checkAllowed(*description, allowed));
        slot = Slot{inlineObject(entry), description, false, 1};
        frame_.childHeight = std::max<std::size_t>(frame_.childHeight, 1);
        return slot.object;
    }

    TRY_ASSIGN(const ClassDescription* description, classOf(entry));
    // Comes before the factory call, so no instance of a refused class is made.
    TRY(checkAllowed(*description, allowed));
    if (depth_ >= kMaxArchiveDepth) return fail(corrupt("objects nest too deeply"));
    ObjectPtr object = description->factory();
    // The slot is filled before decode runs, so a reference back to this object finds it, instead
    // of starting a second decode without end.
    slot = Slot{object, description, true, 0};

    Frame outer = frame_;
    // The frame borrows the caller's set, which must live until decode returns.
    frame_ = Frame{fields, &allowed, description->name, 0};
    ++depth_;
    Result<void> decoded = object->decode(*this);
    --depth_;
    // Read before the outer frame returns, as childHeight belongs to the inner one. Children of
    // heights 1 and 3 give this object height 4.
    std::size_t height = frame_.childHeight + 1;
    frame_ = outer;
    if (!decoded) {
        // Empties the slot so that a later reference does not receive a half-filled object.
        slot = Slot{};
        return fail(std::move(decoded).error());
    }
    slot.decoding = false;
    slot.height = height;
    frame_.childHeight = std::max(frame_.childHeight, height);
    return object;
}

// The superclasses listed in the archive are not consulted; those given at registration decide
// what checkAllowed admits.
Result<const ClassDescription*> Decoder::classOf(const Value& entry) {
    const Value* classReference = entry.find("$class");
    std::optional<std::uint64_t> uid = classReference ? uidOf(*classReference) : std::nullopt;
    if (!uid || *uid == 0 || *uid >= objects_->size()) return fail(corrupt("an object has no valid $class"));
    const std::string* archivedName = (*objects_)[*uid].stringAt("$classname");
    if (!archivedName) return fail(corrupt("a class description has no $classname"));
    std::string_view name = *archivedName;
    // Applied once: an alias that leads to another aliased name is not followed further.
    if (auto alias = aliases_.find(name); alias != aliases_.end()) name = alias->second;
    const ClassDescription* description = ClassRegistry::shared().find(name);
    if (!description)
        return fail(archiveError(ArchiveError::ClassNotAllowed, "keyed archive: class " + std::string(name) + " is not registered"));
    return description;
}

// Runs while frame_ is still that of the referring object, so the message names the holder: "class
// NSDate is not allowed in TestHolder".
Result<void> Decoder::checkAllowed(const ClassDescription& description, const ClassSet& allowed) const {
    if (isKindOfAny(description, allowed)) return {};
    std::string where = frame_.className.empty() ? std::string() : " in " + std::string(frame_.className);
    return fail(archiveError(ArchiveError::ClassNotAllowed,
                             "keyed archive: class " + description.name + " is not allowed" + where));
}

Result<bool> Decoder::decodeBool(std::string_view key) {
    const Value* value = field(key);
    if (!value) return false;
    if (auto b = value->asBool()) return *b;
    // Accepts integers as booleans: 0 is false, and 2 is as true as 1.
    if (const Integer* i = value->integer()) return i->bits != 0;
    return fail(corrupt("\"" + std::string(key) + "\" is not a boolean"));
}

Result<std::int64_t> Decoder::decodeInt64(std::string_view key) {
    const Value* value = field(key);
    if (!value) return 0;
    if (auto i = value->asInt64()) return *i;
    return fail(corrupt("\"" + std::string(key) + "\" is not a 64-bit integer"));
}

Result<std::int32_t> Decoder::decodeInt32(std::string_view key) {
    std::int64_t wide = TRY(decodeInt64(key));
    // The range is tested on the wide value because the cast would drop high bits: 2147483648 is
    // refused, 2147483647 passes.
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        return fail(corrupt("\"" + std::string(key) + "\" does not fit 32 bits"));
    return static_cast<std::int32_t>(wide);
}

Result<double> Decoder::decodeDouble(std::string_view key) {
    const Value* value = field(key);
    if (!value) return 0.0;
    if (value->isNumber()) return *value->asDouble();
    return fail(corrupt("\"" + std::string(key) + "\" is not a number"));
}

Result<float> Decoder::decodeFloat(std::string_view key) {
    double wide = TRY(decodeDouble(key));
    // Converting a finite double beyond float's range is undefined, so 1e300 must stop here.
    // Infinities and NaN pass, and lost precision is accepted.
    if (std::isfinite(wide) && std::fabs(wide) > std::numeric_limits<float>::max())
        return fail(corrupt("\"" + std::string(key) + "\" does not fit a float"));
    return static_cast<float>(wide);
}

Result<Bytes> Decoder::decodeBytes(std::string_view key) {
    const Value* value = field(key);
    if (!value) return Bytes();
    if (const Bytes* bytes = value->data()) return *bytes;
    return fail(corrupt("\"" + std::string(key) + "\" is not data"));
}

Result<std::optional<std::string>> Decoder::decodeString(std::string_view key) {
    // Static, so the set is built once and outlives the frames that point to it.
    static const ClassSet kText{std::string(kStringClassName)};
    TRY_ASSIGN(auto text, decodeObjectOf<ArchivedString>(key, kText));
    if (!text) return std::optional<std::string>();
    return std::optional<std::string>(text->text());
}

// The counterpart of decodeString for text written in place: a UID under the key is an error here,
// as plain text is there.
Result<std::optional<std::string>> Decoder::decodeInlineString(std::string_view key) {
    const Value* value = field(key);
    if (!value) return std::optional<std::string>();
    if (const std::string* text = value->string()) return std::optional<std::string>(*text);
    return fail(corrupt("\"" + std::string(key) + "\" is not text"));
}

Result<Value> Decoder::decodeValue(std::string_view key) {
    TRY_ASSIGN(ObjectPtr object, decodeObject(key, valueClasses()));
    // Objects come first, plain values second. A shared object is decoded once but may be expanded
    // repeatedly here, so this step can fail on a graph that decoded well.
    return valueFromObject(object.get());
}

}  // namespace common::archive
