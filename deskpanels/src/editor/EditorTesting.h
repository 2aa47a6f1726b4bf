#pragma once
// Test seam of the coordinate-system editor.
namespace rtk_editor_detail {

// Bound of the model-list transfer (30 s unless a test sets another).
void setTransferTimeoutForTesting(int milliseconds);

}  // namespace rtk_editor_detail
