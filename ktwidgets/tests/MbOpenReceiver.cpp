/*
 * Counts the calls of two slots and keeps each one's last argument.
 */
#include "MbOpenReceiver.h"

namespace ktwidgets_test {

void MbOpenReceiver::onClicked(QAbstractButton* button) {
  ++clicks;
  lastButton = button;
}

void MbOpenReceiver::onFinished(int result) {
  ++finishes;
  lastResult = result;
}

}  // namespace ktwidgets_test
