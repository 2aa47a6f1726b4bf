#pragma once
// Pieces both style editors use: the colour swatch, the colour chooser and
// the selection of a list entry by its data.
#include <QtGui/QColor>

#include <functional>
#include <memory>
#include <utility>

class QComboBox;
class QToolButton;
class QVariant;
class QWidget;

namespace KT {
namespace Widgets {
namespace styles_detail {

// The swatch look of a colour button, applied between an unpolish and a
// polish by the dialog's style so that it shows at once.
void showSwatch(QWidget* dialog, QToolButton* button, const QColor& colour);
QString swatchStyleSheet(const QColor& colour);

// Runs the colour chooser (titled `title`) modally, starting at `start`.
// True when it was accepted; `chosen` then holds its colour (which may be
// invalid).
bool chooseColor(QWidget* parent, const QString& title, const QColor& start, QColor* chosen);

// Asks the host to repaint every view, which reads the live styles.
void redrawAllWindows();

// Selects the entry whose user-role data equals the value exactly; none
// when no entry carries it.
void selectByData(QComboBox* list, const QVariant& value);

// Replaces the colour that an accepted chooser reports (an invalid one
// included); an empty function puts the chooser's own colour back.
void setChosenColorForTesting(std::function<QColor(const QColor&)> replace);

// The editors' steps on their private part (its live style and backup).
// Takes the style and keeps a copy of it to return to.
template <typename Private, typename Style>
void takeLiveStyle(Private* d, std::weak_ptr<Style> style) {
  d->live = std::move(style);
  if (const auto locked = d->live.lock()) d->backup = *locked;
}
// Puts the style back to the copy and redraws.
template <typename Private>
void restoreBackup(Private* d) {
  if (const auto style = d->live.lock()) {
    *style = d->backup;
    redrawAllWindows();
  }
}
// Sets the style to its defaults, shows them and redraws.
template <typename Private>
void resetToDefault(Private* d) {
  const auto style = d->live.lock();
  if (!style) return;
  style->resetDefault();
  d->updateUIFromModel();
  redrawAllWindows();
}

}  // namespace styles_detail
}  // namespace Widgets
}  // namespace KT
