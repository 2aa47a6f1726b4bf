#pragma once

// One motor sample of the loop marks: its time stamp and the motor angle in
// degrees.
struct Loop_markinfo_file_cell {
  double timestamp = -1.0;
  double angle = -1.0;
};
