#pragma once
#include <QDialog>

#include "ktwidgets_export.h"

namespace KT {
namespace Widgets {

// Base of the application's dialogs that follow the colour theme: each one
// registers with the style manager when it is built and restyles itself in
// initStyleSheet whenever the theme changes.
class KTWIDGETS_EXPORT OrvikDialogBase : public QDialog {
  Q_OBJECT
 public:
  // The dialog gets the given flags plus Qt::BypassWindowManagerHint.
  explicit OrvikDialogBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~OrvikDialogBase() override;

  // Applies the dialog's style sheets and themed icons.
  virtual void initStyleSheet() = 0;

 public Q_SLOTS:
  void onInitStyleSheet();
};

}  // namespace Widgets
}  // namespace KT
