#pragma once
// Test seam of the coordinate-conversion client.
namespace rtk_conversion_detail {

// Time-out of the service requests, restarted whenever a reply finishes
// (30 s unless a test sets another; a negative value restores 30 s).
void setRequestTimeoutForTesting(int milliseconds);

}  // namespace rtk_conversion_detail
