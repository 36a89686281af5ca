#include "daemons/CallLogFerry/Preferences.h"

namespace calllogferry {

common::prefs::Preferences& helperPreferences() {
    static common::prefs::Preferences* prefs = new common::prefs::Preferences(*common::prefs::Preferences::forDomain(kPreferenceDomain));
    return *prefs;
}

common::Value transactionsValue(const platform::callhistory::CHTransactions& transactions) {
    common::Array list;
    for (const auto& transaction : transactions)
        if (auto archived = transaction.archivedDataWithError()) list.push_back(common::Value(std::move(*archived)));
    return common::Value(std::move(list));
}

platform::callhistory::CHTransactions transactionsFromValue(const common::Array& list) {
    platform::callhistory::CHTransactions out;
    for (const common::Value& element : list)
        if (const common::Bytes* data = element.data())
            if (auto transaction = platform::callhistory::CHTransaction::fromArchivedData(*data)) out.push_back(std::move(*transaction));
    return out;
}

}  // namespace calllogferry
