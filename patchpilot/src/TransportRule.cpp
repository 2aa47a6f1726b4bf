/*
 * Passes the updater's address check on to the program's shared rule.
 */
#include "patchpilot/TransportRule.h"

#include "common/SecureServiceAddress.h"

namespace patchpilot {

bool isPermittedServiceAddress(const QUrl& url) { return ql::common::isSecureServiceAddress(url); }

}  // namespace patchpilot
