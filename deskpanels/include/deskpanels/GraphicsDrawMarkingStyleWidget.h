#pragma once
// Editor of the style of measurement labels (box and text colours, font
// size, decimals, unit, and whether the unit and the value are shown). It
// works like the line-style editor: live edits with a redraw of all views,
// Cancel back to the values at hand-in, "Reset" to the defaults.
#include <memory>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

namespace KT {
namespace GraphicsVector {
class GraphicsDrawMarkingStyle;
}
namespace Widgets {

class GraphicsDrawMarkingStylePrivate;

class DESKPANELS_EXPORT GraphicsDrawMarkingStyleWidget : public NexorimFramelessDialog {
  Q_OBJECT
 public:
  explicit GraphicsDrawMarkingStyleWidget(QWidget* parent = nullptr);
  ~GraphicsDrawMarkingStyleWidget() override;

  void setContextGraphicsDrawMarkingStyle(std::weak_ptr<KT::GraphicsVector::GraphicsDrawMarkingStyle> style);
  void updateUIFromModel();

 public Q_SLOTS:
  void slotUIButtonOk() override;
  void slotUIButtonCancel() override;
  void slotUIButtonApply() override;

 private:
  GraphicsDrawMarkingStylePrivate* d;
};

}  // namespace Widgets
}  // namespace KT
