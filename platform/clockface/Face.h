#pragma once
// A clock face: its style, configuration and resource directory, with what the style table
// says of it (class name, complication slots and their allowed types, single instance).
// A plain, copyable value; archived (secure coding) as "YTKFace".
//
// JSON form, as stores keep it in "face.json":
//   {"style": n, "options": {...}, "complications": {...}, "resourceDirectoryExists": bool,
//    "creationDate": seconds since 2001 (optional), "editedState": n, "origin": n}
// A face is made from it only for a style of the table; a style that "RequiresMigration"
// only when migrating.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/Archivable.h"
#include "common/core/Result.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/FaceConfiguration.h"

namespace platform::clockface {

enum class Migration { No, Yes };

class Face final : public common::archive::Archivable {
public:
    static constexpr std::string_view kArchiveClassName = "YTKFace";

    Face() = default;

    static common::Result<Face> fromJSONObject(const common::Value& json, const FaceDevice& device, Migration migration);
    // The style table's default face of `style`; none for a style it does not know.
    static std::optional<Face> defaultFaceOfStyle(std::int32_t style, const FaceDevice& device);
    common::Value jsonObjectRepresentation() const;

    std::int32_t faceStyle() const { return style_; }
    const FaceDevice& device() const { return device_; }
    // The framework class that stands for the style ("YTKFace" when the table names none).
    std::string className() const;
    bool isSingular() const;

    const FaceConfiguration& configuration() const { return configuration_; }
    // Takes a configuration whose options and complications the style allows; false (and no
    // change) otherwise.
    bool applyConfiguration(const FaceConfiguration& configuration);
    // Makes the style's unique option differ from the existing faces' where it can; true when it
    // changed something.
    bool applyUniqueConfigurationWithExistingFaces(const std::vector<Face>& existing);
    // The option of an edit mode, for one slot or for the face ("" slot).
    void selectOption(std::string_view editMode, common::Value value);

    std::vector<std::string> complicationSlots() const;
    void enumerateComplicationSlots(const std::function<void(const std::string&)>& block) const;
    std::vector<std::int64_t> allowedComplicationTypes(std::string_view slot) const;
    const Complication* complicationForSlot(std::string_view slot) const { return configuration_.complicationForSlot(slot); }
    void setComplication(Complication complication, std::string slot) { configuration_.setComplication(std::move(complication), std::move(slot)); }

    // A device path, or none.
    const std::optional<std::string>& resourceDirectory() const { return resourceDirectory_; }
    void setResourceDirectory(std::optional<std::string> directory);

    std::optional<common::Date> creationDate() const { return creationDate_; }
    void setCreationDate(common::Date date) { creationDate_ = date; }
    std::int64_t editedState() const { return editedState_; }
    void setEditedState(std::int64_t state) { editedState_ = state; }
    std::int64_t origin() const { return origin_; }
    void setOrigin(std::int64_t origin) { origin_ = origin; }

    std::string description() const;
    friend bool operator==(const Face& a, const Face& b);

    // Archivable
    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

private:
    std::int32_t style_ = 0;
    FaceDevice device_;
    FaceConfiguration configuration_;
    std::optional<std::string> resourceDirectory_;
    std::optional<common::Date> creationDate_;
    std::int64_t editedState_ = 0;
    std::int64_t origin_ = 0;
};

// The classes a face's archive may hold, for secure decoding.
const common::archive::ClassSet& faceArchiveClasses();
const common::archive::ClassSet& configurationArchiveClasses();

// Keyed archives of a face, the forms clients and old preferences hold. Unarchiving builds the
// face for the current device; with Migration::Yes it accepts styles kept for migration.
common::Result<common::Value> archiveFace(const Face& face);
common::Result<Face> unarchiveFace(const common::Value& archive, Migration migration = Migration::No);
common::Result<common::Value> archiveConfiguration(const FaceConfiguration& configuration);
common::Result<FaceConfiguration> unarchiveConfiguration(const common::Value& archive);

}  // namespace platform::clockface
