/*
 * A label that shows its text as a link and opens a separately stored target through the desktop's
 * handler when the link is clicked.
 */
#include "ktwidgets/HyperlinkLabel.h"

#include <QDesktopServices>
#include <QUrl>

namespace KT {
namespace Widgets {

HyperlinkLabel::HyperlinkLabel(QWidget* parent)
    : QLabel(parent) {
  createConnect();
}

void HyperlinkLabel::createConnect() {
  connect(this, &QLabel::linkActivated, this, &HyperlinkLabel::slotOpenUrl);
}

// Pass false for slotOpenUrl() to run: with true, QLabel opens the href itself and does not emit
// linkActivated().
void HyperlinkLabel::setBaseProperty(bool openExternal) {
  setOpenExternalLinks(openExternal);
  setProperty("about", true);
}

// Changes what opens but not the shown text; call it after setHyperlinksText(), which overwrites
// the target.
void HyperlinkLabel::setFileDir(const QString& dir) { target_ = dir; }

void HyperlinkLabel::setHyperlinksText(const QString& text) {
  target_ = text;
  // The link's own address is a placeholder: what opens is the target.
  setText(QStringLiteral("<a href=hello>%1</a>").arg(text));
}

void HyperlinkLabel::slotOpenUrl(QString url) {
  Q_UNUSED(url);
  QDesktopServices::openUrl(QUrl(target_, QUrl::TolerantMode));
}

}  // namespace Widgets
}  // namespace KT
