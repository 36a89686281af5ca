// The bundle's executable: its principal class registers, with the owner protocol, as it loads.
#include "plugins/account/ContactsOwner/ABContactsDataclassOwner.h"

namespace {
[[maybe_unused]] const platform::runtime::Class& kPrincipalClass = contactsowner::ABContactsDataclassOwner::principalClass();
}  // namespace
