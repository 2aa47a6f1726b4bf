#pragma once

// A plain record of thirty values offered with the camera sub-pack; the
// camera part file and the sub-pack do not hold it.
struct Cam_ini_file_cell {
  double values[30];
};
