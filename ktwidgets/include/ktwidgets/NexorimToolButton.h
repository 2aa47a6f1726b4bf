#pragma once
#include <QString>
#include <QToolButton>

#include "ktwidgets_export.h"

class QEvent;

// A tool button whose icon comes from three theme pictures (normal, hover,
// disabled) and swaps normal and hover as the pointer enters and leaves. The
// theme folder is read at every icon change, so a theme switch shows at the
// next one.
class KTWIDGETS_EXPORT NexorimToolButton : public QToolButton {
  Q_OBJECT
 public:
  explicit NexorimToolButton(QWidget* parent = nullptr);

  // Picture names without folder and extension ("a" is
  // <theme folder>qssimage/a.png); an empty or unknown name gives no picture.
  void setIconPixmap(QString normal, QString hover, QString disabled);

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The base picture for the normal mode; hover and disabled pictures for the
  // active and disabled modes.
  void applyIcon(const QString& base);

  QString normal_;
  QString hover_;
  QString disabled_;
};
