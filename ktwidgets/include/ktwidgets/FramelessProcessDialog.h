#pragma once
#include <QDialog>
#include <QString>
#include <functional>

#include "ktwidgets_export.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace KT {
namespace Widgets {

class FramelessProcessDialogPrivate;

// The application's progress dialog for long operations: a frameless window
// with a title line, a message, a progress bar with a percentage beside it
// and a Cancel button. It keeps the interface and timing of QProgressDialog:
// it stays hidden while the operation is expected to end quickly and shows
// itself once the operation has run, or is estimated to run, for at least
// the minimum duration (4000 ms by default). Callers poll wasCanceled or
// connect to canceled. GUI thread only.
class KTWIDGETS_EXPORT FramelessProcessDialog : public QDialog {
  Q_OBJECT
  Q_DECLARE_PRIVATE(FramelessProcessDialog)
  Q_PROPERTY(bool wasCanceled READ wasCanceled)
  Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
  Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
  Q_PROPERTY(int value READ value WRITE setValue)
  Q_PROPERTY(bool autoReset READ autoReset WRITE setAutoReset)
  Q_PROPERTY(bool autoClose READ autoClose WRITE setAutoClose)
  Q_PROPERTY(int minimumDuration READ minimumDuration WRITE setMinimumDuration)
  Q_PROPERTY(QString labelText READ labelText WRITE setLabelText)

 public:
  // The translated default "Cancel" button (following language changes),
  // an empty message and the range 0 to 100.
  explicit FramelessProcessDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // A null cancelButtonText builds the dialog without a cancel button.
  FramelessProcessDialog(const QString& labelText, const QString& cancelButtonText, int minimum, int maximum,
                         QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // Disconnects every connection of which the dialog is the sender.
  ~FramelessProcessDialog() override;

  // Replace the message label, the cancel button (null: none) and the bar;
  // the old widget is deleted and the new one becomes a child of the dialog.
  void setLabel(QLabel* label);
  void setCancelButton(QPushButton* button);
  // A null bar is refused with a warning.
  void setBar(QProgressBar* bar);

  bool wasCanceled() const;
  int minimum() const;
  int maximum() const;
  int value() const;

  QSize sizeHint() const override;

  QString labelText() const;
  int minimumDuration() const;

  void setAutoReset(bool reset);
  bool autoReset() const;
  void setAutoClose(bool close);
  bool autoClose() const;

  // Sets the text of the dialog's own title line (the window has no frame,
  // so the native window title is left alone).
  void setWindowTitle(const QString& title);

  using QDialog::open;
  // Connects canceled to the receiver's member (a SLOT() string) until the
  // next reset, then opens the dialog window-modally.
  void open(QObject* receiver, const char* member);

  // Where the dialog reads the time: a monotonic clock in milliseconds. The
  // default (a null function) is the dialog's QElapsedTimer; tests install
  // their own clock so that they set the time instead of waiting for it.
  // Installing a clock starts the current run's timing at its present value.
  using ClockMs = std::function<qint64()>;
  void setClockForTiming(ClockMs clock);

 public Q_SLOTS:
  void cancel();
  void reset();
  void setMaximum(int maximum);
  void setMinimum(int minimum);
  void setRange(int minimum, int maximum);
  void setValue(int progress);
  void setLabelText(const QString& text);
  void setCancelButtonText(const QString& text);
  void setMinimumDuration(int ms);

 Q_SIGNALS:
  void canceled();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 protected Q_SLOTS:
  void forceShow();

 private Q_SLOTS:
  // Undoes the connection made by open (run queued from reset).
  void _q_disconnectOnClose();
};

}  // namespace Widgets
}  // namespace KT
