#pragma once
// The interface of objects that keyed archives hold. A class encodes its state by key into an
// Encoder and fills a fresh instance from a Decoder; it registers its name, superclasses and a
// factory with the ClassRegistry so that decoders can make it by name.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/core/Result.h"

namespace common::archive {

class Encoder;
class Decoder;

// Class names, compared as the archive spells them.
using ClassSet = std::set<std::string, std::less<>>;

// Whether a built-in container or text records itself under its mutable class name; peers'
// allowed-class sets distinguish the two.
enum class Mutability : std::uint8_t { Immutable, Mutable };

class Archivable {
public:
    virtual ~Archivable() = default;

    // The name recorded in the archive's class description; a registered class name.
    virtual std::string_view archiveClassName() const = 0;
    virtual void encode(Encoder& encoder) const = 0;
    // Fills an instance that the class's factory has just made. A failure fails the whole read.
    virtual Result<void> decode(Decoder& decoder) = 0;

    // Built-in text, number and data objects are stored as plain values in the object table
    // rather than as dictionaries: they answer that value. Every other class answers null.
    virtual const Value* inlineValue() const { return nullptr; }
};

using ObjectPtr = std::shared_ptr<Archivable>;

}  // namespace common::archive
