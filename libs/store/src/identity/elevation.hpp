#pragma once
// A second person's approval at the till: a supervisor keys their own identifier and secret to
// let the person signed in at the till go ahead with one action that needs a permission the
// latter lacks. The approval is the audit event it writes, and nothing else is kept.

#include "core/permissions.hpp"

namespace tarvenel::store::identity {

// The six permissions an approval must give a reason for.
bool approval_needs_reason(Permission p);
// Settings, users and back-office permissions are never granted at a till.
bool grantable_at_till(Permission p);

}  // namespace tarvenel::store::identity
