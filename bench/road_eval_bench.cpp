// Road alignment evaluation speed: evaluations per second 90 m into a 100 m
// entry transition, and one station lookup of a point on a 5 km alignment
// with three transition curves.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "ql_bendcalc_alg/roadCurvesCalculation.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A straight, then entry transition, arc and exit transition, until 5 km.
roadCurvesCalculation fiveKilometres() {
  roadCurvesCalculation road;
  double dk = 0, x = 0, y = 0, bearing = 0.2;
  const auto last = [&] {
    const roadCurve& c = road.roadCurves.back();
    dk = c.endDK;
    x = c.endX;
    y = c.endY;
    bearing = c.endBearing;
  };
  int turn = 1;
  for (int i = 0; i < 3; ++i, turn = -turn) {
    road.inputLine(dk, dk + 1000, x, y, bearing);
    last();
    road.inputInTransitionCurve(dk, dk + 100, x, y, 400, turn, bearing);
    last();
    road.inputCurve(dk, dk + 150, x, y, 400, turn, bearing);
    last();
    road.inputOutTransitionCurve(dk, dk + 100, x, y, 400, turn, bearing);
    last();
  }
  road.inputLine(dk, 5000, x, y, bearing);
  return road;
}

}  // namespace

int main() {
  roadCurvesCalculation transition;
  transition.inputInTransitionCurve(0, 100, 0, 0, 200, 1, 0);
  const int evaluations = 50;
  double x = 0, y = 0, z = 0, sum = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < evaluations; ++i) sum += transition.calculateCoordinatesAndBearing("90.000000", x, y, z);
  const double perEvaluation = seconds(t0) / evaluations;
  std::printf("evaluation 90 m into a 100 m entry transition: %.2f ms each, %.0f per second (%g)\n",
              perEvaluation * 1e3, 1.0 / perEvaluation, sum);

  t0 = std::chrono::steady_clock::now();
  const roadCurvesCalculation road = fiveKilometres();
  const double built = seconds(t0);
  // A point 3 m beside station 3900 (on the last straight).
  road.calculateCoordinatesAndBearing("3900.000000", x, y, z);
  double tx = 0, ty = 0;
  const double th = road.calculateCoordinatesAndBearing("3900.000000", tx, ty, z);
  x = tx - 3 * std::sin(th);
  y = ty + 3 * std::cos(th);
  t0 = std::chrono::steady_clock::now();
  const std::string found = road.calculateDKfromCoordinates(y, x);
  std::printf("5 km alignment, %zu elements, built in %.2f s; station of a point beside 3900: %s in %.3f s\n",
              road.roadCurves.size(), built, found.c_str(), seconds(t0));
  return 0;
}
