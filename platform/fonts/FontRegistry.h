#pragma once
// The device's font registry: fonts installed for good live in kFontsDirectory, each under a
// name made from the SHA-256 of its bytes (so one font is one file however often it is
// installed), and the registry file beside them lists the registered ones. Every process of
// the device root shares the registry under one lock. Paths outside kFontsDirectory, or
// below a folder of it, are refused: the directory holds the fonts and nothing else.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "common/core/Result.h"

namespace platform::fonts {

inline constexpr const char* kFontsDirectory = "/private/var/mobile/Library/Fonts";

// Result codes of registration, one per font path.
inline constexpr int kFontRegistered = 0;
inline constexpr int kFontFileNotFound = 101;
inline constexpr int kFontOutsideFontsDirectory = 102;
inline constexpr int kFontUnrecognizedFormat = 103;
inline constexpr int kFontAlreadyRegistered = 105;
inline constexpr int kFontNotRegistered = 201;
inline constexpr const char* kFontRegistryErrorDomain = "FontRegistryErrorDomain";

struct RegistrationResult {
    std::string path;
    int result = kFontRegistered;
    std::optional<common::Error> error;  // for every result but kFontRegistered
};

// The persistent location (a device path in kFontsDirectory) for the font in the host file
// `fontFile`; none when it is no font.
std::optional<std::string> persistentPathForFontFile(const std::filesystem::path& fontFile);
// Whether `devicePath` names a file directly in kFontsDirectory.
bool isPersistentFontPath(const std::string& devicePath);

// Registers the fonts at the given device paths, each result in order. A registered font
// is a readable font file at its persistent location.
std::vector<RegistrationResult> registerPersistentPaths(const std::vector<std::string>& devicePaths);
// Takes the fonts off the registry (their files stay).
std::vector<RegistrationResult> unregisterPersistentPaths(const std::vector<std::string>& devicePaths);
// The registered fonts' paths, sorted.
std::vector<std::string> registeredFontPaths();
// Brings the registry in line with the files, as the first start of a new build or a restore
// needs: a registered font whose file is gone or no longer reads as a font leaves it. Answers
// how many left.
std::size_t initializeFonts();

}  // namespace platform::fonts
