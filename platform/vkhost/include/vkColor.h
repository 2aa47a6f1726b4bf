#pragma once

#include <vector>

// Colours of the scene: red, green, blue (and alpha) components of one type.
namespace vkColor {

template <typename T>
struct RgbTpl {
  T r{0};
  T g{0};
  T b{0};

  constexpr RgbTpl() = default;
  constexpr RgbTpl(T r_, T g_, T b_) : r(r_), g(g_), b(b_) {}
  bool operator==(const RgbTpl& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const RgbTpl& o) const { return !(*this == o); }
};

template <typename T>
struct RgbaTpl {
  T r{0};
  T g{0};
  T b{0};
  T a{0};

  constexpr RgbaTpl() = default;
  constexpr RgbaTpl(T r_, T g_, T b_, T a_) : r(r_), g(g_), b(b_), a(a_) {}
  constexpr RgbaTpl(const RgbTpl<T>& rgb, T a_) : r(rgb.r), g(rgb.g), b(rgb.b), a(a_) {}
  bool operator==(const RgbaTpl& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const RgbaTpl& o) const { return !(*this == o); }
};

using Rgb = RgbTpl<unsigned char>;
using Rgba = RgbaTpl<unsigned char>;

constexpr unsigned char MAX = 255;
constexpr Rgba white(MAX, MAX, MAX, MAX);

}  // namespace vkColor

// One colour per point of a cloud.
using RGBAColorsTableType = std::vector<vkColor::Rgba>;
