#pragma once
// A position in the target coordinate system: easting, northing and height
// (for a geographic target system, longitude and latitude in degrees).
struct ENUCoordinate {
  double east = 0.0;
  double north = 0.0;
  double up = 0.0;
};
