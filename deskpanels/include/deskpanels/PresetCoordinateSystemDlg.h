#pragma once
// The picker of predefined coordinate systems: a continent, a region of it,
// and the systems the coordinate database lists for that region. The caller
// shows it and reacts to finished(1) / finished(0).
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtSql/QSqlDatabase>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QStringListModel;

class DESKPANELS_EXPORT PresetCoordinateSystemDlg : public KT::Widgets::NexorimFramelessDialog {
  Q_OBJECT
 public:
  struct Form {
    QGridLayout* gridLayout = nullptr;
    QLabel* label = nullptr;
    QComboBox* mainlandComBobox = nullptr;
    QLabel* label_2 = nullptr;
    QComboBox* countryComBobox = nullptr;
    QLabel* label_3 = nullptr;
    QComboBox* NeworkCoordinateSystem = nullptr;
  };

  PresetCoordinateSystemDlg(const QMap<QString, QStringList>& continents, const QSqlDatabase& database,
                            QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~PresetCoordinateSystemDlg() override;

  // The chosen entry, or whatever was typed into the list's field.
  QString currentCoordinateName() const;

  void slotUIButtonOk() override;
  void slotUIButtonCancel() override;

  void slotMainlandComBoBoxChange(int index);
  void slotCountryComBoBoxChange(int index);

 private:
  QMap<QString, QStringList> continents;
  QSqlDatabase database;
  QStringListModel* nameModel = nullptr;
  QStringList allRegions;
  Form* ui = nullptr;
};
