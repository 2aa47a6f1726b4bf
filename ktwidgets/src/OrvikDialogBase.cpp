#include "ktwidgets/OrvikDialogBase.h"

#include "ktwidgets/OrvikStyleManager.h"

namespace KT {
namespace Widgets {

OrvikDialogBase::OrvikDialogBase(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::BypassWindowManagerHint) {
  OrvikStyleManager::instance()->addOrvikDialogBase(this);
}

// The connection to the manager ends with the object.
OrvikDialogBase::~OrvikDialogBase() = default;

void OrvikDialogBase::onInitStyleSheet() { initStyleSheet(); }

}  // namespace Widgets
}  // namespace KT
