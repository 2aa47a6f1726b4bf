#pragma once
// Whether a service address may carry a secret (see common's rule).
#include "common/SecureServiceAddress.h"

using ql::common::isSecureServiceAddress;
