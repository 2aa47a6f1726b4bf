#pragma once
// The private part of the RTK registration dialog: the conversion of the RTK
// positions into the target coordinate system (locally through PROJ, through
// the conversion service, or read from a converted point file) and the part
// files of the registration's work folder.
//
// Every operation here may run on a pool thread: nothing touches the GUI, and
// the coordinate database is reached through a connection of the calling
// thread's own, made from the file name and open state that the dialog
// captured on its thread.
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtSql/QSqlDatabase>

#include <functional>
#include <string>
#include <vector>

#include "conversion/BLHCoordinate.h"
#include "conversion/ENUCoordinate.h"

class CRSItemDeleteDelegate;
class PresetCoordinateSystemDlg;
class NexorimToolButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class Qldata_pack;
class RtkCoordinateConversionParamWidget;
class vkHObject;

namespace KT::Widgets {

class MappingAdvanecdSettingDialog;
class RtkCoordinateConversion;

class RtkCoordinateConversionPrivate : public QObject {
  Q_OBJECT

 public:
  RtkCoordinateConversionPrivate();
  ~RtkCoordinateConversionPrivate() override;

  // --- Conversion of the RTK positions ---

  // Transforms the points from WGS84 longitude/latitude/height to the system
  // "EPSG:<epsgCode>" (decimal digits), easting before northing (longitude
  // before latitude for a geographic system), and appends them to `out`.
  // False, with "PJ dll error" in the log and `out` unchanged, when the
  // transformation cannot be set up; false with `out` unchanged as well when
  // any point does not transform to finite coordinates. An empty input gives
  // true. Each call works in a PROJ context of its own, so calls on several
  // threads at once are safe.
  bool RtklocalTrans(const char* epsgCode, const std::vector<BLHCoordinate>& points,
                     std::vector<ENUCoordinate>& out) const;

  // Converts the points through the coordinate-conversion service for the
  // system `targetName` of the coordinate database, described by
  // `parameters`, in requests of at most 2000 points, and appends the results
  // in input order. True only when every request was answered with exactly
  // its points; otherwise `out` is left as it was and the result is false.
  // Refuses, before connecting, an address that may not carry the service
  // token (see isSecureServiceAddress). Waits in a local event loop, so any
  // thread may call it; the network objects are made on the calling thread
  // for the call.
  bool RtkServerResult(const QString& targetName, const QJsonObject& parameters,
                       const std::vector<BLHCoordinate>& points, std::vector<ENUCoordinate>& out) const;

  // Appends the points of a converted point file (an RTK data file of
  // version 0 whose values 2 to 4 of each record are east, north and up). A
  // record gives a point only when the file holds those values; a file that
  // holds fewer records than its header counts is logged.
  void readConvertedPointFile(const std::string& utf8Path, std::vector<ENUCoordinate>& out) const;

  // The identifier of the coordinate system `name` in the coordinate
  // database, 0 when there is none (or the database is not open). Opens a
  // connection of its own for the call.
  int getId(const QString& name) const;

  // The coordinate database the dialog opened: its file and whether the
  // dialog's connection is open, as read on the dialog's thread.
  void setCoordinateDatabase(const QString& fileName, bool open);

  // --- Part files of the registration's work folder ---

  // Empties `folder` of its files and writes `container` there as
  // "decode.qldata" (the folder serving as the writer's work folder). False
  // for a null container, for a folder that must never be emptied (empty
  // path, a root, the home folder; nothing is deleted then) and when the
  // container could not be written (it needs a base-time part).
  static bool encodeQldataForDecoding(Qldata_pack* container, const QString& folder);

  // The geodetic points of an RTK text: per line of at least eleven fields,
  // longitude = field 5 and latitude = field 4 (radians, in degrees here),
  // height = field 6 + field 10 (fields counted from 0). Other lines are
  // logged ("rtkText vonvert error") and skipped.
  std::vector<BLHCoordinate> convertRTKdataToCoordinateFormat(const QString& path) const;

  // Replaces fields 1 to 3 of line i of the RTK text with point i (east,
  // north, up). False, the file unchanged, when it does not open or holds
  // more lines than there are points, or the new text cannot be written.
  bool writeConvertedCoordinates(const QString& path, const std::vector<ENUCoordinate>& points) const;

  // True when `folder` holds plain files and every one of `names` among them
  // (case-sensitive); false for a folder without files.
  bool hasAllFiles(const QString& folder, const QStringList& names) const;

  // --- The registration run ---

  // What the run needs of the dialog, read on the GUI thread before the run
  // goes to the pool: the conversion history and the dialog's database
  // connection may only be used there.
  struct CapturedValues {
    QString targetName;         // the target coordinate system
    bool useRtkFile = false;    // the RTK-file option is ticked
    QString rtkFilePath;        // the chosen RTK file
    QJsonObject parameters;     // the target's parameters from the history
    QString databaseFile;       // the dialog database's file
    bool databaseOpen = false;  // and whether its connection is open
  };

  // The advanced settings whose receiver offsets replace the recorded lever
  // arm; may be null (the dialog keeps it).
  void setSettingDialog(MappingAdvanecdSettingDialog* dialog) { settingDialog_ = dialog; }

  // Registers the cloud `source` to its converted RTK positions in the work
  // folder `folder` (decoded there): the checks, the lever arm, the
  // alignment, the transformed `target` (the source itself when null) and
  // the rewritten container "newdecode.qldata", attached to the target.
  // 1 registered, -2 input missing or unusable (or an output not written),
  // -3 registered before, -4 no lever arm. Errors of the file system, the
  // YAML reader and the alignment are thrown.
  int activeRtkAlgorithm(vkHObject* source, vkHObject* target, QString folder);

  // One registration run: the source cloud's container unpacked into the
  // decode folder, the RTK positions converted into the target system
  // (through the service when online, else the EPSG database and PROJ, or
  // taken from a converted RTK file) and written back, the registration,
  // and the target system's name recorded in the result's status.
  // 1 done, -1 the conversion failed, -2 any other failure, else the
  // registration's code.
  int startCoordinateTransformation(vkHObject* source, vkHObject* target, const CapturedValues& captured);

  // --- The registration dialog's side (GUI thread only) ---

  // The dialog's widgets, set up on its content widget.
  struct Form {
    QVBoxLayout* verticalLayout = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QLabel* label = nullptr;
    QComboBox* comboBox = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    NexorimToolButton* detailsButton = nullptr;
    QFrame* line = nullptr;
    NexorimToolButton* editButton = nullptr;
    NexorimToolButton* customButton = nullptr;
    QGridLayout* gridLayout = nullptr;
    QCheckBox* ppkFileEnable = nullptr;
    QLineEdit* lineEdit = nullptr;
    QToolButton* browserButton = nullptr;
  };

  // The private part of `owner`; the constructor of the dialog runs
  // creatDialog, connectReactions and readAllDataToUI.
  explicit RtkCoordinateConversionPrivate(RtkCoordinateConversion* owner);

  // The form, the database, the Advanced Settings button, the editor, the
  // delete delegate and the list of history names.
  void creatDialog();
  // The reactions of the dialog's widgets, sub-dialogs and list.
  void connectReactions();
  // Reads the continent catalogue on the pool; storeContinentRegions takes
  // the result on the GUI thread.
  void readAllDataToUI();
  void storeContinentRegions(const QMap<QString, QStringList>& regions);
  // The OK flow: the checks, the copy, the pool run behind the waiting
  // indicator, the outcome; the dialog is accepted once a cloud was chosen.
  void runRegistration();
  // The values a run needs, read from the form and the history here.
  CapturedValues captureValues() const;
  // The coordinate-file browser and the deletion of a list entry.
  void browseCoordinateFile();
  void deleteEntry(const QModelIndex& index);
  // Puts the history names into the list, signals blocked.
  void fillTargetList();
  void replaceSettingDialog(MappingAdvanecdSettingDialog* dialog);

  Form* form = nullptr;
  RtkCoordinateConversion* owner = nullptr;
  QMap<QString, QStringList> countryMap;
  QSqlDatabase database;
  QPushButton* advancedSettingsButton = nullptr;
  RtkCoordinateConversionParamWidget* editor = nullptr;
  PresetCoordinateSystemDlg* presetPicker = nullptr;

  // Test seam: runs first inside every pool job of runRegistration (it may
  // block or throw); empty restores the plain job.
  static void setRegistrationJobHookForTesting(std::function<void()> hook);

 private:
  QString coordinateDatabaseFile_;
  bool coordinateDatabaseOpen_ = false;
  MappingAdvanecdSettingDialog* settingDialog_ = nullptr;
  // Set when the dialog made or was given the settings dialog: it is then
  // deleted with this part.
  bool ownsSettingDialog_ = false;
};

}  // namespace KT::Widgets
