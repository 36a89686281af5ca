#pragma once
// Small helpers of the installation library that its daemons and their neighbours build into
// themselves: naming a process for log lines, and shape checks for values read from property
// lists and messages. Property lists have no sets: a set of values is its own type here.

#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "common/value/Value.h"

namespace kestor {

// The classes a value is tested against; a boolean is a number, as the platform's number
// objects hold both.
enum class KXClass { String, Number, Data, Date, Array, Dictionary };

// The executable name of the process (the last component of its path, read into 4,096 bytes);
// "Unknown Process Name" when the path cannot be read or is not UTF-8.
std::string KXCopyProcessNameForPid(pid_t pid);

// The string itself, the description of any other value, none without a value.
std::optional<std::string> KXStringifyObject(const common::Value* object);

bool KXIsKindOfClass(const common::Value& value, KXClass kind);

// Every element of the array (every key of a dictionary) is of `kind`; true when empty. False
// for a value that is not a collection.
bool KXArrayContainsOnlyClass(const common::Value& collection, KXClass kind);

// The value's boolean when it is a number (non-zero is true), else `defaultValue`.
bool KXBooleanValue(const common::Value* value, bool defaultValue);

// An array whose elements are all of `kind` as it is; a value of `kind` as a one-element
// array; none for anything else (arrays with other elements included) and without a value.
std::optional<common::Array> KXArrayifyThing(const common::Value* object, KXClass kind);
// A set's elements as an array (in no set order) when all are of `kind`; none otherwise.
using KXValueSet = std::unordered_set<common::Value>;
std::optional<common::Array> KXArrayifyThing(const KXValueSet& set, KXClass kind);

}  // namespace kestor
