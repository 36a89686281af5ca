#pragma once
// Utilities of the installation library beside the shape checks of KXHelpers.h: the mobile
// user's ids, the string hash and the system build string, path strings, and the property-list
// file reader and writer its Parts share.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/plist/PropertyList.h"
#include "common/value/Value.h"

namespace kestor {

// The ids of the device's user "mobile", looked up once per process (0 and 0, logged once,
// when there is no such user).
void KXGetCurrentMobileUserInfo(uid_t* uid, gid_t* gid);

// MD5 of the string's UTF-8 bytes as 32 lower-case hexadecimal digits.
std::string _HashStringForString(std::string_view text);
// "<build version>/<release type>" of the system version dictionary, once per process.
const std::string& KXSystemBuildString();
// The running system's build version (the system version dictionary), none when unknown.
std::optional<std::string> KXSystemBuildVersion();

// Any path component is "..".
bool containsDotDotPathComponents(std::string_view path);

// A property-list file of any format whose top level is a dictionary. A read failure is the
// read's error; anything else (not a dictionary, not a property list) is the object library's
// error 2048 without details.
common::Result<common::Dictionary> KX_dictionaryWithContentsOfURL(const std::string& path);
// The same for bytes already read.
common::Result<common::Dictionary> KX_dictionaryWithData(const common::Bytes& bytes);
// Serialises in `format` and writes atomically (mode 0644, protection class none).
common::Result<void> KX_writeToURL(const common::Dictionary& dictionary, const std::string& path,
                                   common::plist::Format format = common::plist::Format::Binary);

}  // namespace kestor
