#pragma once
// App-bundle trees for fixtures, described by a property list (wrist-mkapp reads the same form):
//
//   {"Name": "Test.app", "Identifier": "com.example.test", "Executable": "Test",
//    "ExecutableSource": <host path to copy; default: a host ELF image>,
//    "Info": {extra Info.plist keys}, "PlugIns": [specs], "Frameworks": [specs], "Vorod": [specs],
//    "WristelStub": <host path copied to "_WristelStub/WK">,
//    "Resources": {relative path: text}, "Localizations": ["en", ...] (each an ".lproj" with
//    InfoPlist.strings), "Symlinks": {relative path: target}, "Modes": {relative path: mode}}
//
// Nested specs go under "PlugIns/", "Frameworks/" and "Vorod/" of their parent. "Executable"
// empty leaves the bundle without one.

#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace codefixtures {

// Makes the bundle in the host folder `parent`; returns its host path.
common::Result<std::string> makeAppBundle(const std::string& parent, const common::Dictionary& spec);

}  // namespace codefixtures
