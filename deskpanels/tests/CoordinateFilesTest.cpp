// The coordinate data files made at build time, checked against proj-data's
// proj.db through the sqlite3 command-line tool, against PROJ's projinfo, and
// against python transcriptions of the rules their readers follow. The tests
// only read the built files; the generator runs again into scratch folders.
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "coordinates/ProjectionCatalogue.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

namespace {

namespace fs = std::filesystem;

// The absolute path to the database file itself, used for the expected counts and for the check in
// SetUp. The generator's --proj-db option takes the folder instead, as the last test shows.
const char* const kProjDb = "/usr/share/proj/proj.db";
// SetUp requires all of these, the rebuild test compares them one by one, and the failure test
// expects none of them. World_Countries.csv is not in the list, so the test that reads it checks
// for it separately.
const char* const kMadeFiles[] = {"EPSG_202304231058.db", "EllipsoidParams.txt", "QLXCoordinate.db"};

// An unset variable and an empty one both come back as "". The null check is needed because
// building a std::string from a null pointer is undefined.
std::string envOr(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
fs::path binFolder() { return envOr("QLX_BIN_DIR"); }
fs::path dataFolder() { return binFolder() / "share" / "algorithmConfiguration"; }
fs::path presetList() { return fs::path(envOr("QL_DESKPANELS_SHARE")) / "coordinate_presets.json"; }

// Returns what the query prints, with rows still separated by line ends. -readonly keeps the tool
// from changing a built file or creating a missing one.
std::string sqlite(const fs::path& db, const std::string& query) {
  const auto r = ql_test::runCommand({"sqlite3", "-readonly", db.string(), query});
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed query is recorded and
  // the caller goes on with whatever was printed.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The tool ends its output with a line end, so "4326\n" would not equal "4326" without this.
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Reads the file without any text conversion. A file that cannot be opened gives an empty string,
// not an error.
std::string bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fatal failure in SetUp keeps the test body from running, so the tests can take the folder, the
// built files and proj.db as present.
class CoordinateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come first: with an empty folder the data paths would turn into paths relative
    // to the working directory.
    ASSERT_FALSE(binFolder().empty()) << "QLX_BIN_DIR is not set";
    for (const char* name : kMadeFiles) ASSERT_TRUE(fs::exists(dataFolder() / name)) << name;
    ASSERT_TRUE(fs::exists(kProjDb)) << "proj-data is not installed";
  }
};

TEST_F(CoordinateFiles, EpsgTableHoldsEveryEpsgCrsOfProjDb) {
  const fs::path epsg = dataFolder() / "EPSG_202304231058.db";
  // The table should hold the projected systems plus the geographic 2D ones, without deprecated
  // entries, so the expected number is the sum of two counts.
  const std::string expected = sqlite(
      kProjDb,
      "SELECT (SELECT count(*) FROM projected_crs WHERE auth_name='EPSG' AND deprecated=0) + "
      "(SELECT count(*) FROM geodetic_crs WHERE auth_name='EPSG' AND deprecated=0 AND type='geographic 2D')");
  EXPECT_EQ(sqlite(epsg, "SELECT count(*) FROM epsg"), expected);
  // Together with the plain count this proves that names are unique and never null, since
  // count(DISTINCT) skips nulls. The preset test relies on it when it looks codes up by name.
  EXPECT_EQ(sqlite(epsg, "SELECT count(DISTINCT name) FROM epsg"), expected);
  // Guards against the equalities above passing on a nearly empty proj.db.
  EXPECT_GT(std::stoi(expected), 5000);
  // Looks for an index declared on name alone. An index that SQLite makes by itself for a
  // constraint has no SQL text, so it would not count.
  EXPECT_NE(sqlite(epsg, "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name='epsg'").find("(name)"),
            std::string::npos);

  struct Lookup {
    const char* name;
    const char* code;
  };
  // The names are pasted into a quoted SQL literal, so an apostrophe must be doubled here:
  // M''poraloko finds the row M'poraloko.
  const Lookup lookups[] = {
      {"WGS 84 / UTM zone 50N", "32650"},
      {"CGCS2000 / 3-degree Gauss-Kruger CM 117E", "4548"},
      {"WGS 84", "4326"},
      {"M''poraloko / UTM zone 32N", "26632"},
  };
  for (const Lookup& l : lookups)
    EXPECT_EQ(sqlite(epsg, std::string("SELECT code FROM epsg WHERE name = '") + l.name + "'"), l.code) << l.name;
  // The tool prints 4326 the same way for text and for a number, so the lookups above cannot tell
  // them apart.
  EXPECT_EQ(sqlite(epsg, "SELECT typeof(code) FROM epsg LIMIT 1"), "integer");
}

// Each preset's name leads to a code in the EPSG table, projinfo describes that code, and the
// preset's stored JSON must match the description.
TEST_F(CoordinateFiles, PresetsAgreeWithProj) {
  ql_test::PythonOracle oracle;
  // Maps a projection type to the JSON key that holds its parameters. It is taken from the C++
  // catalogue so that the script has no second copy to keep in step.
  QJsonObject groups;
  for (auto it = KT::Widgets::ProjectionGroupByType.constBegin(); it != KT::Widgets::ProjectionGroupByType.constEnd();
       ++it)
    groups.insert(it.key(), it.value());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script opens it.
  std::ofstream(oracle.path("groups.json")) << QJsonDocument(groups).toJson().toStdString();
  // Mismatches are gathered in bad, so one run reports them all. The tolerance is relative with a
  // floor: 500000 may differ by 0.0005, and 0 by 1e-9. PROJ gives a UTM system as a zone, so its
  // meridian is worked out: zone 50 gives 6 * 50 - 183 = 117. UTM presets may hold only the
  // meridian and the height; the others are compared on five parameters, with the scale read from
  // either k or k_0. Ellipsoid values come from the WKT, where the radius must be in metres.
  const int rc = oracle.run("data = '" + dataFolder().string() + "'\n" + R"PY(
import json, re, sqlite3, subprocess
groups = json.load(open("groups.json"))
presets = sqlite3.connect("file:%s/QLXCoordinate.db?mode=ro" % data, uri=True)
epsg = sqlite3.connect("file:%s/EPSG_202304231058.db?mode=ro" % data, uri=True)
bad = []
def close(what, a, b):
    if abs(a - b) > 1e-9 * max(abs(a), abs(b), 1.0):
        bad.append("%s: %r != %r" % (what, a, b))
rows = presets.execute("SELECT id, coordinate_name, district, coordinate_param FROM coordinate_system ORDER BY id").fetchall()
if len(rows) != 8:
    bad.append("%d presets" % len(rows))
for id_, name, district, param in rows:
    p = json.loads(param)
    t = p.get("projectionType")
    if "targetEllipse" not in p or t not in groups or groups[t] not in p:
        bad.append(name + ": not in the record's form")
        continue
    codes = epsg.execute("SELECT code FROM epsg WHERE name = ?", (name,)).fetchall()
    if len(codes) != 1:
        bad.append(name + ": not in epsg")
        continue
    code = codes[0][0]
    projstr = subprocess.run(["projinfo", "-q", "-o", "PROJ", "EPSG:%d" % code], capture_output=True, text=True).stdout
    args = dict(re.findall(r"\+(\w+)=(\S+)", projstr))
    values = p[groups[t]]
    if args["proj"] == "utm":
        close(name + " lon_0", values["centralMeridian"], 6 * int(args["zone"]) - 183)
        if set(values) != {"centralMeridian", "projectionHeight"}:
            bad.append(name + ": UTM keys " + str(sorted(values)))
    else:
        close(name + " lon_0", values["centralMeridian"], float(args["lon_0"]))
        close(name + " lat_0", values["centralLatitude"], float(args["lat_0"]))
        close(name + " k", values["projectionScale"], float(args.get("k", args.get("k_0"))))
        close(name + " x_0", values["eastAdditiveConstant"], float(args["x_0"]))
        close(name + " y_0", values["northAdditiveConstant"], float(args["y_0"]))
    wkt = subprocess.run(["projinfo", "-q", "-o", "WKT2_2019", "EPSG:%d" % code], capture_output=True, text=True).stdout
    m = re.search(r'ELLIPSOID\["([^"]+)",([0-9.eE+-]+),([0-9.eE+-]+),\s*LENGTHUNIT\["metre"', wkt)
    if not m:
        bad.append(name + ": no ELLIPSOID in metres")
        continue
    e = p["targetEllipse"]
    if e["name"] != m.group(1):
        bad.append(name + ": ellipsoid " + e["name"] + " != " + m.group(1))
    close(name + " a", e["equatorRadius"], float(m.group(2)))
    close(name + " 1/f", e["reciprocalFlattening"], float(m.group(3)))
print("\n".join(bad))
raise SystemExit(1 if bad else 0)
)PY");
  EXPECT_EQ(rc, 0) << oracle.log();
}

TEST_F(CoordinateFiles, EllipsoidLinesFollowTheReadersRule) {
  // Counts ellipsoids that are not spheres. Either shape column may be null, and a null comparison
  // would silently drop the row; coalesce puts in 1 or 0, values that do not look like a sphere.
  const std::string expectedCount =
      sqlite(kProjDb,
             "SELECT count(*) FROM ellipsoid WHERE auth_name='EPSG' AND deprecated=0 AND "
             "NOT (coalesce(inv_flattening, 1) = 0 OR coalesce(semi_minor_axis, 0) = semi_major_axis)");
  ql_test::PythonOracle oracle;
  // By this rule "Airy 1830",6377563.396D,299.3249646D splits into the name and two numbers.
  // Splitting the file at line ends must leave an empty last element, which proves the final line
  // end. For Clarke 1866 the reciprocal flattening is derived from both axes: 6378206.4 /
  // (6378206.4 - 6356583.8) is about 294.9787. Clarke 1858 is checked on its radius alone, to
  // within 0.1.
  const int rc = oracle.run("path = '" + (dataFolder() / "EllipsoidParams.txt").string() +
                            "'\nexpected_count = " + expectedCount + "\n" + R"PY(
# The editor's line rule: trimmed; the text after the first '=' (all of it
# without one), trimmed, split at '",' keeping empty parts; used only with
# exactly two parts and at least two comma-separated values in the second;
# name without its leading quote, each value without one trailing D or d.
def parse(line):
    line = line.strip()
    rest = line.split("=", 1)[1].strip() if "=" in line else line
    parts = rest.split('",')
    if len(parts) != 2:
        return None
    values = parts[1].split(",")
    if len(values) < 2:
        return None
    strip = lambda v: v[:-1] if v[-1:] in ("D", "d") else v
    return parts[0][1:] if parts[0].startswith('"') else parts[0], float(strip(values[0])), float(strip(values[1]))
lines = open(path, encoding="utf-8").read().split("\n")
assert lines[-1] == "", "no final line end"
entries = {}
bad = []
for line in lines[:-1]:
    e = parse(line)
    if e is None:
        bad.append("unreadable: " + line)
    elif e[0] in entries:
        bad.append("repeated: " + e[0])
    else:
        entries[e[0]] = e[1:]
if len(entries) != expected_count:
    bad.append("%d lines, proj.db has %d" % (len(entries), expected_count))
if entries.get("Airy 1830") != (6377563.396, 299.3249646):
    bad.append("Airy 1830 %r" % (entries.get("Airy 1830"),))
a, rf = entries["Clarke 1866"]
b = 6356583.8
if a != 6378206.4 or abs(rf - a / (a - b)) > 1e-9 * rf:
    bad.append("Clarke 1866 %r" % ((a, rf),))
a, rf = entries["Clarke 1858"]
if abs(a - 6378293.6) > 0.1:
    bad.append("Clarke 1858 a %r" % a)
print("\n".join(bad))
raise SystemExit(1 if bad else 0)
)PY");
  EXPECT_EQ(rc, 0) << oracle.log();
}

TEST_F(CoordinateFiles, EveryPresetDistrictIsARegionOfAContinent) {
  const fs::path countries = dataFolder() / "World_Countries.csv";
  ASSERT_TRUE(fs::exists(countries));
  ql_test::PythonOracle oracle;
  // A continent is stored when the next one begins, so the last is stored after the loop. If no
  // line names a continent, everything lands under the empty name, which fails the test, as do
  // fewer than three continents.
  const int rc = oracle.run("csv_path = '" + countries.string() + "'\ndb_path = '" +
                            (dataFolder() / "QLXCoordinate.db").string() + "'\n" + R"PY(
import sqlite3
# The continent catalogue's rule: a trimmed line ending in ",," names a
# continent; any other line is a region, the last comma-separated field.
catalogue, current, regions = {}, "", []
for line in open(csv_path, encoding="utf-8").read().splitlines():
    line = line.strip()
    if line.endswith(",,"):
        if current:
            catalogue[current] = regions
            regions = []
        current = line[:-2]
    else:
        regions.append(line.split(",")[-1])
catalogue[current] = regions
all_regions = {r for rs in catalogue.values() for r in rs}
districts = {d for (d,) in sqlite3.connect("file:%s?mode=ro" % db_path, uri=True).execute(
    "SELECT district FROM coordinate_system")}
missing = districts - all_regions
print(len(catalogue), sorted(missing), "" in catalogue)
raise SystemExit(1 if missing or len(catalogue) < 3 or "" in catalogue else 0)
)PY");
  EXPECT_EQ(rc, 0) << oracle.log();
  // The letter ô is two bytes in UTF-8, so a file saved in a single-byte encoding would not match.
  EXPECT_NE(bytes(countries).find("C\xc3\xb4te d'Ivoire"), std::string::npos);  // UTF-8
}

// Holds the generator to repeatable output: a time stamp or a changing row order in any file would
// show up here.
TEST_F(CoordinateFiles, ARebuildGivesByteIdenticalFiles) {
  // Used only for its scratch folder; no Python runs in this test.
  ql_test::PythonOracle scratch;
  const fs::path out = scratch.path("again");
  const auto r = ql_test::runCommand(
      {(binFolder() / "make_coordinate_files").string(), "--presets", presetList().string(), "--out", out.string()});
  // Fatal, because comparing the files means nothing if the generator failed.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : kMadeFiles) {
    // cmp exits with 0 only for identical files, so a missing output fails as well as a differing
    // one.
    const auto cmp = ql_test::runCommand({"cmp", (dataFolder() / name).string(), (out / name).string()});
    EXPECT_EQ(cmp.exitCode, 0) << name << ": " << cmp.out;
  }
  for (const auto& entry : fs::directory_iterator(out))
    EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
}

TEST_F(CoordinateFiles, AMissingProjDbFailsWithThePackageName) {
  ql_test::PythonOracle scratch;
  // The folder is made so that only proj.db inside it is missing, and the message must give that
  // full path.
  fs::create_directories(scratch.path("empty"));
  const fs::path out = scratch.path("out");
  const auto r =
      ql_test::runCommand({(binFolder() / "make_coordinate_files").string(), "--presets", presetList().string(),
                           "--out", out.string(), "--proj-db", scratch.path("empty").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("proj-data"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((scratch.path("empty") / "proj.db").string()), std::string::npos) << r.err;
  // This also holds if the output folder was never created, since exists is then false for each
  // name.
  for (const char* name : kMadeFiles) EXPECT_FALSE(fs::exists(out / name)) << name;
}

}  // namespace
