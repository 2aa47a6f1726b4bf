#pragma once
// A WGS84 geodetic position: longitude and latitude in degrees, ellipsoidal
// height in metres.
struct BLHCoordinate {
  double longitude = 0.0;
  double latitude = 0.0;
  double height = 0.0;
};
