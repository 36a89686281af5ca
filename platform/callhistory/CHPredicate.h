#pragma once
// Record predicates in the call database's query language, compiled to SQL whose values are
// all bound: fields by name (only the record's own fields), `%@` a value argument, `%K` a field
// named by an argument, `==`, `!=`, `IN` (a list argument), `AND`, `OR`, `NOT` and parentheses.
// Every comparison is true or false, never NULL: a missing field equals only null and is in no
// list, so NOT negates each of them exactly.
//
//   CHPredicate{"service_provider == %@ AND call_category == %@", {"com.tamsor.Vizzo", 1}}
//   CHPredicate{"NOT (%K IN %@)", {kCallRecordUniqueIdKey, common::Array{...}}}

#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::callhistory {

struct CHPredicate {
    std::string format;
    common::Array arguments;
};

// The WHERE clause: `sql` with one `?` per scalar in `values`; each list argument is read from
// `lists[i]` through "(SELECT value FROM temp.predicate_values WHERE list = <i> ...)".
struct CompiledPredicate {
    std::string sql;
    common::Array values;
    std::vector<common::Array> lists;
};

// Fails on anything outside the grammar, an unknown field, or arguments that do not fit.
common::Result<CompiledPredicate> compilePredicate(const CHPredicate& predicate);

// The record's fields as predicates and the store name them.
bool isRecordField(std::string_view name);

}  // namespace platform::callhistory
