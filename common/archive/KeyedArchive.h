#pragma once
// One-call archiving of a root object or a plain value tree, and the reverse. The root is
// stored under "root" in "$top". The archive is a property-list value; the caller writes it as
// a binary property list where a file or a peer needs bytes.
//
//   Result<Value> archive = archive::archive(face);
//   auto face = archive::unarchive<Face>(stored, {"Face", "NSArray", "NSString"});

#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

inline constexpr std::string_view kRootKey = "root";

Result<Value> archive(const Archivable& root);
// A tree of text, numbers, data, dates, UUIDs, nulls, arrays and dictionaries.
Result<Value> archiveValue(const Value& root);

// Fails when the archive has no root object (absent or null).
Result<ObjectPtr> unarchiveObject(const Value& archive, const ClassSet& allowed, const ClassAliases& aliases = {});

Error unexpectedRootClass(const Archivable& root);

template <class T>
Result<std::shared_ptr<T>> unarchive(const Value& archive, const ClassSet& allowed, const ClassAliases& aliases = {}) {
    TRY_ASSIGN(ObjectPtr root, unarchiveObject(archive, allowed, aliases));
    auto typed = std::dynamic_pointer_cast<T>(root);
    if (!typed) return fail(unexpectedRootClass(*root));
    return typed;
}

// Admits only the value classes (valueClasses()).
Result<Value> unarchiveValue(const Value& archive);

// The archive with every object reference spelled as XML property lists spell it,
// {"CF$UID": n}: the form messages carry (they have no UID values) and decoders read as well.
Value withSpelledReferences(const Value& archive);

}  // namespace common::archive
