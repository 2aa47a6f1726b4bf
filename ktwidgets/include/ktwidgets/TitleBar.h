#pragma once
#include <QFrame>
#include <QIcon>
#include <QSize>
#include <QString>

#include "ktwidgets_export.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace KT {
namespace Widgets {

class TitleBarPrivate;

// The drawn title bar of the frameless dialogs: a 48-pixel strip with a logo
// button, the title, a row for extra action buttons and the minimise,
// maximise, restore and close buttons. It reports clicks as signals and keeps
// the maximise and restore buttons in step with its idea of the window state;
// the dialog that owns it changes the window. Button icons come from the
// theme folder of the moment the bar is built.
class KTWIDGETS_EXPORT TitleBar : public QFrame {
  Q_OBJECT
 public:
  // The integer button types of the button operations; any other value is
  // ignored (setters) or gives a null result (getters).
  enum ButtonType { LogoButton = 0,
                    MinimiseButton = 1,
                    MaximiseButton = 2,
                    RestoreButton = 3,
                    CloseButton = 4 };

  explicit TitleBar(QWidget* parent = nullptr);
  ~TitleBar() override;

  // Also aligns the title left and vertically centred again.
  void setTitle(const QString& title);
  QString title() const;
  void setTitleAlignment(Qt::Alignment alignment);
  void setTitleVisible(bool visible);
  bool isTitleVisible() const;
  QLabel* titleLabel() const;

  void setTitleButtonVisible(int type, bool visible);
  // The button's real visibility: false while the bar's window is hidden.
  bool isTitleButtonVisible(int type) const;
  void setTitleButtonIcon(int type, const QIcon& icon);
  QIcon titleButtonIcon(int type) const;
  void setTitleButtonToolTip(int type, const QString& tip);
  QString titleButtonToolTip(int type) const;
  QToolButton* titleButton(int type) const;
  QToolButton* getButtonByType(int type) const;

  // Shows the maximise button when m is false and the restore button when m
  // is true; a button hidden through setTitleButtonVisible stays hidden.
  void setMaximized(bool m);

  // A tool button for the action (its icon, tool tip and default action) in
  // the row of extra buttons, at the index or at the end.
  QToolButton* insertExtendTitleButton(int index, QAction* action, const QSize& buttonSize, const QSize& iconSize);
  QToolButton* appendExtendTitleButton(QAction* action, const QSize& buttonSize, const QSize& iconSize);

  QWidget* topLeftWidget() const;
  QHBoxLayout* topLayout() const;
  QHBoxLayout* titleBarMainLayout() const;

 public Q_SLOTS:
  // The user clicked maximise or restore: swaps the two buttons, emits
  // normaled when the bar was maximised, else maximumed, and flips its state.
  void switchMaxMin();

 Q_SIGNALS:
  void maximumed();
  void minimuned();
  void normaled();
  void closed();

 private:
  TitleBarPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
