#pragma once
// Which addresses the self-updater talks to. What it fetches is installed
// and run with raised rights, so every request goes to https (the peer's
// certificate chain and host name verified) or to plain http on a loopback
// host (localhost, 127.0.0.0/8, ::1). Anything else, an empty or relative
// address included, gets no request.
#include <QUrl>

namespace patchpilot {

bool isPermittedServiceAddress(const QUrl& url);

}  // namespace patchpilot
