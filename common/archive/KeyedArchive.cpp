/*
 * Puts an Encoder or a Decoder around a single root entry, so one call handles a whole graph.
 * Plain values take the same route, with a conversion to or from archivable objects at the value
 * end. Spelling out references is a separate recursive copy of a finished archive.
 */
#include "common/archive/KeyedArchive.h"

#include "common/archive/ArchiveError.h"
#include "common/archive/ClassNames.h"
#include "common/archive/ValueConversion.h"

namespace common::archive {

Result<Value> archive(const Archivable& root) {
    Encoder encoder;
    encoder.encodeObject(kRootKey, root);
    return std::move(encoder).finish();
}

Result<Value> archiveValue(const Value& root) {
    Encoder encoder;
    encoder.encodeValue(kRootKey, root);
    return std::move(encoder).finish();
}

Result<ObjectPtr> unarchiveObject(const Value& archive, const ClassSet& allowed, const ClassAliases& aliases) {
    TRY_ASSIGN(Decoder decoder, Decoder::open(archive));
    // The aliases have to be in place before decoding starts on the next line.
    for (const auto& [archivedName, className] : aliases) decoder.setClassAlias(archivedName, className);
    TRY_ASSIGN(ObjectPtr root, decoder.decodeObject(kRootKey, allowed));
    // Refusing a null root here is what lets unarchive() dereference the root when it reports an
    // unexpected class.
    if (!root) return fail(archiveError(ArchiveError::Corrupt, "keyed archive: no root object"));
    return root;
}

Result<Value> unarchiveValue(const Value& archive) {
    TRY_ASSIGN(ObjectPtr root, unarchiveObject(archive, valueClasses()));
    return valueFromObject(root.get());
}

Error unexpectedRootClass(const Archivable& root) {
    return archiveError(ArchiveError::Corrupt,
                        "keyed archive: the root object is an unexpected " + std::string(root.archiveClassName()));
}

Value withSpelledReferences(const Value& archive) {
    // Uid 5 becomes {"CF$UID": 5}; the recursion stops here, so the new dictionary is not visited
    // again.
    if (auto uid = archive.asUid()) return Value(Dictionary{{"CF$UID", Value::uint64(uid->value)}});
    if (const Array* array = archive.array()) {
        Array out;
        out.reserve(array->size());
        for (const Value& v : *array) out.push_back(withSpelledReferences(v));
        return Value(std::move(out));
    }
    if (const Dictionary* dictionary = archive.dictionary()) {
        Dictionary out;
        for (const auto& [key, v] : *dictionary) out.emplace(key, withSpelledReferences(v));
        return Value(std::move(out));
    }
    return archive;
}

}  // namespace common::archive
