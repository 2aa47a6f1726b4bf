/*
 * Supplies the steps that the style editors share: painting a colour button, running a modal
 * colour chooser, selecting list entries by data and requesting a redraw through the project
 * model. A replacement function, kept for the whole process, can alter the colour an accepted
 * chooser reports.
 */
#include "styles/StyleControls.h"

#include <QtCore/QVariant>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>

#include "ProjectModel.h"
#include "ktwidgets/FramelessDialog.h"

namespace KT {
namespace Widgets {
namespace styles_detail {

namespace {
std::function<QColor(const QColor&)>& chosenColorReplacement() {
  static std::function<QColor(const QColor&)> replace;
  return replace;
}
}  // namespace

// Alpha is left out; orange (255, 128, 0) becomes rgb(255, 128, 0).
QString swatchStyleSheet(const QColor& colour) {
  return QStringLiteral("QToolButton{background-color:rgb(%1, %2, %3);border: 1px solid #4d5158;}")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue());
}

void showSwatch(QWidget* dialog, QToolButton* button, const QColor& colour) {
  dialog->style()->unpolish(button);
  button->setStyleSheet(swatchStyleSheet(colour));
  dialog->style()->polish(button);
}

bool chooseColor(QWidget* parent, const QString& title, const QColor& start, QColor* chosen) {
  FramelessDialog wrapper(parent);
  wrapper.setWindowTitle(title);
  auto* colours = new QColorDialog(start, &wrapper);
  // Without its own buttons, the chooser leaves accepting to the wrapper, whose exec result
  // decides.
  colours->setOptions(QColorDialog::NoButtons);
  // Escape inside the embedded chooser finishes only the chooser, so the wrapper must be closed
  // along with it.
  QObject::connect(colours, &QColorDialog::finished, &wrapper, &QWidget::close);
  wrapper.SetContentHolder(colours);
  if (wrapper.exec() != QDialog::Accepted) return false;
  *chosen = colours->currentColor();
  if (chosenColorReplacement()) *chosen = chosenColorReplacement()(*chosen);
  return true;
}

void redrawAllWindows() { emit KT::Model::ProjectModel::instance()->signalRedrawAllWindows(); }

// Without a match findData gives -1, which clears the selection.
void selectByData(QComboBox* list, const QVariant& value) { list->setCurrentIndex(list->findData(value)); }

void setChosenColorForTesting(std::function<QColor(const QColor&)> replace) {
  chosenColorReplacement() = std::move(replace);
}

}  // namespace styles_detail
}  // namespace Widgets
}  // namespace KT
