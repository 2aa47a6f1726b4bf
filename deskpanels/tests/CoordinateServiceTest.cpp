// The loopback coordinate service that the web-service tests talk to: its
// conversions checked against PROJ's cs2cs, and every way it answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <array>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestApplication.h"
#include "ql_test/CoordinateService.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"
#include "ql_test/WaitUntil.h"

namespace coordinate_service_test {

// Starts a loopback ql_test::CoordinateService per scenario, sends it real HTTP requests and
// checks status, JSON body and request log. Request bodies come from wgs84Utm and convertBody, and
// send posts them and blocks until the reply is finished. Expected coordinates are computed at run
// time by the cs2cs program and compared by expectPointsEqual. The silent-mode test uses a plain
// socket instead of send, because send has no timeout and would wait forever.
struct Reply {
  int status = 0;
  QByteArray body;
  // A body that is not a JSON object gives an empty object here, so later lookups yield empty
  // arrays and the size checks fail without a crash.
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Longitude and latitude in degrees, longitude first: the tests fill it by position and cs2cs
// reads the columns in this order.
struct Point {
  double lon, lat, h;
};

// Points on both sides of the 117 degree meridian, one with a negative height. The mode table
// further down counts on there being three.
const std::vector<Point> kPoints{{117.1, 39.9, 12.5}, {116.8, 40.2, -3.0}, {119.4, 38.1, 1500.0}};

// One blocking request. A null token leaves the header out, while "" is empty but not null and so
// sets the header with an empty value; the cases rely on that difference.
Reply send(const QByteArray& method, const std::string& url, const QByteArray& body = {},
           const QByteArray& token = {}) {
  // Qt's event loop needs an application object, so this comes before the manager and the loop.
  ensureTestApplication();
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (!token.isNull()) request.setRawHeader("token", token);
  // The custom-request call takes any verb, so POST, GET and HEAD share this path. The manager is
  // the reply's parent and deletes it on return, so the body has to be copied out first.
  QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
  QEventLoop loop;
  // Connected before exec, since the reply only makes progress while the loop runs and its finish
  // must end that loop.
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  Reply r;
  // A refusal such as 400 still finishes with its status and body. With no HTTP response at all
  // the attribute is invalid and toInt gives 0, so 0 means that nothing answered.
  r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  r.body = reply->readAll();
  return r;
}

// The hemisphere changes both the type and the key that holds the meridian, and the two have to
// agree. UTM zone 50 has its central meridian at 6 * 50 - 183 = 117, which is why 117.0 is paired
// with EPSG:32650 and EPSG:32750.
QJsonObject wgs84Utm(double centralMeridian, bool southern = false) {
  return QJsonObject{
      {"targetEllipse", QJsonObject{{"name", "WGS84"}, {"equatorRadius", 6378137.0}, {"reciprocalFlattening", 298.257223563}}},
      {"projectionType", southern ? "UTM_SOUTHERN" : "UTM"},
      {southern ? "utmSouthernProjection" : "utmProjection", QJsonObject{{"centralMeridian", centralMeridian}}},
      {"isSevenParamsEnable", false},
      {"isFourParamsEnable", false}};
}

// The parameter may be an object or a string. Only an undefined value leaves a key out: when id is
// omitted it is a null value, not an undefined one, so the body carries "id":null.
QByteArray convertBody(const std::vector<Point>& points, const QJsonValue& param, const QJsonValue& id = {}) {
  QJsonArray list;
  for (const Point& p : points)
    list.append(QJsonObject{{"longitude", p.lon}, {"latitude", p.lat}, {"geodeticHeight", p.h}});
  QJsonObject body{{"points", list}, {"coordFromType", 0}};
  if (!param.isUndefined()) body.insert("coordinateParam", param);
  if (!id.isUndefined()) body.insert("id", id);
  // QJsonObject keeps its keys sorted, so equal arguments give equal bytes. The log check compares
  // a logged body with a second call to this function.
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// east, north, height per point from cs2cs.
std::vector<std::array<double, 3>> cs2cs(const std::vector<Point>& points, const std::vector<std::string>& crs) {
  std::ostringstream input;
  // Seventeen significant digits bring a double through text unchanged.
  input.precision(17);
  for (const Point& p : points) input << p.lon << ' ' << p.lat << ' ' << p.h << '\n';
  // The shell takes the first argument after the script as $0, here the point text, and the rest
  // as "$@", here the coordinate systems, so neither needs quoting. Ten decimals keep the rounding
  // of the printed result far below the 1e-6 tolerance.
  std::vector<std::string> argv{"/bin/sh", "-c", "printf '%s' \"$0\" | cs2cs -f %.10f \"$@\"", input.str()};
  argv.insert(argv.end(), crs.begin(), crs.end());
  const ql_test::CommandResult r = ql_test::runCommand(argv);
  // ASSERT needs a void function, so this only records the failure; a short result is then caught
  // by the caller's size check.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::array<double, 3>> out;
  std::istringstream lines(r.out);
  // Reads three numbers at a time and stops at the first text that is not a number, so a point
  // cs2cs could not convert shortens the result.
  for (std::array<double, 3> v{}; lines >> v[0] >> v[1] >> v[2];) out.push_back(v);
  return out;
}

void expectPointsEqual(const QJsonObject& reply, const std::vector<std::array<double, 3>>& expected,
                       const char* what) {
  const QJsonArray points = reply.value("data").toObject().value("points").toArray();
  // The size has to match before expected is indexed below. On a mismatch this leaves only the
  // helper, and the calling test goes on.
  ASSERT_EQ(points.size(), static_cast<int>(expected.size())) << what;
  for (int i = 0; i < points.size(); ++i) {
    const QJsonObject p = points[i].toObject();
    // A missing member reads as 0.0, so it shows as a large difference instead of being skipped.
    // The tolerance is a millionth of a metre.
    EXPECT_NEAR(p.value("eastCoordinates").toDouble(), expected[i][0], 1e-6) << what << ' ' << i;
    EXPECT_NEAR(p.value("northCoordinates").toDouble(), expected[i][1], 1e-6) << what << ' ' << i;
    EXPECT_NEAR(p.value("altitudes").toDouble(), expected[i][2], 1e-6) << what << ' ' << i;
  }
}

// Both paths are appended to baseUrl(). The models path is also compared with the logged path, so
// it carries no query.
const std::string kConvert = "/api/third/coordinate/convert";
const std::string kModels = "/ql-vora-platform/ql-vora-management-platform/coordinateModel/queryCoordinateModelList";

TEST(CoordinateService, ConvertsLikeProj) {
  // With a token set, the requests below have to send the same one.
  ql_test::CoordinateService service({"--token", "secret"});
  ASSERT_GT(service.port(), 0);
  const std::string url = service.baseUrl() + kConvert;
  // UTM 50N against the EPSG definition.
  const Reply utm = send("POST", url, convertBody(kPoints, wgs84Utm(117.0)), "secret");
  // Checked first so that a refusal prints the service's own message. The later conversions skip
  // this: a reply without points fails their size check, 0 against 1 or 3.
  ASSERT_EQ(utm.status, 200) << utm.body.toStdString();
  expectPointsEqual(utm.json(), cs2cs(kPoints, {"+proj=longlat", "+datum=WGS84", "+no_defs", "+to", "EPSG:32650"}),
                    "UTM 50N");

  // The other projections, sent as escaped JSON text the way the client does.
  const std::vector<Point> south{{117.2, -31.9, 40.0}};
  // Passing a QString makes coordinateParam a JSON string with its inner quotes escaped. The
  // Gauss-Kruger and transverse Mercator requests pass an object, so both forms are covered.
  const Reply utmSouth = send(
      "POST", url,
      convertBody(south, QString::fromUtf8(QJsonDocument(wgs84Utm(117.0, true)).toJson(QJsonDocument::Compact))),
      "secret");
  expectPointsEqual(utmSouth.json(),
                    cs2cs(south, {"+proj=longlat", "+datum=WGS84", "+no_defs", "+to", "EPSG:32750"}), "UTM 50S");

  // This flattening is that of GRS80, so cs2cs is given +ellps=GRS80 on both sides and only the
  // projection changes the coordinates.
  const QJsonObject grs80{{"name", "CGCS2000"}, {"equatorRadius", 6378137.0}, {"reciprocalFlattening", 298.257222101}};
  // The additive constants correspond to +x_0 and +y_0, and projectionScale to +k.
  QJsonObject gauss{{"targetEllipse", grs80}, {"projectionType", "GAUSS"}, {"gaussProjection", QJsonObject{{"centralMeridian", 117.0}, {"centralLatitude", 0.0}, {"eastAdditiveConstant", 500000.0}, {"northAdditiveConstant", 0.0}, {"projectionScale", 1.0}}}};
  expectPointsEqual(send("POST", url, convertBody(kPoints, gauss), "secret").json(),
                    cs2cs(kPoints, {"+proj=longlat", "+ellps=GRS80", "+no_defs", "+to", "+proj=tmerc", "+lat_0=0",
                                    "+lon_0=117", "+k=1", "+x_0=500000", "+y_0=0", "+ellps=GRS80"}),
                    "Gauss-Kruger 117E");

  // The same projection formula under other key names. Origin latitude 39, scale 0.9999 and
  // unequal false offsets make an ignored or swapped value visible.
  QJsonObject tm{{"targetEllipse", grs80}, {"projectionType", "PROJECTION_TYPE_TRANSVERSE_MERCATOR"}, {"uiTransverseMercatorProjection", QJsonObject{{"centralMeridian", 118.5}, {"centralLatitude", 39.0}, {"falseEasting", 300000.0}, {"falseNorthing", 20000.0}, {"scaleFactor", 0.9999}}}};
  expectPointsEqual(send("POST", url, convertBody(kPoints, tm), "secret").json(),
                    cs2cs(kPoints, {"+proj=longlat", "+ellps=GRS80", "+no_defs", "+to", "+proj=tmerc", "+lat_0=39",
                                    "+lon_0=118.5", "+k=0.9999", "+x_0=300000", "+y_0=20000", "+ellps=GRS80"}),
                    "transverse Mercator");
}

TEST(CoordinateService, RefusesWhatItCannotConvert) {
  // Only the type changes and the valid utmProjection stays, so the refusal has to come from the
  // type alone.
  QJsonObject bonne = wgs84Utm(117.0);
  bonne.insert("projectionType", "BONNE");
  QJsonObject corrected = wgs84Utm(117.0);
  corrected.insert("isFourParamsEnable", true);
  struct Case {
    const char* what;
    QByteArray body;
    QByteArray token;
    int status;
  };
  ql_test::CoordinateService service({"--token", "secret"});
  ASSERT_GT(service.port(), 0);
  // A bad or absent token gives 401, a request that cannot be converted gives 400. In the last
  // case Undefined drops coordinateParam, leaving id 1 to a service started without --db.
  const Case cases[] = {
      {"wrong token", convertBody(kPoints, wgs84Utm(117.0)), "other", 401},
      {"no token", convertBody(kPoints, wgs84Utm(117.0)), QByteArray(), 401},
      {"other projection", convertBody(kPoints, bonne), "secret", 400},
      {"correction enabled", convertBody(kPoints, corrected), "secret", 400},
      {"id without a database", convertBody(kPoints, QJsonValue::Undefined, 1), "secret", 400},
  };
  // One service takes all the cases in turn, so a refusal must not stop it from answering the next
  // request.
  for (const Case& c : cases) EXPECT_EQ(send("POST", service.baseUrl() + kConvert, c.body, c.token).status, c.status) << c.what;
}

TEST(CoordinateService, TakesTheParameterObjectOfADatabaseRow) {
  ql_test::PythonOracle oracle;
  const std::string db = oracle.path("QLXCoordinate.db").string();
  const std::string param = QJsonDocument(wgs84Utm(117.0)).toJson(QJsonDocument::Compact).toStdString();
  // Path and parameter text go in as arguments, and the row is filled through placeholders, so the
  // quotes in the JSON need no escaping.
  const ql_test::CommandResult made = ql_test::runPythonCode(
      "import sqlite3,sys\n"
      "c=sqlite3.connect(sys.argv[1])\n"
      "c.execute('CREATE TABLE coordinate_system(id INTEGER PRIMARY KEY, coordinate_name TEXT, district TEXT, "
      "coordinate_param TEXT)')\n"
      "c.execute('INSERT INTO coordinate_system VALUES (7, ?, ?, ?)', ('WGS 84 / UTM zone 50N', 'Asia', sys.argv[2]))\n"
      "c.commit()\n",
      {db, param});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Started without --token, so the empty token sent below is accepted.
  ql_test::CoordinateService service({"--db", db});
  ASSERT_GT(service.port(), 0);
  const std::string url = service.baseUrl() + kConvert;
  expectPointsEqual(send("POST", url, convertBody(kPoints, QJsonValue::Undefined, 7), "").json(),
                    cs2cs(kPoints, {"+proj=longlat", "+datum=WGS84", "+no_defs", "+to", "EPSG:32650"}), "row 7");
  // Only row 7 exists, so an unknown id is refused with 400.
  EXPECT_EQ(send("POST", url, convertBody(kPoints, QJsonValue::Undefined, 8), "").status, 400);
}

TEST(CoordinateService, EveryModeAnswersAsDescribed) {
  ql_test::PythonOracle oracle;
  const std::string models = oracle.path("models.json").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // service is given its path.
  std::ofstream(models) << R"({"data":{"data":[{"district":"Asia","name":"m1"}]}})";
  struct Case {
    const char* mode;
    int status;
    int points;      // points in the reply; -1: no "points" member; -2: not JSON
    bool altitudes;  // every point has its altitude
    bool modelList;  // the model GET answers the file
  };
  // "500" and "badjson" spoil the model list as well, while "nopoints", "noalt" and "short" change
  // only the conversion reply.
  const Case cases[] = {
      {"ok", 200, 3, true, true},
      {"500", 500, -1, false, false},
      {"badjson", 200, -2, false, false},
      {"nopoints", 200, -1, false, true},
      {"noalt", 200, 3, false, true},
      {"short", 200, 2, true, true},
  };
  for (const Case& c : cases) {
    // A new service per mode starts with an empty log, which the count of two lines below depends
    // on.
    ql_test::CoordinateService service({"--mode", c.mode, "--models", models});
    ASSERT_GT(service.port(), 0) << c.mode;
    const Reply r = send("POST", service.baseUrl() + kConvert, convertBody(kPoints, wgs84Utm(117.0)), "");
    EXPECT_EQ(r.status, c.status) << c.mode;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    if (c.points == -2) {
      EXPECT_NE(error.error, QJsonParseError::NoError) << c.mode;
    } else if (c.points == -1) {
      // Also holds for a body that is not JSON, since the lookups then end in an empty object.
      EXPECT_FALSE(doc.object().value("data").toObject().contains("points")) << c.mode;
    } else {
      const QJsonArray points = doc.object().value("data").toObject().value("points").toArray();
      EXPECT_EQ(points.size(), c.points) << c.mode;
      // Checked per point: with "noalt" not one of the three may carry an altitude.
      for (const QJsonValue& p : points) EXPECT_EQ(p.toObject().contains("altitudes"), c.altitudes) << c.mode;
    }
    const Reply list = send("GET", service.baseUrl() + kModels + "?pageNo=1&pageSize=1000");
    // Compared byte for byte with the file, so a service that reformatted the JSON would fail.
    EXPECT_EQ(list.body == R"({"data":{"data":[{"district":"Asia","name":"m1"}]}})", c.modelList) << c.mode;
    // One log line per request, with its method, path, query and headers.
    const auto lines = service.logLines();
    ASSERT_EQ(lines.size(), 2u) << c.mode;
    const QJsonObject get = QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
    EXPECT_EQ(get.value("method").toString(), "GET");
    EXPECT_EQ(get.value("path").toString().toStdString(), kModels);
    // The query is logged without its question mark.
    EXPECT_EQ(get.value("query").toString(), "pageNo=1&pageSize=1000");
    EXPECT_EQ(get.value("headers").toObject().value("Content-Type").toString(), "application/json");
    const QJsonObject post = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).object();
    EXPECT_EQ(post.value("body").toString().toUtf8(), convertBody(kPoints, wgs84Utm(117.0)));
  }
  // HEAD answers the given status on any path.
  for (const char* status : {"200", "404"}) {
    ql_test::CoordinateService service({"--head-status", status});
    EXPECT_EQ(send("HEAD", service.baseUrl() + "/any/path").status, std::atoi(status));
  }
}

TEST(CoordinateService, SilentModeTakesTheRequestAndNeverAnswers) {
  ql_test::CoordinateService service({"--mode", "silent"});
  ASSERT_GT(service.port(), 0);
  // HTTP/1.0 needs no Host header, and the blank line ends the request, so each text is complete
  // as it stands.
  for (const char* request : {"HEAD / HTTP/1.0\r\n\r\n", "GET /x HTTP/1.0\r\n\r\n"}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(service.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Counted before sending, so the new line cannot be missed however quickly it is logged.
    const std::size_t before = service.logLines().size();
    ASSERT_GT(::send(fd, request, std::strlen(request), 0), 0);
    // The service has read the request once it has logged it.
    EXPECT_TRUE(ql_test::waitUntil([&] { return service.logLines().size() > before; }));
    char byte = 0;
    // Without waiting, -1 with EAGAIN means the connection is open with nothing to read. A closed
    // connection would give 0 and an answer would give 1.
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1);
    // errno has to be read before another system call can change it.
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
  }
  EXPECT_EQ(service.logLines().size(), 2u);
}

}  // namespace coordinate_service_test
