#include "ql_cloudtint/Insv2Mp4.h"

namespace cloudtint {

Insv2Mp4& Insv2Mp4::operator=(const Insv2Mp4&) { return *this; }

Insv2Mp4& Insv2Mp4::operator=(Insv2Mp4&&) noexcept { return *this; }

}  // namespace cloudtint
