#pragma once
// Editor of the line style of new vector shapes (shape, width, colour). The
// host hands in a weak reference to its live style; every change of a
// control goes into that style at once and all views are redrawn. OK keeps
// the edits, Cancel (or the title bar's close) puts back the values at
// hand-in, and the Apply button, shown as "Reset", puts the defaults in.
#include <memory>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

namespace KT {
namespace GraphicsVector {
class GraphicsDrawLineStyle;
}
namespace Widgets {

class GraphicsDrawLineStylePrivate;

class DESKPANELS_EXPORT GraphicsDrawLineStyleWidget : public NexorimFramelessDialog {
  Q_OBJECT
 public:
  explicit GraphicsDrawLineStyleWidget(QWidget* parent = nullptr);
  ~GraphicsDrawLineStyleWidget() override;

  // Keeps the reference (never the style) and copies the live values into
  // the backup that Cancel restores. The controls are not refreshed here.
  void setContextGraphicsDrawLineStyle(std::weak_ptr<KT::GraphicsVector::GraphicsDrawLineStyle> style);
  // Sets the controls from the live style without writing anything back.
  void updateUIFromModel();

 public Q_SLOTS:
  void slotUIButtonOk() override;
  void slotUIButtonCancel() override;
  void slotUIButtonApply() override;

 private:
  GraphicsDrawLineStylePrivate* d;
};

}  // namespace Widgets
}  // namespace KT
