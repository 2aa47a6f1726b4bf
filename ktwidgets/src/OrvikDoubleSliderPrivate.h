#pragma once

namespace KT {
namespace Widgets {

class OrvikDoubleSlider;

// The slider's state. The positions are x pixels of the two values,
// recomputed at every paint.
class OrvikDoubleSliderPrivate {
 public:
  explicit OrvikDoubleSliderPrivate(OrvikDoubleSlider* owner)
      : q(owner) {}

  double firstValue = 0;
  double secondValue = 0;
  double firstPos = 0;
  double secondPos = 0;
  double minimum = 0;
  double maximum = 99.0;
  // 0 no drag, 1 dragging the first handle, 2 the second.
  int dragState = 0;
  OrvikDoubleSlider* q;
};

}  // namespace Widgets
}  // namespace KT
