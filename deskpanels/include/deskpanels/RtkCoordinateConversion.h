#pragma once
// The RTK registration dialog: the user picks a target coordinate system
// (from the conversion history, a preset or a custom definition) and,
// optionally, a coordinate file; OK copies the selected point cloud,
// registers the copy to its RTK positions on the thread pool while a waiting
// indicator is up, reports the outcome and hands a registered copy to the
// project tree. The host may also run the registration directly
// (startCoordinateTr).
#include <QtCore/QString>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

class QLineEdit;
class QWidget;
class vkHObject;

namespace KT::Widgets {

class MappingAdvanecdSettingDialog;
class RtkCoordinateConversionPrivate;

class DESKPANELS_EXPORT RtkCoordinateConversion : public NexorimFramelessDialog {
  Q_OBJECT

 public:
  explicit RtkCoordinateConversion(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~RtkCoordinateConversion() override;

  // False (and the coordinate-file field marked) when the ticked coordinate
  // file is missing; else whether a target system is chosen.
  bool checkUi();
  // Shows the message of a registration result code; 1 and codes without a
  // message show nothing.
  void checkResultErrors(int code);
  // The coordinate file's path while its option is ticked, else "".
  QString getPPkFilePath() const;
  // The normal look when valid, else the error look; null is ignored.
  void setLineEditStyle(QLineEdit* edit, bool valid);
  // A non-null dialog replaces the settings dialog (the previous one is
  // deleted unless it is the same); null forgets the current one without
  // deleting it.
  void setSettingDialogPtr(MappingAdvanecdSettingDialog* dialog);
  // The content widget, its layout's margins set to 0.
  QWidget* getCenterWidget();

  // Registers `source` into `target` on the calling thread with the form's
  // current values; the result code as for checkResultErrors.
  int startCoordinateTr(vkHObject* source, vkHObject* target);
  int rtkCoordinateResult(vkHObject* source, vkHObject* target);

  void slotUIButtonOk() override;

 private:
  RtkCoordinateConversionPrivate* d = nullptr;
};

}  // namespace KT::Widgets
