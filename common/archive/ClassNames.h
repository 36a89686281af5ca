#pragma once
// The class names of the built-in value classes, as the archive format spells them: peers
// decode archives by these names, so they are part of the format.

#include <string_view>

#include "common/archive/Archivable.h"

namespace common::archive {

inline constexpr std::string_view kRootClassName = "NSObject";
inline constexpr std::string_view kStringClassName = "NSString";
inline constexpr std::string_view kMutableStringClassName = "NSMutableString";
inline constexpr std::string_view kNumberClassName = "NSNumber";
inline constexpr std::string_view kNumberSuperclassName = "NSValue";
inline constexpr std::string_view kDataClassName = "NSData";
inline constexpr std::string_view kMutableDataClassName = "NSMutableData";
inline constexpr std::string_view kDateClassName = "NSDate";
inline constexpr std::string_view kArrayClassName = "NSArray";
inline constexpr std::string_view kMutableArrayClassName = "NSMutableArray";
inline constexpr std::string_view kDictionaryClassName = "NSDictionary";
inline constexpr std::string_view kMutableDictionaryClassName = "NSMutableDictionary";
inline constexpr std::string_view kUuidClassName = "NSUUID";
inline constexpr std::string_view kNullClassName = "NSNull";
inline constexpr std::string_view kErrorClassName = "NSError";
inline constexpr std::string_view kSetClassName = "NSSet";
inline constexpr std::string_view kMutableSetClassName = "NSMutableSet";
inline constexpr std::string_view kOrderedSetClassName = "NSOrderedSet";
inline constexpr std::string_view kMutableOrderedSetClassName = "NSMutableOrderedSet";
inline constexpr std::string_view kURLClassName = "NSURL";

// The classes a plain common::Value tree archives as: text, number, data, date, array,
// dictionary, UUID and null.
const ClassSet& valueClasses();

}  // namespace common::archive
