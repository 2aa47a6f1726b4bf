// The preset picker on a real SQLite coordinate database.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLineEdit>

#include <memory>

#include "TestApplication.h"
#include "deskpanels/PresetCoordinateSystemDlg.h"
#include "ql_test/Screenshot.h"

namespace preset_picker_test {

// Runs the preset dialog on a SQLite file built afresh for each test and compares the systems it
// lists with what the sqlite3 command-line program finds in the same file. SetUp fills the table
// and a small catalogue of continents; a test then calls dialog() before find(), which searches
// the dialog made last. TearDown destroys the dialog before it closes and removes the connection.
// For the closed database, Qt's messages are collected in g_logged.
QStringList g_logged;
// qInstallMessageHandler takes a plain function pointer, which cannot carry state, so the text
// goes to a global list.
void recordLog(QtMsgType, const QMessageLogContext&, const QString& text) { g_logged << text; }

class PresetPicker : public testing::Test {
 protected:
  // Qt widgets need an application object before the first one is created.
  static void SetUpTestSuite() { ensureTestApplication(); }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    file_ = dir_.filePath(QStringLiteral("QLXCoordinate.db"));
    // A named connection leaves the default one alone. TearDown removes the name so that the next
    // test can add it again.
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db_.setDatabaseName(file_);
    ASSERT_TRUE(db_.open());
    QSqlQuery q(db_);
    ASSERT_TRUE(q.exec(QStringLiteral(
        "CREATE TABLE coordinate_system(id INTEGER PRIMARY KEY, coordinate_name TEXT, "
        "district TEXT, coordinate_param TEXT)")));
    // "China,Japan" must turn up under both regions, while "50%" and "A_B" contain the two LIKE
    // wildcards as ordinary text.
    const std::pair<const char*, const char*> rows[] = {
        {"WGS 84 / UTM zone 50N", "China"},
        {"CGCS2000 / 3-degree Gauss-Kruger CM 117E", "China"},
        {"JGD2011 / Japan Plane Rectangular CS IX", "Japan"},
        {"RGF93 / Lambert-93", "France"},
        {"Both", "China,Japan"},
        {"Nowhere", nullptr},
        {"Percent", "50%"},
        {"Under", "A_B"},
    };
    for (const auto& row : rows) {
      q.prepare(QStringLiteral("INSERT INTO coordinate_system(coordinate_name, district) VALUES (?, ?)"));
      q.addBindValue(QString::fromUtf8(row.first));
      // A null variant is stored as SQL NULL, not as empty text. LIKE never matches NULL, so this
      // row stays out even when the pattern matches any text.
      q.addBindValue(row.second ? QVariant(QString::fromUtf8(row.second)) : QVariant(QVariant::String));
      ASSERT_TRUE(q.exec());
    }
    // Fourteen rows are more than the ten the completer shows at once, so its match count can be
    // told apart from its visible rows.
    for (int i = 0; i < 14; ++i) {
      q.prepare(QStringLiteral("INSERT INTO coordinate_system(coordinate_name, district) VALUES (?, 'Many')"));
      q.addBindValue(QStringLiteral("UTM zone %1 Many").arg(i));
      ASSERT_TRUE(q.exec());
    }
    // Japan stands before China on purpose: the expected region lists are sorted, so copying the
    // catalogue order would fail.
    catalogue_ = {{QStringLiteral("Asia"), {QStringLiteral("Japan"), QStringLiteral("China")}},
                  {QStringLiteral("Europe"), {QStringLiteral("France")}}};
  }
  void TearDown() override {
    // The dialog was given the connection, so it goes first. The fixture's own handle is then
    // cleared, because Qt warns that a connection is still in use if a handle outlives
    // removeDatabase.
    dialog_.reset();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
  }
  PresetCoordinateSystemDlg& dialog() {
    dialog_ = std::make_unique<PresetCoordinateSystemDlg>(catalogue_, db_);
    return *dialog_;
  }
  template <class T>
  T* find(const char* name) {
    return dialog_->findChild<T*>(QString::fromLatin1(name));
  }
  static QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }
  // The same LIKE query through the sqlite3 program.
  QStringList cli(const QString& region) {
    QProcess p;
    QString literal = region;
    // Quotes are doubled because the region becomes part of an SQL literal here. Percent signs and
    // underscores are left as wildcards: "China" gives the pattern %China%, and "_" matches any
    // one character.
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    p.start(QStringLiteral("sqlite3"),
            {file_, QStringLiteral("SELECT coordinate_name FROM coordinate_system WHERE district LIKE '%%1%'").arg(literal)});
    EXPECT_TRUE(p.waitForFinished());
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QTemporaryDir dir_;
  QString file_;
  QString connection_ = QStringLiteral("preset_picker_test");
  QSqlDatabase db_;
  QMap<QString, QStringList> catalogue_;
  std::unique_ptr<PresetCoordinateSystemDlg> dialog_;
};

TEST_F(PresetPicker, RegionsListTheirSystemsByBoundPattern) {
  auto& d = dialog();
  auto* continent = find<QComboBox>("mainlandComBobox");
  auto* region = find<QComboBox>("countryComBobox");
  auto* systems = find<QComboBox>("NeworkCoordinateSystem");
  EXPECT_EQ(items(continent), (QStringList{"ALL", "Asia", "Europe"}));
  EXPECT_EQ(items(region), (QStringList{"ALL", "China", "France", "Japan"}));
  EXPECT_EQ(items(systems), cli(QString()));  // every row with a district
  EXPECT_FALSE(items(systems).contains(QStringLiteral("Nowhere")));
  // Index 1 is Asia, after "ALL", so France must leave the region list.
  continent->setCurrentIndex(1);
  EXPECT_EQ(items(region), (QStringList{"ALL", "China", "Japan"}));
  // Adding an item lets the test pick regions the catalogue lacks. The wildcards must act as they
  // do in sqlite3: "5_%" finds the district "50%", for example.
  for (const char* name : {"China", "Japan", "France", "%", "_", "A_B", "5_%"}) {
    region->addItem(QString::fromUtf8(name));
    region->setCurrentIndex(region->count() - 1);
    EXPECT_EQ(items(systems), cli(QString::fromUtf8(name))) << name;
  }
  // As a bound value this is merely text that no district contains. Pasted into the statement, its
  // quote would end the literal and the condition would list all rows.
  region->addItem(QStringLiteral("x' OR 1=1 --"));
  region->setCurrentIndex(region->count() - 1);
  EXPECT_TRUE(items(systems).isEmpty());
  QSqlQuery count(db_);
  ASSERT_TRUE(count.exec(QStringLiteral("SELECT count(*) FROM coordinate_system")));
  ASSERT_TRUE(count.next());
  // Eight named rows plus the fourteen numbered ones.
  EXPECT_EQ(count.value(0).toInt(), 22);

  // The completer: contains, case-insensitive, at most 10 shown.
  region->addItem(QStringLiteral("a"));
  // LIKE ignores ASCII case, so "a" brings in the districts China and Many together, which the two
  // completions below need.
  region->setCurrentIndex(region->count() - 1);
  QCompleter* completer = systems->completer();
  ASSERT_NE(completer, nullptr);
  EXPECT_EQ(completer->maxVisibleItems(), 10);
  completer->setCompletionPrefix(QStringLiteral("ZONE 50"));
  // "UTM zone 5 Many" does not match, because a space follows its 5.
  EXPECT_EQ(completer->completionCount(), 1);
  EXPECT_EQ(completer->currentCompletion(), QStringLiteral("WGS 84 / UTM zone 50N"));
  completer->setCompletionPrefix(QStringLiteral("many"));
  EXPECT_EQ(completer->completionCount(), 14);

  // A typed name comes back unchanged, and is not added as an entry.
  const int before = systems->count();
  systems->lineEdit()->setText(QStringLiteral("My own system"));
  EXPECT_EQ(d.currentCoordinateName(), QStringLiteral("My own system"));
  EXPECT_EQ(systems->count(), before);

  // Starts at a value neither button reports, so a signal that never comes fails the check.
  int finishedWith = -1;
  QObject::connect(&d, &QDialog::finished, [&](int code) { finishedWith = code; });
  d.show();
  d.resize(540, 260);
  ql_test::saveScreenshot(d.grab().toImage(), QStringLiteral("picker"));
  d.slotUIButtonOk();
  EXPECT_EQ(finishedWith, 1);
  EXPECT_TRUE(d.isHidden());
  // The dialog is already hidden here, and cancelling must still report 0.
  d.slotUIButtonCancel();
  EXPECT_EQ(finishedWith, 0);
}

TEST_F(PresetPicker, AClosedDatabaseIsLogged) {
  db_.close();
  g_logged.clear();
  // The handler is in place only while the dialog is built, and the previous one is put back
  // before any check can print.
  const QtMessageHandler previous = qInstallMessageHandler(recordLog);
  dialog();
  qInstallMessageHandler(previous);
  // A lower bound, since more than one query may fail while the dialog fills its lists.
  EXPECT_GE(g_logged.filter(QStringLiteral("Database error: ")).size(), 1);
  EXPECT_TRUE(items(find<QComboBox>("NeworkCoordinateSystem")).isEmpty());
}

}  // namespace preset_picker_test
