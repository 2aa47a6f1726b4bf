#pragma once
// Whether a service address may carry a secret or what is fetched from it:
// https (the peer's certificate is verified), or plain http to a loopback
// host (localhost, 127.0.0.0/8, ::1). Anything else, an empty or relative
// address included, may not. Header-only, for the programs that link Qt's
// network module.
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

namespace ql::common {

inline bool isSecureServiceAddress(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost")) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

}  // namespace ql::common
