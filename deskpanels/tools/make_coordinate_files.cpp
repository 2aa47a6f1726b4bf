// Makes the coordinate data files the application reads from its
// "share/algorithmConfiguration" folder, from proj-data's proj.db (opened
// read-only) and the checked-in preset list:
//   EPSG_202304231058.db  table epsg(name, code): every non-deprecated EPSG
//                         projected and geographic 2D CRS;
//   EllipsoidParams.txt   one line per non-deprecated EPSG ellipsoid
//                         (spheres left out): N = "name",<a>D,<1/f>D, a in
//                         metres;
//   QLXCoordinate.db      table coordinate_system: the presets, each
//                         coordinate_param written by the record's writer
//                         with the ellipsoid of its CRS from proj.db.
// Every file comes out the same for the same inputs: fixed row order, no
// time stamps. Each is written under a temporary name and renamed.
//
//   make_coordinate_files --presets FILE --out FOLDER [--proj-db FILE|FOLDER]
#include <proj.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QUuid>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "coordinates/CoordinateParamKeys.h"
#include "deskpanels/CoordinateSystemParam.h"

namespace {

using KT::Widgets::CoordinateSystemParam;
using KT::Widgets::ProjectionStruct;

// Fallback for projDatabase, taken when no path is given and PROJ names no database or names one
// that does not exist.
const char* const kDebianProjDb = "/usr/share/proj/proj.db";

// Carries a finished message up to main, which prints it and returns 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string str(const QString& s) { return s.toStdString(); }

// Shortest text that reads back as the same double, in the C locale.
QString roundTrip(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// A connection under its own name, closed and removed with the object.
class Connection {
 public:
  // Qt keeps connections in a registry by name, and adding a name twice replaces the earlier one.
  // The UUID keeps the proj.db connection and an output connection apart while both are open.
  Connection(const QString& path, bool readOnly)
      : name_(QStringLiteral("coordinate_files_") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path);
    // Without this option SQLite opens for writing and creates a missing file, which is what the
    // output databases rely on.
    if (readOnly) db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) throw Failure("cannot open " + str(path) + ": " + str(db.lastError().text()));
  }
  // The inner scope ends the local handle before removeDatabase, because Qt warns and breaks
  // queries if a handle is still alive then. For the same reason, a query made on a Connection
  // must be destroyed before it.
  ~Connection() {
    {
      QSqlDatabase db = QSqlDatabase::database(name_, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(name_);
  }
  // A copy would share the name, and the first of the two to go would close the connection under
  // the other.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }

 private:
  QString name_;
};

// Binds the values by position, so their order must match the question marks. The returned query
// stands before its first row, so callers call next() before reading.
QSqlQuery run(const Connection& c, const QString& statement, const QVariantList& values = {}) {
  QSqlQuery q(c.db());
  // Must be set before the query executes. Rows are then not cached, and the result can only be
  // walked onwards with next().
  q.setForwardOnly(true);
  if (!q.prepare(statement)) throw Failure("cannot prepare " + str(statement) + ": " + str(q.lastError().text()));
  for (const QVariant& v : values) q.addBindValue(v);
  if (!q.exec()) throw Failure("query failed: " + str(statement) + ": " + str(q.lastError().text()));
  return q;
}

// Writes a file under a temporary name beside the target, then renames it
// over the target, so that a failed run leaves no half-written file.
void replaceWith(const std::filesystem::path& target, const std::function<void(const QString&)>& write) {
  const std::filesystem::path temporary = target.string() + ".tmp";
  std::error_code ec;
  // A leftover from an interrupted run would make CREATE TABLE fail, since the table would already
  // be there. A missing file is no error here.
  std::filesystem::remove(temporary, ec);
  try {
    // The writer has to close the file before it returns; the lambdas do so through local objects
    // whose destructors run at their end.
    write(QString::fromStdString(temporary.string()));
  } catch (...) {
    // Unwinding has already closed the writer's file. The result of the removal is ignored so that
    // the first error is the one reported.
    std::filesystem::remove(temporary, ec);
    throw;
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) throw Failure("cannot rename " + temporary.string() + " to " + target.string() + ": " + ec.message());
}

void writeEpsgTable(const Connection& proj, const std::filesystem::path& target) {
  replaceWith(target, [&](const QString& path) {
    Connection out(path, false);
    run(out, QStringLiteral("CREATE TABLE epsg(name TEXT NOT NULL, code INTEGER NOT NULL)"));
    // One transaction around the inserts spares SQLite a separate commit to disk for every row.
    out.db().transaction();
    // The cast makes the order numeric even where codes are held as text: 2000 comes before 10000,
    // while text order would reverse them. Ordering by name as well settles equal codes, which
    // keeps the output repeatable.
    QSqlQuery rows = run(proj, QStringLiteral("SELECT name, CAST(code AS INTEGER) AS c FROM projected_crs "
                                              "WHERE auth_name = 'EPSG' AND deprecated = 0 "
                                              "UNION ALL SELECT name, CAST(code AS INTEGER) AS c FROM geodetic_crs "
                                              "WHERE auth_name = 'EPSG' AND deprecated = 0 AND type = 'geographic 2D' "
                                              "ORDER BY c, name"));
    // Prepared once and executed per row; after each exec the next addBindValue starts again at
    // the first placeholder.
    QSqlQuery insert(out.db());
    insert.prepare(QStringLiteral("INSERT INTO epsg(name, code) VALUES (?, ?)"));
    int count = 0;
    while (rows.next()) {
      insert.addBindValue(rows.value(0).toString());
      insert.addBindValue(rows.value(1).toLongLong());
      if (!insert.exec()) throw Failure("cannot insert into epsg: " + str(insert.lastError().text()));
      ++count;
    }
    // Built after the rows are in, which costs less than updating it on each insert. It is not
    // unique, so CRSs that share a name are accepted.
    run(out, QStringLiteral("CREATE INDEX epsg_name ON epsg(name)"));
    if (!out.db().commit()) throw Failure("cannot commit epsg: " + str(out.db().lastError().text()));
    // Throwing here still makes replaceWith delete the temporary file, so an earlier target stays
    // in place.
    if (count == 0) throw Failure("proj.db holds no EPSG CRS");
  });
}

// Collects the whole text in memory first, so a bad row or an empty result stops the run before
// any file is touched.
void writeEllipsoids(const Connection& proj, const std::filesystem::path& target) {
  // The unit join supplies the factor that turns the semi-major axis into metres.
  QSqlQuery rows = run(proj, QStringLiteral("SELECT e.name, e.semi_major_axis, e.inv_flattening, e.semi_minor_axis, "
                                            "u.conv_factor FROM ellipsoid e JOIN unit_of_measure u "
                                            "ON u.auth_name = e.uom_auth_name AND u.code = e.uom_code "
                                            "WHERE e.auth_name = 'EPSG' AND e.deprecated = 0 "
                                            "ORDER BY CAST(e.code AS INTEGER)"));
  QByteArray text;
  int n = 0;
  while (rows.next()) {
    const QString name = rows.value(0).toString();
    const double a = rows.value(1).toDouble();
    const double toMetre = rows.value(4).toDouble();
    double inverseFlattening = 0.0;
    // Where no inverse flattening is stored, it follows from the axes as a / (a - b). With a =
    // 6378206.4 and b = 6356583.8 that is 6378206.4 / 21622.6, about 294.9787. Both axes share a
    // unit, so no conversion is needed. Equal axes would divide by zero; they leave 0 and the row
    // is skipped below.
    if (!rows.value(2).isNull()) {
      inverseFlattening = rows.value(2).toDouble();
    } else {
      const double b = rows.value(3).toDouble();
      if (b < a) inverseFlattening = a / (a - b);
    }
    if (inverseFlattening <= 0.0) continue;  // a sphere
    // The reader splits at a double quote followed by a comma.
    if (name.contains(QLatin1Char('"'))) throw Failure("ellipsoid name with a double quote: " + str(name));
    // Counted after the skip, so the numbers run from 1 without gaps. They are line numbers, not
    // EPSG codes.
    ++n;
    // The three texts go in through one arg call, so a percent sign and digit inside a name is not
    // taken for a placeholder. A seventh kept row "X" with a = 6378137, factor 1 and 298.257223563
    // gives 7 = "X",6378137D,298.257223563D.
    text += QStringLiteral("%1 = \"%2\",%3D,%4D\n")
                .arg(n)
                .arg(name, roundTrip(a * toMetre), roundTrip(inverseFlattening))
                .toUtf8();
  }
  if (n == 0) throw Failure("proj.db holds no EPSG ellipsoid");
  replaceWith(target, [&](const QString& path) {
    QFile file(path);
    // The flush pushes Qt's buffer out while an error can still be thrown; a full disk noticed
    // only on closing would go unreported.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush())
      throw Failure("cannot write " + str(path) + ": " + str(file.errorString()));
  });
}

// The ellipsoid of a projected CRS, by the CRS's EPSG name.
KT::Widgets::EllipsoidStruct ellipsoidOfCrs(const Connection& proj, const QString& crsName) {
  // Follows the keys from projected CRS to its base geodetic CRS, then datum, ellipsoid and unit.
  // Each key is an authority and code together, as a code alone need not be unique.
  QSqlQuery q = run(proj,
                    QStringLiteral("SELECT e.name, e.semi_major_axis, e.inv_flattening, e.semi_minor_axis, u.conv_factor "
                                   "FROM projected_crs p "
                                   "JOIN geodetic_crs g ON g.auth_name = p.geodetic_crs_auth_name "
                                   "AND g.code = p.geodetic_crs_code "
                                   "JOIN geodetic_datum d ON d.auth_name = g.datum_auth_name AND d.code = g.datum_code "
                                   "JOIN ellipsoid e ON e.auth_name = d.ellipsoid_auth_name "
                                   "AND e.code = d.ellipsoid_code "
                                   "JOIN unit_of_measure u ON u.auth_name = e.uom_auth_name AND u.code = e.uom_code "
                                   "WHERE p.auth_name = 'EPSG' AND p.deprecated = 0 AND p.name = ?"),
                    {crsName});
  if (!q.next()) throw Failure("preset " + str(crsName) + " is no EPSG projected CRS of proj.db");
  KT::Widgets::EllipsoidStruct e;
  e.name = q.value(0).toString();
  const double a = q.value(1).toDouble();
  e.equatorRadius = a * q.value(4).toDouble();
  // The ratio uses the unscaled a, because b comes in the same unit; only equatorRadius is
  // converted to metres.
  e.reciprocalFlattening = q.value(2).isNull() ? a / (a - q.value(3).toDouble()) : q.value(2).toDouble();
  e.coordinateAxis = 0;
  return e;
}

// Builds one record from a preset, whose name doubles as the EPSG name used to look up its
// ellipsoid. Values are assigned after selectProjection, so a number in the preset replaces
// whatever the selection left in that field.
CoordinateSystemParam presetRecord(const Connection& proj, const QJsonObject& preset) {
  CoordinateSystemParam r;
  r.name = preset.value(QStringLiteral("name")).toString();
  r.ellipsoid = ellipsoidOfCrs(proj, r.name);
  const QString projection = preset.value(QStringLiteral("projection")).toString();
  if (!r.projection.selectProjection(projection))
    throw Failure("preset " + str(r.name) + ": unknown projection " + str(projection));
  // A preset without "values" yields an empty object, and the loop then changes nothing.
  const QJsonObject values = preset.value(QStringLiteral("values")).toObject();
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    bool known = false;
    for (const auto& v : KT::Widgets::coordinate_keys::kProjectionValues) {
      // The CentralLatitude2 entry is passed over, so a key that matches only that entry counts as
      // unknown.
      if (v.value == ProjectionStruct::CentralLatitude2 || it.key() != QLatin1String(v.jsonKey)) continue;
      if (!it.value().isDouble()) throw Failure("preset " + str(r.name) + ": " + str(it.key()) + " is no number");
      // A null member pointer in the table marks the hemisphere, which is set as an integer rather
      // than through a pointer to a double.
      if (v.field == nullptr)
        r.projection.hemisphere = it.value().toInt();
      else
        r.projection.*(v.field) = it.value().toDouble();
      known = true;
    }
    // A misspelt key stops the run instead of being dropped unnoticed.
    if (!known) throw Failure("preset " + str(r.name) + ": unknown value " + str(it.key()));
  }
  return r;
}

void writePresets(const Connection& proj, const QString& presetsPath, const std::filesystem::path& target) {
  QFile file(presetsPath);
  if (!file.open(QIODevice::ReadOnly)) throw Failure("cannot read " + str(presetsPath) + ": " + str(file.errorString()));
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError)
    throw Failure(str(presetsPath) + " is not JSON: " + str(error.errorString()));
  // A root that is no object, or one without a "presets" array, ends up as an empty array and is
  // caught by the next check.
  const QJsonArray presets = document.object().value(QStringLiteral("presets")).toArray();
  if (presets.isEmpty()) throw Failure(str(presetsPath) + " lists no presets");
  replaceWith(target, [&](const QString& path) {
    Connection out(path, false);
    run(out, QStringLiteral("CREATE TABLE coordinate_system(id INTEGER PRIMARY KEY, coordinate_name TEXT, "
                            "district TEXT, coordinate_param TEXT)"));
    out.db().transaction();
    // Ids are raised before use, so they run from 1 in the order of the preset file; reordering
    // that file changes them.
    int id = 0;
    for (const QJsonValue& value : presets) {
      const QJsonObject preset = value.toObject();
      // One preset that fails here abandons the whole database, since the exception passes through
      // replaceWith.
      const CoordinateSystemParam record = presetRecord(proj, preset);
      run(out,
          QStringLiteral("INSERT INTO coordinate_system(id, coordinate_name, district, coordinate_param) "
                         "VALUES (?, ?, ?, ?)"),
          {++id, record.name, preset.value(QStringLiteral("district")).toString(),
           QString::fromUtf8(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact))});
    }
    if (!out.db().commit()) throw Failure("cannot commit coordinate_system: " + str(out.db().lastError().text()));
  });
}

// proj.db: the given file, or proj.db in the given folder; by default the
// database PROJ itself uses, else Debian's location.
QString projDatabase(const QString& given) {
  QString path = given;
  if (path.isEmpty()) {
    // The null argument means PROJ's default context. The returned text belongs to PROJ and is
    // copied into a QString.
    const char* fromProj = proj_context_get_database_path(nullptr);
    path = fromProj != nullptr && QFileInfo::exists(QString::fromUtf8(fromProj)) ? QString::fromUtf8(fromProj)
                                                                                 : QString::fromLatin1(kDebianProjDb);
  } else if (QFileInfo(path).isDir()) {
    path = QDir(path).filePath(QStringLiteral("proj.db"));
  }
  // Checks the path whichever way it was found, so a missing database is reported with advice
  // before any output is made.
  if (!QFileInfo(path).isFile())
    throw Failure("no proj.db at " + str(path) +
                  "; it comes with the Debian package proj-data (apt-get install proj-data)");
  return path;
}

}  // namespace

// Returns 0 on success, 1 when a step fails and 2 for a wrong command line.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString presets;
  QString out;
  QString projDb;
  const QStringList args = app.arguments();
  // Reads options in pairs of name and value; a repeated option keeps its last value.
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args.at(i) == QLatin1String("--presets"))
      presets = args.at(i + 1);
    else if (args.at(i) == QLatin1String("--out"))
      out = args.at(i + 1);
    else if (args.at(i) == QLatin1String("--proj-db"))
      projDb = args.at(i + 1);
  }
  // The arguments include the program name, so complete pairs give an odd count: two options make
  // 1 + 4 = 5. An even count means an option lacks its value.
  if (presets.isEmpty() || out.isEmpty() || args.size() % 2 == 0) {
    std::fprintf(stderr, "usage: make_coordinate_files --presets FILE --out FOLDER [--proj-db FILE|FOLDER]\n");
    return 2;
  }
  try {
    const QString projPath = projDatabase(projDb);
    if (!QDir().mkpath(out)) throw Failure("cannot create " + str(out));
    const std::filesystem::path folder(out.toStdString());
    // One read-only connection serves the three writers and is closed at the end of the try block,
    // while the application object still exists.
    Connection proj(projPath, true);
    // Each target is replaced as soon as its writer finishes, so a failure in a later one leaves
    // the earlier files already renewed.
    writeEpsgTable(proj, folder / "EPSG_202304231058.db");
    writeEllipsoids(proj, folder / "EllipsoidParams.txt");
    writePresets(proj, presets, folder / "QLXCoordinate.db");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_coordinate_files: %s\n", e.what());
    return 1;
  }
  return 0;
}
