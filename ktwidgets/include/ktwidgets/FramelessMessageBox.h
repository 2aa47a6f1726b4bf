#pragma once
#include <QByteArray>
#include <QDialogButtonBox>
#include <QList>
#include <QMessageBox>
#include <QPixmap>
#include <QString>

#include "ktwidgets/FramelessDialog.h"
#include "ktwidgets_export.h"

class QAbstractButton;
class QCheckBox;
class QCloseEvent;
class QEvent;
class QKeyEvent;
class QPushButton;
class QResizeEvent;
class QShowEvent;

namespace KT {
namespace Widgets {

class FramelessMessageBoxPrivate;

// The message box of the application: a frameless dialog with the dark body
// whose interface and results are those of QMessageBox (standard and custom
// buttons, default and escape buttons, detail text, check box, copy to the
// clipboard, open(receiver, member)). The look differs: the box is 444 pixels
// wide, its standard buttons carry their own texts and colours, the icon
// stands in the title bar and the text fills the body. The informative text
// stands under the main text, the details area under the body.
class KTWIDGETS_EXPORT FramelessMessageBox : public FramelessDialog {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)
  Q_PROPERTY(QMessageBox::Icon icon READ icon WRITE setIcon)
  Q_PROPERTY(QPixmap iconPixmap READ iconPixmap WRITE setIconPixmap)
  Q_PROPERTY(Qt::TextFormat textFormat READ textFormat WRITE setTextFormat)
  Q_PROPERTY(QMessageBox::StandardButtons standardButtons READ standardButtons WRITE setStandardButtons)
  Q_PROPERTY(QString detailedText READ detailedText WRITE setDetailedText)
  Q_PROPERTY(QString informativeText READ informativeText WRITE setInformativeText)
  Q_PROPERTY(Qt::TextInteractionFlags textInteractionFlags READ textInteractionFlags WRITE setTextInteractionFlags)

 public:
  explicit FramelessMessageBox(QWidget* parent = nullptr);
  FramelessMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                      QMessageBox::StandardButtons buttons = QMessageBox::NoButton, QWidget* parent = nullptr,
                      Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  ~FramelessMessageBox() override;

  void addButton(QAbstractButton* button, QMessageBox::ButtonRole role);
  QPushButton* addButton(const QString& text, QMessageBox::ButtonRole role);
  // Also clears the auto-add-OK flag and gives the button its standard text.
  QPushButton* addButton(QMessageBox::StandardButton button);
  void removeButton(QAbstractButton* button);

  QList<QAbstractButton*> buttons() const;
  QMessageBox::ButtonRole buttonRole(QAbstractButton* button) const;
  QPushButton* button(QMessageBox::StandardButton which) const;
  QMessageBox::StandardButton standardButton(QAbstractButton* button) const;
  QMessageBox::StandardButtons standardButtons() const;
  void setStandardButtons(QMessageBox::StandardButtons buttons);

  QPushButton* defaultButton() const;
  void setDefaultButton(QPushButton* button);
  // OK stays the default whenever the box has an OK button.
  void setDefaultButton(QMessageBox::StandardButton button);
  QAbstractButton* escapeButton() const;
  void setEscapeButton(QAbstractButton* button);
  void setEscapeButton(QMessageBox::StandardButton button);
  QAbstractButton* clickedButton() const;

  QString text() const;
  void setText(const QString& text);
  Qt::TextFormat textFormat() const;
  void setTextFormat(Qt::TextFormat format);
  Qt::TextInteractionFlags textInteractionFlags() const;
  void setTextInteractionFlags(Qt::TextInteractionFlags flags);

  QMessageBox::Icon icon() const;
  // The themed picture of the icon goes into the title bar.
  void setIcon(QMessageBox::Icon icon);
  QPixmap iconPixmap() const;
  // Leaves the title bar's icon alone.
  void setIconPixmap(const QPixmap& pixmap);

  QString informativeText() const;
  void setInformativeText(const QString& text);
  QString detailedText() const;
  void setDetailedText(const QString& text);

  QCheckBox* checkBox() const;
  void setCheckBox(QCheckBox* checkBox);

  // The title bar's title.
  void setWindowTitle(const QString& title);
  // As QMessageBox: a window-modal box with a parent becomes a sheet, any
  // other a dialog (the window flags are replaced); OK ends as the default.
  void setWindowModality(Qt::WindowModality modality);

  // Connects buttonClicked (a member with a '*' in its signature) or
  // finished(int) to the receiver until the first click, and opens the box
  // window-modal.
  void open(QObject* receiver, const char* member);
  using QDialog::open;

  // Texts and colours of the standard buttons that the box has.
  void setDefaultOKButton();
  // The standard text of that button, if the box has it.
  void retranslateButtonUi(QMessageBox::StandardButton button);
  void changeButtonText(QDialogButtonBox::StandardButton button, QString text);
  void setButtonIsVisiable(QDialogButtonBox::StandardButton button, bool visible);

  static void about(QWidget* parent, const QString& title, const QString& text);
  static void aboutQt(QWidget* parent, const QString& title = QString());

  static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
  static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
  static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                              QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
  static QMessageBox::StandardButton question(
      QWidget* parent, const QString& title, const QString& text,
      QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

  // The same with a boolean dynamic property set on the box (skipped for a
  // null name) and the choice of the title bar's close button.
  static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                                 const char* propertyName, bool propertyValue,
                                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                                 bool closeButtonVisible = true);
  static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                             const char* propertyName, bool propertyValue,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                             bool closeButtonVisible = true);
  static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                              const char* propertyName, bool propertyValue,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                              QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                              bool closeButtonVisible = true);
  static QMessageBox::StandardButton question(
      QWidget* parent, const QString& title, const QString& text, const char* propertyName, bool propertyValue,
      QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton, bool closeButtonVisible = true);

 Q_SIGNALS:
  void buttonClicked(QAbstractButton* button);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private Q_SLOTS:
  void slot_buttonClicked(QAbstractButton* button);
  void slot_clicked(QMessageBox::StandardButton button, QMessageBox::ButtonRole role);

 private:
  friend class FramelessMessageBoxPrivate;
  FramelessMessageBoxPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
