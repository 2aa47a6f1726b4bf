#pragma once
// One trajectory point of the trajectory LAS part: GPS time, position
// relative to the part's LAS offsets, four colour channels and intensity.
// A plain record; the default constructor sets no field.

class Point_qldata_cell {
 public:
  double gps_time;
  double x;  // absolute x = offset_x + x
  double y;
  double z;
  double red;
  double green;
  double blue;
  double nir;  // near infrared
  double intensity;
};
