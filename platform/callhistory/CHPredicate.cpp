#include "platform/callhistory/CHPredicate.h"

#include <array>
#include <cctype>

#include "common/core/Error.h"

namespace platform::callhistory {

namespace {

constexpr std::array<std::string_view, 24> kRecordFields = {
    "unique_id",          "address",          "date",           "call_type",           "call_status",
    "caller_id_availability", "read",         "unread_count",   "duration",            "bytes_of_data_used",
    "mobile_country_code", "mobile_network_code", "device_phone_id", "iso_country_code", "location",
    "call_category",      "service_provider", "handle_type",    "remote_handles",      "time_to_establish",
    "local_participant_uuid", "outgoing_local_participant_uuid", "tty_type", "visible"};

common::Unexpected invalid(std::string what) {
    return common::fail(common::PlatformError::Invalid, "predicate: " + std::move(what));
}

class PredicateCompiler {
public:
    explicit PredicateCompiler(const CHPredicate& predicate) : text_(predicate.format), arguments_(predicate.arguments) {}

    common::Result<CompiledPredicate> run() {
        TRY(expression());
        skipBlanks();
        if (position_ != text_.size()) return invalid("unexpected text at " + std::to_string(position_));
        if (nextArgument_ != arguments_.size()) return invalid("more arguments than the format uses");
        return std::move(out_);
    }

private:
    void skipBlanks() {
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    }
    bool take(std::string_view token) {
        skipBlanks();
        if (text_.substr(position_, token.size()) != token) return false;
        const std::size_t end = position_ + token.size();
        // A keyword must not run on into an identifier.
        if (std::isalpha(static_cast<unsigned char>(token.back())) && end < text_.size() &&
            (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_'))
            return false;
        position_ = end;
        return true;
    }
    common::Result<const common::Value*> argument() {
        if (nextArgument_ >= arguments_.size()) return invalid("fewer arguments than the format uses");
        return &arguments_[nextArgument_++];
    }
    common::Result<void> expression() {
        TRY(term());
        for (;;) {
            if (take("AND")) out_.sql += " AND ";
            else if (take("OR")) out_.sql += " OR ";
            else return {};
            TRY(term());
        }
    }
    common::Result<void> term() {
        if (take("NOT")) {
            out_.sql += "NOT ";
            return term();
        }
        if (take("(")) {
            out_.sql += "(";
            TRY(expression());
            if (!take(")")) return invalid("a parenthesis is not closed");
            out_.sql += ")";
            return {};
        }
        return comparison();
    }
    common::Result<std::string> field() {
        skipBlanks();
        std::string name;
        if (take("%K")) {
            const common::Value* key = TRY(argument());
            if (!key->string()) return invalid("%K takes a field name");
            name = *key->string();
        } else {
            while (position_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[position_])) || text_[position_] == '_'))
                name.push_back(text_[position_++]);
        }
        if (!isRecordField(name)) return invalid("unknown field '" + name + "'");
        return name;
    }
    common::Result<void> comparison() {
        const std::string name = TRY(field());
        if (take("==") || take("=")) return scalar(name, " IS ");
        if (take("!=")) return scalar(name, " IS NOT ");
        if (take("IN")) {
            if (!take("%@")) return invalid("IN takes an argument");
            const common::Value* list = TRY(argument());
            if (!list->array()) return invalid("IN takes a list");
            // Two-valued, as every comparison here is: a missing field is in no list, so that
            // NOT (field IN list) holds for it rather than being NULL and matching nothing.
            out_.sql += "(" + name + " IS NOT NULL AND " + name + " IN (SELECT value FROM temp.predicate_values WHERE list = " +
                        std::to_string(out_.lists.size()) + " AND value IS NOT NULL))";
            out_.lists.push_back(*list->array());
            return {};
        }
        return invalid("a comparison needs ==, != or IN");
    }
    common::Result<void> scalar(const std::string& name, std::string_view op) {
        if (!take("%@")) return invalid("a comparison takes an argument");
        const common::Value* value = TRY(argument());
        if (!(value->isString() || value->isNumber() || value->isBool() || value->isNull()))
            return invalid("a comparison takes a text, a number or null");
        out_.sql += name + std::string(op) + "?";
        out_.values.push_back(value->isBool() ? common::Value(*value->asBool() ? 1 : 0) : *value);
        return {};
    }

    std::string_view text_;
    const common::Array& arguments_;
    std::size_t position_ = 0;
    std::size_t nextArgument_ = 0;
    CompiledPredicate out_;
};

}  // namespace

bool isRecordField(std::string_view name) {
    for (std::string_view field : kRecordFields)
        if (field == name) return true;
    return false;
}

common::Result<CompiledPredicate> compilePredicate(const CHPredicate& predicate) { return PredicateCompiler(predicate).run(); }

}  // namespace platform::callhistory
