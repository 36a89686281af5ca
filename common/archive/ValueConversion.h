#pragma once
// Plain value trees as objects of the built-in value classes, and back.
//   null -> NSNull, bool and numbers -> NSNumber, text -> NSString, data -> NSData,
//   date -> NSDate, UUID -> NSUUID, array -> NSArray, dictionary -> NSDictionary.
// Going back, an error object becomes its property-list form (Error::toValue).

#include "common/archive/Archivable.h"

namespace common::archive {

// Fails for what has no object form: UIDs and opaque values.
Result<ObjectPtr> objectFromValue(const Value& value);

// Null for a null object. Fails for other classes and for dictionaries with keys that are not
// text, and when shared objects would expand past kMaxExpandedValues values.
Result<Value> valueFromObject(const Archivable* object);

// Bounds the tree an archive of shared references can expand into (a list holding one list
// twice, that one holding another twice, ... doubles at each level).
inline constexpr std::size_t kMaxExpandedValues = 1 << 20;

}  // namespace common::archive
