/*
 * Drives a dialog for editing coordinate-conversion parameters: it fills the selection boxes and
 * collects the grid file names on offer per region. The constructor wires the form and hands
 * loadLists to a pool thread, which reads the ellipsoid file and checks the database through its
 * own connection. When that task ends, onListsLoaded runs in the dialog's thread, fills the boxes
 * and calls downloadGrid, which asks a web service for the model list. The background step works
 * on its own map and touches no widget, so the result crosses threads through the future alone.
 */
#include "deskpanels/RtkCoordinateConversionParamWidget.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QAtomicInt>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTextStream>
#include <QtCore/QThreadPool>
#include <QtCore/QUrlQuery>
#include <QtCore/QtDebug>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

#include "conversion/SecureServiceAddress.h"
#include "conversion/ServiceAddress.h"
#include "coordinates/DataFolder.h"
#include "coordinates/ProjectionCatalogue.h"
#include "editor/EditorTesting.h"
#include "editor/RtkCoordinateConversionParamForm.h"
#include "ktwidgets/NexorimToolButton.h"
#include "ktwidgets/QCustomTabWidget.h"

namespace {

const char* const kWidgetContext = "RtkCoordinateConversionParamWidget";

QAtomicInt g_transferTimeoutMs(30000);
// Numbers the background connections, so that two dialogs loading at once don't register the same
// connection name and replace each other's entry.
QAtomicInt g_connectionCounter(0);

// One line of the ellipsoid file as {name, semi-major axis, reciprocal
// flattening}; empty when the line does not have that form.
QStringList ellipsoidEntry(const QString& rawLine) {
  const QString line = rawLine.trimmed();
  const int equals = line.indexOf(QLatin1Char('='));
  const QString text = (equals < 0 ? line : line.mid(equals + 1)).trimmed();
  // The separator is a quote followed by a comma, so a comma inside the quoted name doesn't split
  // it. For example, 1="A, B",6378137D,298.25D is first cut after the equals sign, then split into
  // "A, B and 6378137D,298.25D, and ends as {A, B; 6378137; 298.25}. Values after the second are
  // ignored.
  const QStringList parts = text.split(QStringLiteral("\","), Qt::KeepEmptyParts);
  if (parts.size() != 2) return {};
  const QStringList values = parts[1].split(QLatin1Char(','), Qt::KeepEmptyParts);
  if (values.size() < 2) return {};
  QString name = parts[0];
  if (name.startsWith(QLatin1Char('"'))) name.remove(0, 1);
  // Drops one trailing D or d, as in 6378137D, because QString's number conversion would reject
  // the text with it.
  auto number = [](QString value) {
    if (value.endsWith(QLatin1Char('D')) || value.endsWith(QLatin1Char('d'))) value.chop(1);
    return value;
  };
  return {name, number(values[0]), number(values[1])};
}

}  // namespace

namespace rtk_editor_detail {

// Affects requests built after the call; a transfer already running keeps its bound. Zero switches
// the bound off.
void setTransferTimeoutForTesting(int milliseconds) { g_transferTimeoutMs.storeRelaxed(milliseconds); }

}  // namespace rtk_editor_detail

// Keeps the address of regions, not a copy, so the caller's map must outlive the dialog's use of
// it; onListsLoaded still reads it after the constructor has returned.
RtkCoordinateConversionParamWidget::RtkCoordinateConversionParamWidget(
    const QMap<QString, QStringList>& regions, const QSqlDatabase& db, QWidget* parent)
    : KT::Widgets::NexorimFramelessDialog(parent), database(db), regionsByContinent(&regions) {
  form = new RtkCoordinateConversionParamForm();
  form->setupUi(getContentHolder());
  setModal(true);

  // Each correction page shows its content only while its box is ticked.
  form->tabWidget->setCurrentIndex(0);
  // Boxes and contents are paired by index, so both lists must have the same length and order. The
  // state is applied once by hand because toggled fires only on a change.
  for (int i = 0; i < form->useBoxes.size(); ++i) {
    QWidget* content = form->useContents[i];
    content->setVisible(form->useBoxes[i]->isChecked());
    connect(form->useBoxes[i], &QCheckBox::toggled, content, &QWidget::setVisible);
  }

  connectSignals();

  // The task opens a connection of its own: a connection serves only the
  // thread that opened it, so only its file name and state cross over.
  const QString databaseFile = database.databaseName();
  const bool databaseOpen = database.isOpen();
  listWatcher = new QFutureWatcher<ListMap>(this);
  // Connected before setFuture, so that a task that finishes very quickly can't have its finished
  // signal missed.
  connect(listWatcher, &QFutureWatcher<ListMap>::finished, this, &RtkCoordinateConversionParamWidget::onListsLoaded);
  listWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), &RtkCoordinateConversionParamWidget::loadLists,
                                           databaseFile, databaseOpen));

  for (NexorimToolButton* button : form->refreshButtons) {
    button->setIconPixmap(QStringLiteral("update_normal"), QStringLiteral("update_clicked"),
                          QStringLiteral("update_disable"));
    button->setIconSize(QSize(30, 30));
  }
}

RtkCoordinateConversionParamWidget::~RtkCoordinateConversionParamWidget() {
  // A task still running finishes on its own data; nothing waits for it
  // here but its result, which is dropped.
  if (listWatcher != nullptr) {
    // A non-null watcher means onListsLoaded hasn't completed. Disconnecting first keeps it from
    // being called on a dialog that is being torn down; the next call then returns once loadLists
    // is done.
    listWatcher->disconnect(this);
    listWatcher->waitForFinished();
  }
  // Deleting a child here also takes it off the dialog's child list, so the base destructor
  // doesn't delete it again. The form holds plain pointers, and its widgets go with the content
  // widget.
  delete networkManager;
  networkManager = nullptr;
  delete form;
  form = nullptr;
}

QJsonObject RtkCoordinateConversionParamWidget::parameterJson() const { return storedParam; }

QString RtkCoordinateConversionParamWidget::coordinateSystemName() const { return form->lineEdit->text(); }

// Adds the "Ellipsoid" list to the map and reports whether it is there. On failure the map is left
// as it was. A list already present is accepted without reading the file or the database again.
bool RtkCoordinateConversionParamWidget::analyzeEllipsoid(const QSqlDatabase& db, ListMap& map) {
  if (map.contains(QStringLiteral("Ellipsoid"))) return true;
  if (!db.isOpen()) return false;
  const QString path = KT::Widgets::algorithmConfigurationFolder() + QStringLiteral("/EllipsoidParams.txt");
  if (!QFileInfo::exists(path)) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    qWarning() << "Cannot open file:" << path;
    return false;
  }
  QStringList lines;
  QTextStream in(&file);
  // Without this, the Qt 5 stream would decode by the system locale, and names outside ASCII could
  // differ between machines.
  in.setCodec("UTF-8");
  while (!in.atEnd()) lines << in.readLine().trimmed();

  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("SELECT coordinate_param FROM coordinate_system"))) {
    qDebug() << "Query execution error:" << db.lastError().text();
    return false;
  }
  // The rows serve as a condition, not as a source of names: at least one stored system must be a
  // JSON object with a targetEllipse key, or no list is produced. Text that isn't valid JSON
  // simply isn't counted.
  int withEllipse = 0;
  while (query.next()) {
    const QJsonDocument doc = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
    if (doc.isObject() && doc.object().contains(QStringLiteral("targetEllipse"))) ++withEllipse;
  }
  if (withEllipse == 0) {
    qCritical() << "arrayJson is empty;";
    return false;
  }
  QVariantList entries;
  for (const QString& line : lines) {
    const QStringList entry = ellipsoidEntry(line);
    // Wrapping the string list in a QVariant keeps name, axis and flattening together as one item.
    // Lines of another form are skipped without failing the load.
    if (!entry.isEmpty()) entries << QVariant(entry);
  }
  map.insert(QStringLiteral("Ellipsoid"), entries);
  return true;
}

RtkCoordinateConversionParamWidget::ListMap RtkCoordinateConversionParamWidget::loadLists(const QString& databaseFile,
                                                                                          bool databaseOpen) {
  ListMap map;
  if (!databaseOpen) return map;
  const QString name = QStringLiteral("RtkCoordinateConversionParamWidget_lists_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1));
  {
    QSqlDatabase own = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    own.setDatabaseName(databaseFile);
    own.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    // The result isn't tested here because analyzeEllipsoid checks isOpen and returns false, which
    // leads to an empty map.
    own.open();
    if (analyzeEllipsoid(own, map)) {
      map.insert(QStringLiteral("Projection"), KT::Widgets::ProjectionDisplayNames);
    } else {
      qDebug() << "get ellipsoidName error;";
      map.clear();
    }
    own.close();
  }
  QSqlDatabase::removeDatabase(name);
  return map;
}

void RtkCoordinateConversionParamWidget::onListsLoaded() {
  ellipsoidLists = listWatcher->result();

  ellipsoidNames.clear();
  for (const QVariant& entry : ellipsoidLists.value(QStringLiteral("Ellipsoid"))) {
    if (!entry.canConvert<QStringList>()) {
      qWarning() << "Value cannot be converted to QStringList:" << entry;
      continue;
    }
    const QStringList parts = entry.toStringList();
    if (parts.isEmpty()) continue;
    // Maps the name to the last element, the reciprocal flattening; the axis stays available in
    // ellipsoidLists.
    ellipsoidNames.insert(parts.first(), parts.last());
  }
  form->EllipsoidComboBox->addItems(ellipsoidNames.keys());

  QStringList projections;
  for (const QVariant& entry : ellipsoidLists.value(QStringLiteral("Projection"))) {
    if (!entry.canConvert<QStringList>()) {
      qWarning() << "Value cannot be converted to QStringList:" << entry;
      continue;
    }
    const QStringList parts = entry.toStringList();
    if (!parts.isEmpty()) projections << parts.first();
  }
  projections.sort(Qt::CaseSensitive);
  form->projectionComBobox->addItems(projections);

  for (QComboBox* continent : {form->planeGridContinent, form->elevationGridContinent, form->geoidContinent}) {
    // Adding the first item to an empty box would already emit currentIndexChanged, before the
    // other continents are in. Signals are held back while filling, and then index 0 is announced
    // once by hand.
    const bool blocked = continent->blockSignals(true);
    continent->addItem(QCoreApplication::translate(kWidgetContext, "Global"));
    continent->addItems(regionsByContinent->keys());
    continent->setCurrentIndex(0);
    continent->blockSignals(blocked);
    Q_EMIT continent->currentIndexChanged(0);
  }

  downloadGrid();

  listWatcher->deleteLater();
  listWatcher = nullptr;
}

// Replaces gridFilesByRegion with the service's current answer. The map is cleared first, so every
// early return leaves it empty. The call returns only after the reply has ended, while a local
// event loop keeps the dialog responding.
void RtkCoordinateConversionParamWidget::downloadGrid() {
  gridFilesByRegion.clear();
  if (networkManager == nullptr) networkManager = new QNetworkAccessManager(this);

  QUrl url = getCurrentSuitableServer(SERVICE_COORDINATE_MODEL, 1, 5000);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("pageNo"), QStringLiteral("1"));
  query.addQueryItem(QStringLiteral("pageSize"), QStringLiteral("1000"));
  url.setQuery(query);
  // The maker's services are reached only over https or on a loopback host.
  if (!isSecureServiceAddress(url)) {
    qDebug().noquote() << "Error: the model-list address is not secure (neither https nor a loopback host):"
                       << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    qWarning() << "Invalid JSON data";
    return;
  }
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QStringLiteral("application/x-www-form-urlencoded;charset=utf-8"));
  // A server that accepts and never answers must not hold the editor for
  // ever: the transfer has a bound, after which it ends as an error.
  request.setTransferTimeout(g_transferTimeoutMs.loadRelaxed());
  QNetworkReply* reply = networkManager->get(request);
  QEventLoop loop;
  connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The check matters because a reply that has already finished won't emit finished again, and the
  // loop would then have nothing to end it.
  if (!reply->isFinished()) loop.exec();

  QByteArray body;
  if (reply->error() != QNetworkReply::NoError) {
    qDebug() << "Error:" << reply->errorString();
  } else {
    body = reply->readAll();
    qDebug() << "Response:" << body;
  }
  reply->deleteLater();

  // After a failed transfer the body is still empty, so it fails the object test here and takes
  // the same exit as malformed JSON.
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) {
    qWarning() << "Invalid JSON data";
    return;
  }
  // The list sits two levels down, as in {"data":{"data":[{"modelName":"M1","district":"D1"}]}},
  // which adds M1 under the translated D1. Models sharing a district are appended in the order
  // received.
  const QJsonValue outer = doc.object().value(QStringLiteral("data"));
  if (!outer.isObject()) return;
  const QJsonValue inner = outer.toObject().value(QStringLiteral("data"));
  if (!inner.isArray()) return;
  for (const QJsonValue& element : inner.toArray()) {
    if (!element.isObject()) continue;
    const QJsonObject model = element.toObject();
    const QString modelName = model.value(QStringLiteral("modelName")).toString();
    const QString district =
        QCoreApplication::translate(kWidgetContext, model.value(QStringLiteral("district")).toString().toUtf8().constData());
    gridFilesByRegion[district].append(modelName);
  }
}
