#pragma once
// The dialog in which the user defines a custom target coordinate system:
// name, ellipsoid, projection and the optional local corrections. The
// ellipsoid and projection lists load in the background right after
// construction; then the coordinate-model list is fetched from the
// coordinate web service.
#include <QtCore/QFutureWatcher>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtSql/QSqlDatabase>

#include "deskpanels/CoordinateSystemParam.h"
#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

class QNetworkAccessManager;
class RtkCoordinateConversionParamForm;
class RtkCoordinateConversionParamWidgetTest;

class DESKPANELS_EXPORT RtkCoordinateConversionParamWidget : public KT::Widgets::NexorimFramelessDialog {
  Q_OBJECT
 public:
  using ListMap = QMap<QString, QVariantList>;

  // regionsByContinent (continent -> region names) is kept by reference and
  // must outlive the editor; database is the creator's open connection to
  // the coordinate database.
  RtkCoordinateConversionParamWidget(const QMap<QString, QStringList>& regionsByContinent,
                                     const QSqlDatabase& database, QWidget* parent = nullptr);
  ~RtkCoordinateConversionParamWidget() override;

  // The parameter object built by the last OK (empty before).
  QJsonObject parameterJson() const;
  // The text of the coordinate-system name field.
  QString coordinateSystemName() const;

  // Puts the "Ellipsoid" list of the program folder's ellipsoid file into the
  // map when the database holds at least one record with an ellipsoid.
  static bool analyzeEllipsoid(const QSqlDatabase& database, ListMap& map);
  // The background task: opens a connection of its own to the database file
  // (when the editor's connection was open), reads the lists and removes the
  // connection again.
  static ListMap loadLists(const QString& databaseFile, bool databaseOpen);
  // Fetches the coordinate-model list into the district map; returns when
  // the reply has been handled.
  void downloadGrid();

  // The parts of a record as the form shows them. A projection value,
  // plane-correction origin or fit coefficient is present exactly when its
  // field is visible.
  KT::Widgets::EllipsoidStruct getEllipsoidData();
  KT::Widgets::ProjectionStruct getProjectionData();
  KT::Widgets::SevenParamsStruct getSevenParamsData();
  KT::Widgets::FourParamsStruct getFourParamsData();
  KT::Widgets::HeightFitStruct getHeightFitData();
  KT::Widgets::PlaneGridStruct getPlaneGridData();
  KT::Widgets::HeightGridStruct getHeightGridData();
  KT::Widgets::GeoidStruct getGeoidData();
  // Whether the form describes the same system as the stored record.
  bool isSameAsStored(const KT::Widgets::CoordinateSystemParam& stored);

  // Loads the preset of that name from the coordinate database (the default
  // record for an empty name); false, with the form unchanged, when nothing
  // could be loaded.
  bool setTargetName(const QString& name);
  // Copies the record and fills every page of the form with it.
  void showCoordinateParam(const KT::Widgets::CoordinateSystemParam& record);
  // Builds the parameter object from the form (without the name).
  void collectCoordinateParam();
  void setCoordinateParam(const QJsonObject& object);
  bool checkParam() const;

  void slotUIButtonOk() override;
  void slotUIButtonCancel() override;

 private:
  void connectSignals();
  void onListsLoaded();

  // The form's reactions.
  void onTabChanged(int index);
  void onEllipsoidChosen(const QString& text);
  void onProjectionChosen(const QString& text);
  void applyPlaneCorrectionMode(int index);
  void applyFittingMethod(int index);
  void applyPlaneGridType(int index);
  void onSectionSwitched(QObject* sender, int state);
  void onListRefresh(QObject* sender);
  void onAngleTextChanged(QObject* sender);
  void onContinentChosen(QObject* sender, int index);
  template <class T>
  T* field(const char* name) const;

  QSqlDatabase database;
  ListMap ellipsoidLists;
  KT::Widgets::CoordinateSystemParam currentParam;
  QNetworkAccessManager* networkManager = nullptr;
  QJsonObject storedParam;
  const QMap<QString, QStringList>* regionsByContinent;
  QMap<QString, QStringList> gridFilesByRegion;
  QMap<QString, QString> ellipsoidNames;
  RtkCoordinateConversionParamForm* form = nullptr;
  QFutureWatcher<ListMap>* listWatcher = nullptr;

  friend class RtkCoordinateConversionParamWidgetTest;
};
