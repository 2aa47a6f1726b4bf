#pragma once
// Whether a service address may carry a secret: https (the peer's
// certificate is verified), or plain http to a loopback host (localhost,
// 127.0.0.0/8, ::1). Anything else, an empty or relative address included,
// may not.
#include <QtCore/QUrl>

bool isSecureServiceAddress(const QUrl& url);
