#pragma once
// The type-safe argument of a log call: each argument of a format is packed into one tagged
// Argument that points at (never copies) the caller's value, which lives until the call
// returns. The formatter (Format.cpp) reads the tag, so a "%d" given a string renders a marker
// instead of reading garbage.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace common {
class Value;
class Error;
class Uuid;
}  // namespace common

namespace common::log {

struct Argument {
    enum class Kind : std::uint8_t { Missing, Signed, Unsigned, Real, Text, Pointer, Object };
    struct TextView {
        const char* data;  // null for a null C string
        std::size_t size;
    };
    using Describe = void (*)(const void* object, std::string& out);
    struct ObjectRef {
        const void* object;  // null renders "(null)"
        Describe describe;
    };

    Kind kind = Kind::Missing;
    std::uint8_t bits = 64;  // width of an integer as the caller held it
    bool isStatic = false;   // text that is part of the program (a literal): public under "%s"
    union {
        std::int64_t signedValue = 0;
        std::uint64_t unsignedValue;
        double real;
        TextView text;
        const void* pointer;
        ObjectRef object;
    };
};

// Objects rendered through their description ("%@"); defined in Argument.cpp.
Argument objectArgument(const Value& value);  // a string value renders its bare text
Argument objectArgument(const Error& error);
Argument objectArgument(const Uuid& uuid);
Argument nullObjectArgument();

template <class T>
concept Describable = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};

// Values rendered through a description.
template <class T>
concept ObjectLike = Describable<T> || std::is_same_v<T, Value> || std::is_same_v<T, Error> || std::is_same_v<T, Uuid>;

// Raw and smart pointers to such values.
template <class T>
concept PointsToObject = (std::is_pointer_v<T> && ObjectLike<std::remove_cv_t<std::remove_pointer_t<T>>>) ||
                         requires(const T& t) {
                             typename T::element_type;
                             { t.get() } -> std::convertible_to<const typename T::element_type*>;
                             requires ObjectLike<std::remove_cv_t<typename T::element_type>>;
                         };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
Argument argumentFor(T&& value) {
    using D = std::remove_cvref_t<T>;
    Argument a;
    if constexpr (std::is_array_v<D> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>) {
        // A const char array is a literal of the program; a mutable one is a buffer.
        a.kind = Argument::Kind::Text;
        a.isStatic = std::is_const_v<std::remove_extent_t<std::remove_reference_t<T>>>;
        a.text = {value, ::strnlen(value, std::extent_v<D>)};
    } else if constexpr (std::is_same_v<D, bool>) {
        a.kind = Argument::Kind::Unsigned;
        a.bits = 8;
        a.unsignedValue = value ? 1 : 0;
    } else if constexpr (std::is_enum_v<D>) {
        return argumentFor(static_cast<std::underlying_type_t<D>>(value));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = Argument::Kind::Signed;
        a.bits = sizeof(D) * 8;
        a.signedValue = value;
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = Argument::Kind::Unsigned;
        a.bits = sizeof(D) * 8;
        a.unsignedValue = value;
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = Argument::Kind::Real;
        a.real = static_cast<double>(value);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        a.kind = Argument::Kind::Text;
        a.text = {value, value ? std::strlen(value) : 0};
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        a.kind = Argument::Kind::Pointer;
        a.pointer = nullptr;
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
        std::string_view view = value;
        a.kind = Argument::Kind::Text;
        a.text = {view.data(), view.size()};
    } else if constexpr (PointsToObject<D>) {
        // A pointer to an object logs the object, as "%@" of an object reference does.
        return value ? argumentFor(*value) : nullObjectArgument();
    } else if constexpr (std::is_pointer_v<D>) {
        a.kind = Argument::Kind::Pointer;
        a.pointer = value;
    } else if constexpr (IsOptional<D>::value) {
        return value ? argumentFor(*value) : nullObjectArgument();
    } else if constexpr (std::is_same_v<D, Value> || std::is_same_v<D, Error> || std::is_same_v<D, Uuid>) {
        return objectArgument(value);
    } else if constexpr (Describable<D>) {
        a.kind = Argument::Kind::Object;
        a.object = {&value, [](const void* object, std::string& out) {
                        out += static_cast<const D*>(object)->description();
                    }};
    } else {
        static_assert(sizeof(D) == 0, "this type cannot be logged: give it a description() method");
    }
    return a;
}

// Packs `args` on the stack and hands them to `emit` as a span.
template <class Emit, class... Args>
void withArguments(Emit&& emit, Args&&... args) {
    const Argument packed[] = {argumentFor(std::forward<Args>(args))..., Argument{}};
    emit(std::span<const Argument>(packed, sizeof...(Args)));
}

}  // namespace common::log
