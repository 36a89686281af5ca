#pragma once
// The log store: a schema of an NDTSQFile that keeps log messages with lookup tables of
// subsystems, categories, file names and function names, trimmed now and then to about the
// latest `trimAmount` rows. A message is kept as the log renders it: private values are stored
// as "<private>", never in the clear. Inert until a file attaches it; then its statements run
// on the file's queue, and the trim on a global queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core/EvictingCache.h"
#include "common/log/Argument.h"
#include "daemons/contactferryd/toolkit/SQFile.h"

namespace contactferryd::toolkit {

class NDTSQLogging final : public NDTSQSchema, public std::enable_shared_from_this<NDTSQLogging> {
public:
    NDTSQLogging(std::optional<std::string> subsystem, std::optional<std::string> category);

    common::Result<void> createTables() override;
    std::string instanceName() const override { return "NDTSQLogging"; }

    // One message; `file` is a source path (its base name is kept), `machTime` the caller's.
    common::Result<void> log(std::int32_t level, std::string_view file, std::int32_t line, std::string_view function, double machTime,
                             std::string_view format, std::span<const common::log::Argument> arguments);
    template <class... Args>
    common::Result<void> log(std::int32_t level, std::string_view file, std::int32_t line, std::string_view function, double machTime,
                             std::string_view format, Args&&... args) {
        common::Result<void> result;
        common::log::withArguments([&](std::span<const common::log::Argument> packed) {
            result = log(level, file, line, function, machTime, format, packed);
        }, std::forward<Args>(args)...);
        return result;
    }

    std::uint32_t level() const { return level_; }
    void setLevel(std::uint32_t level) { level_ = level; }
    void setTrimProbabilityDenominator(std::uint32_t every) { trimEvery_ = every; }
    void setTrimAmount(std::uint64_t keep) { trimAmount_ = keep; }

private:
    // The row id of `name` in `table`'s column of the same singular name, made when missing.
    common::Result<std::uint64_t> rowOf(const std::string& table, const std::string& column, const std::string& name);
    void trimSoon();

    const std::optional<std::string> subsystem_;
    const std::optional<std::string> category_;
    std::uint64_t subsystemIndex_ = ~std::uint64_t{0};
    std::uint64_t categoryIndex_ = ~std::uint64_t{0};
    // By source path: the base name's row; by function name: its row.
    common::EvictingCache<std::string, std::uint64_t> files_{100};
    common::EvictingCache<std::string, std::uint64_t> functions_{100};
    std::int32_t rowCount_ = 1;
    std::uint32_t level_ = 4;
    std::uint32_t trimEvery_ = 500;
    std::uint64_t trimAmount_ = 1000;
};

}  // namespace contactferryd::toolkit
