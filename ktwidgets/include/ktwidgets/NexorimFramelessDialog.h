#pragma once
#include <QString>

#include "ktwidgets/OrvikDialogBase.h"
#include "ktwidgets_export.h"

class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace KT {
namespace Widgets {

class FramelessHelper;
class NexorimFramelessDialogPrivate;
class TitleBar;

// Base of the application's ordinary dialogs: a frameless window with a
// bordered frame, a 48-pixel title bar with only the close button, a grey
// content area and a bottom row of Cancel, Apply (hidden) and OK. It paints
// nothing itself; its look comes from style sheets selected through its
// object names and dynamic properties. Subclasses fill the content area and
// override the three button slots; the title bar's close button goes to
// slotUIButtonCancel, so an override can refuse to close. Escape is ignored.
class KTWIDGETS_EXPORT NexorimFramelessDialog : public OrvikDialogBase {
  Q_OBJECT
 public:
  // The window flags become Qt::Dialog | Qt::FramelessWindowHint |
  // Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint, whatever
  // was passed.
  explicit NexorimFramelessDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~NexorimFramelessDialog() override;

  void initStyleSheet() override;

  TitleBar* getTitleBar() const;
  QWidget* getContentHolder() const;
  QFrame* getCenterMainFrame() const;
  QWidget* bottomWidget() const;
  QHBoxLayout* bottomLayout() const;
  QLayout* mainLayout() const;
  QHBoxLayout* getCenterHoderLayout() const;
  // The layout given to setLayout; null before.
  QLayout* getContentHolderLayout() const;
  QLayout* getTilteBarLayout() const;
  QPushButton* getOKButton() const;
  QPushButton* getCancelButton() const;
  QPushButton* getApplyButton() const;
  FramelessHelper* getFramelessHelper() const;
  QToolButton* getWindowTitleCloseButton() const;
  // Shows the maximise button as well.
  QToolButton* getWindowTitleMaxButton() const;

  // The layout given to setLayout, else the content widget's layout. Hides
  // QWidget::layout: the dialog's own layout is the outer one.
  QLayout* layout() const;
  // Installs the layout on the content widget and gives that widget its
  // object name and grey background.
  void setLayout(QLayout* layout);
  // The title bar's title; the native window title is not set.
  void setWindowTitle(const QString& title);

 public Q_SLOTS:
  virtual void slotUIButtonOk();
  virtual void slotUIButtonCancel();
  virtual void slotUIButtonApply();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QVBoxLayout* outerLayout_ = nullptr;
  NexorimFramelessDialogPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
