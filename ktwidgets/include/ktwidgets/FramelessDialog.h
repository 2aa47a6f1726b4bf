#pragma once
#include <QIcon>
#include <QSize>
#include <QString>

#include "ktwidgets/OrvikDialogBase.h"
#include "ktwidgets_export.h"

class QAction;
class QHBoxLayout;
class QLayout;
class QPaintEvent;
class QPushButton;
class QShowEvent;
class QVBoxLayout;

namespace KT {
namespace Widgets {

class FramelessDialogPrivate;
class TitleBar;

// The boolean dynamic property that marks Cancel-like buttons (Cancel and
// Apply of the dialog bases, and the buttons of other dialogs that want the
// same look) for the theme style sheets.
constexpr char kCancelButtonProperty[] = "nexorimcancelbutton";

// A frameless, translucent dialog that draws its own dark rectangle inside a
// 10-pixel transparent rim: a title bar with only the close button, the
// content between two separator lines and a bottom row of Cancel, Apply
// (hidden) and OK. A window helper lets the user drag it by the title bar.
// The content goes in at index 2 of the main layout through getContentHolder,
// SetContentHolder or setLayout; a later content stands above an earlier one.
class KTWIDGETS_EXPORT FramelessDialog : public OrvikDialogBase {
  Q_OBJECT
 public:
  explicit FramelessDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~FramelessDialog() override;

  void initStyleSheet() override;
  // Called by the window helper after every move of the dialog; does nothing
  // here, subclasses follow their own moves.
  virtual void updateMoveEvent();

  TitleBar* getTitleBar() const;
  QVBoxLayout* getMainLayout() const;
  QHBoxLayout* bottomLayout() const;
  QWidget* bottomWidget() const;
  QPushButton* GetOKButton() const;
  QPushButton* GetCancelButton() const;
  QPushButton* GetApplyButton() const;

  // Inserts the widget as the content unless getContentHolder has already
  // made one; the widget is not remembered as content holder.
  void SetContentHolder(QWidget* widget);
  // Inserts the layout as the content (its own margins are kept). Hides
  // QWidget::setLayout: the dialog's own layout is the main layout.
  void setLayout(QLayout* layout);
  // The layout given to setLayout, else the content holder's layout, else
  // null (never the main layout).
  QLayout* layout() const;

  // The title bar's title; the native window title stays empty.
  void setWindowTitle(const QString& title);
  QString windowTitle() const;
  // Icon of the logo button and the native window icon.
  void setWindowIcon(const QIcon& icon);
  QIcon windowIcon() const;
  void setWindowTitleAlignment(Qt::Alignment alignment);
  void hideTitleIcon();
  void setTitleButtonIcon(const int& type, const QIcon& icon);
  void setTtitleBarButtonSize(const int& type, QSize size);
  void setTtitleBarButtonStyle(const int& type, QString styleSheet);
  void setTitleBarLabelStyleSheet(QString styleSheet);
  void appendExtendTitleButton(QAction* action, QSize buttonSize, QSize iconSize);
  void insertExtendTitleButton(int index, QAction* action, QSize buttonSize, QSize iconSize);

  void setCloseButtonVisible(bool visible);
  bool getCloseButtonVisible() const;
  void setMinButtonVisible(bool visible);
  // Showing leaves exactly one of maximise and restore visible, after the
  // dialog's state; hiding also switches resizing off.
  void setMaxButtonVisible(bool visible);
  void setOKButtonVisible(bool visible);
  void setCancelButtonVisible(bool visible);
  void setApplyButtonVisible(bool visible);
  void setOKButtonDefault(bool isDefault);
  void setDialogMovable(bool movable);
  void setDialogtMovable(bool movable);
  void setDialogResizable(bool resizable);
  void setRubberBandOnMove(bool on);
  void setRubberBandOnResize(bool on);
  void setHorizontalLineHeight(int height);
  // The look of the message box: logo button and title label restyled, the
  // logo button shown.
  void setMessageboxStyleSheet();

 public Q_SLOTS:
  void show();
  void showMaximized();
  void showNormal();
  void swithMaxNormal();

 protected:
  // The clicks of OK and Cancel: accept and reject.
  virtual void onOk();
  virtual void onCancel();
  // Made on the first call and inserted as the content.
  QWidget* getContentHolder();

  void paintEvent(QPaintEvent* event) override;
  // Fixes the size: a shown dialog cannot be resized.
  void showEvent(QShowEvent* event) override;
  // Paint the dialog's background; call from paintEvent only.
  void drawShadowBorder();
  void drawSolidBorder();

 private:
  FramelessDialogPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
