#pragma once
// Emits the C++ of one schema message: the class declaration for the header, and the reader
// function and the nine common operations for the source file.

#include <string>
#include <vector>

#include "platform/pb/generator/FieldModel.h"

namespace platform::pb::generator {

struct EmitOptions {
    // Writers stop the process on an absent required text, bytes or message field instead of
    // writing an empty one.
    bool assertRequired = false;
};

class MessageEmitter {
public:
    MessageEmitter(std::string className, std::vector<FieldModel> fields, EmitOptions options);

    std::string readerDeclaration() const;
    std::string classDeclaration() const;
    std::string definitions() const;

private:
    std::string accessorDeclarations(const FieldModel& field) const;
    std::string accessorDefinitions(const FieldModel& field) const;
    std::string readerFunction() const;
    std::string readCase(const FieldModel& field) const;
    std::string writeTo() const;
    std::string dictionaryRepresentation() const;
    std::string copyOperations() const;
    std::string isEqual() const;
    std::string hash() const;
    std::string mergeFrom() const;

    std::string className_;
    std::vector<FieldModel> fields_;
    EmitOptions options_;
    int hasBitCount_ = 0;
};

}  // namespace platform::pb::generator
