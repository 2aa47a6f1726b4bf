#pragma once
// The parameters of the forestry ground extraction: grid size, ground
// thickness and density sampling, read by the host after the dialog closes.
// Nothing is stored; every dialog starts from the defaults. While the user
// moves between the fields the dialog sends a hint for the status line.
#include <QtCore/QString>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

namespace KT {
namespace Widgets {

class ForestryGroundDialogPrivate;

class DESKPANELS_EXPORT ForestryGroundDialog : public NexorimFramelessDialog {
  Q_OBJECT
 public:
  // The flags are not used: the base dialog chooses its own.
  explicit ForestryGroundDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~ForestryGroundDialog() override;

  float getGroundGridSizeValue() const;
  float getGroundThickness() const;
  float getPointDensity() const;
  // The mesh field is built but hidden, so this is always its default.
  float getMeshParamer() const;

 Q_SIGNALS:
  void signalStateInformationChanged(QString strMessage);

 private:
  friend class ForestryGroundDialogPrivate;
  ForestryGroundDialogPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
