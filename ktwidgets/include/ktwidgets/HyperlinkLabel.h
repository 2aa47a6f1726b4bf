#pragma once
#include <QLabel>
#include <QString>

#include "ktwidgets_export.h"

namespace KT {
namespace Widgets {

// A label showing one link; activating it opens the stored target (a folder
// or an address), not the link's own address. The last of setFileDir and
// setHyperlinksText decides the target.
class KTWIDGETS_EXPORT HyperlinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit HyperlinkLabel(QWidget* parent = nullptr);

  // Connects linkActivated to slotOpenUrl; every call adds a connection (the
  // constructor makes the first).
  void createConnect();
  // Sets openExternalLinks to the value and the property "about" to true.
  void setBaseProperty(bool openExternal);
  void setFileDir(const QString& dir);
  // Shows the text as the link and makes it the target.
  void setHyperlinksText(const QString& text);

 public Q_SLOTS:
  // Opens the stored target; the argument is not used.
  void slotOpenUrl(QString url);

 private:
  QString target_;
};

}  // namespace Widgets
}  // namespace KT
