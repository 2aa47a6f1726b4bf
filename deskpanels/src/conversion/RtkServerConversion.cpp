// RtkServerResult: the points through the coordinate-conversion service.
#include <QtCore/QAtomicInt>
#include <QtCore/QEventLoop>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QJsonValue>
#include <QtCore/QTimer>
#include <QtCore/QtDebug>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#if QT_CONFIG(ssl)
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslSocket>
#endif

#include <algorithm>

#include "common/ProductSettings.h"
#include "conversion/ConversionTesting.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "conversion/SecureServiceAddress.h"
#include "conversion/ServiceAddress.h"

namespace rtk_conversion_detail {
namespace {

constexpr int kDefaultRequestTimeoutMs = 30000;
QAtomicInt g_requestTimeoutMs(kDefaultRequestTimeoutMs);

}  // namespace

void setRequestTimeoutForTesting(int milliseconds) {
  g_requestTimeoutMs.storeRelaxed(milliseconds < 0 ? kDefaultRequestTimeoutMs : milliseconds);
}

}  // namespace rtk_conversion_detail

namespace KT::Widgets {
namespace {

// Points per request: keeps request bodies bounded.
constexpr std::size_t kPointsPerRequest = 2000;

// The parameter object goes with the request only when some member holds a
// value (anything but null and the empty text).
bool hasParameterValue(const QJsonObject& parameters) {
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    const QJsonValue value = it.value();
    if (value.isNull() || value.isUndefined()) continue;
    if (value.isString() && value.toString().isEmpty()) continue;
    return true;
  }
  return false;
}

// The compact body. QJsonDocument writes the members of an object in
// ascending name order, which is the order the service documents:
// "coordinateParam", "id", "points"; and per point "coordFromType",
// "geodeticHeight", "latitude", "longitude". "coordinateParam" is the
// parameter object's compact JSON text as a JSON string, escaped by the JSON
// writer alone.
QByteArray requestBody(const QString& parameterText, bool withParameters, int id,
                       const std::vector<BLHCoordinate>& points, std::size_t first, std::size_t count) {
  QJsonArray array;
  for (std::size_t i = first; i < first + count; ++i) {
    const BLHCoordinate& p = points[i];
    QJsonObject point;
    point.insert(QStringLiteral("coordFromType"), 1);
    point.insert(QStringLiteral("geodeticHeight"), p.height);
    point.insert(QStringLiteral("latitude"), p.latitude);
    point.insert(QStringLiteral("longitude"), p.longitude);
    array.append(point);
  }
  QJsonObject body;
  if (withParameters) body.insert(QStringLiteral("coordinateParam"), parameterText);
  body.insert(QStringLiteral("id"), id);
  body.insert(QStringLiteral("points"), array);
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QNetworkRequest serviceRequest(const QUrl& url, const QByteArray& token) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
  request.setRawHeader(QByteArrayLiteral("token"), token);
  // A redirect could take the token to another address: none is followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
#if QT_CONFIG(ssl)
  QSslConfiguration tls = request.sslConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  request.setSslConfiguration(tls);
#endif
  return request;
}

struct PendingReply {
  QNetworkReply* reply = nullptr;
  std::size_t count = 0;  // points sent with it
};

// Appends the converted points of one reply body; false when the body is no
// JSON (logged) or gives another number of points than were sent.
bool appendReplyPoints(const QByteArray& body, std::size_t expected, std::vector<ENUCoordinate>& out,
                       bool& invalidJson) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QString::fromLocal8Bit(body).toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    qDebug() << "Invalid JSON data.";
    invalidJson = true;
    return false;
  }
  if (!doc.isObject()) return expected == 0;
  const QJsonArray array =
      doc.object().value(QStringLiteral("data")).toObject().value(QStringLiteral("points")).toArray();
  for (const QJsonValue& element : array) {
    const QJsonObject point = element.toObject();
    out.push_back({point.value(QStringLiteral("eastCoordinates")).toDouble(0.0),
                   point.value(QStringLiteral("northCoordinates")).toDouble(0.0),
                   point.value(QStringLiteral("altitudes")).toDouble(0.0)});
  }
  if (static_cast<std::size_t>(array.size()) != expected) {
    qDebug().noquote() << QStringLiteral("The conversion service answered %1 of %2 points.")
                              .arg(array.size())
                              .arg(expected);
    return false;
  }
  return true;
}

}  // namespace

bool RtkCoordinateConversionPrivate::RtkServerResult(const QString& targetName, const QJsonObject& parameters,
                                                     const std::vector<BLHCoordinate>& points,
                                                     std::vector<ENUCoordinate>& out) const {
  const std::size_t outBefore = out.size();
  const int timeoutMs = rtk_conversion_detail::g_requestTimeoutMs.loadRelaxed();
  const QByteArray token =
      QByteArray::fromStdString(ql::common::productSetting(ql::common::settings::kCoordinateServiceToken));
  const bool withParameters = hasParameterValue(parameters);
  const QString parameterText =
      withParameters ? QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact)) : QString();
  const int id = getId(targetName);

  // Everything of the call lives on the calling thread for the call.
  QNetworkAccessManager manager;
  QTimer timer;
  timer.setSingleShot(true);
  QEventLoop loop;
  std::vector<PendingReply> pending;
  // The address probe of each request runs a local event loop of its own, in
  // which earlier replies may already finish; the timer only starts once all
  // requests are out, so that the evaluation never runs before then.
  bool posting = true;
  bool evaluating = false;
  bool failed = false;

  const auto onFinished = [&](QNetworkReply* reply) {
    if (reply->error() == QNetworkReply::OperationCanceledError) {
      qCritical() << "request timeout , so we abored it.";
      return;
    }
    if (reply->error() != QNetworkReply::NoError) {
      qCritical().noquote() << "Request finished with error:" << reply->errorString()
                            << QString::fromLocal8Bit(reply->readAll());
    }
    if (posting || evaluating) return;
    const bool anyRunning = std::any_of(pending.begin(), pending.end(),
                                        [](const PendingReply& p) { return !p.reply->isFinished(); });
    timer.start(anyRunning ? timeoutMs : 0);
  };

  const auto onTimeout = [&]() {
    evaluating = true;
    bool invalidJson = false;
    for (const PendingReply& p : pending) {
      if (!p.reply->isFinished()) {
        p.reply->abort();  // its finished handler logs the time-out
        failed = true;
        continue;
      }
      if (invalidJson) continue;  // nothing after a body that is no JSON counts
      if (p.reply->error() != QNetworkReply::NoError) failed = true;
      if (!appendReplyPoints(p.reply->readAll(), p.count, out, invalidJson)) failed = true;
    }
    loop.quit();
  };

  for (std::size_t first = 0; first < points.size(); first += kPointsPerRequest) {
    const std::size_t count = std::min(kPointsPerRequest, points.size() - first);
    const QUrl url = getCurrentSuitableServer(SERVICE_COORDINATE_CONVERT, 2, 5000);
    if (url.isEmpty() || url.host().isEmpty()) {
      qCritical() << "No address of the coordinate conversion service; nothing was sent.";
      failed = true;
      break;
    }
    if (!isSecureServiceAddress(url)) {
      qCritical().noquote() << "The address of the coordinate conversion service is not secure (neither https nor a "
                               "loopback host); nothing was sent to"
                            << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
      failed = true;
      break;
    }
    QNetworkReply* reply = manager.post(serviceRequest(url, token),
                                        requestBody(parameterText, withParameters, id, points, first, count));
    pending.push_back({reply, count});
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&onFinished, reply]() { onFinished(reply); });
  }
  posting = false;

  if (!failed) {
    QObject::connect(&timer, &QTimer::timeout, &loop, onTimeout);
    const bool anyRunning = std::any_of(pending.begin(), pending.end(),
                                        [](const PendingReply& p) { return !p.reply->isFinished(); });
    // Without requests the call waits for the time-out, as with requests
    // that never finish.
    timer.start(anyRunning || pending.empty() ? timeoutMs : 0);
    loop.exec();
  }
  timer.stop();
  for (const PendingReply& p : pending) {
    QObject::disconnect(p.reply, nullptr, nullptr, nullptr);
    if (p.reply->isRunning()) p.reply->abort();
    delete p.reply;
  }
  pending.clear();

  if (failed || points.empty()) {
    out.resize(outBefore);
    return false;
  }
  return out.size() > outBefore;
}

}  // namespace KT::Widgets
