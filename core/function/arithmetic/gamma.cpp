/*
 * Evaluates Γ and ln |Γ| for real x: both entry points turn away the poles before calling
 * lanczos_gamma, which works on logarithms and loses the sign that gamma_function then restores.
 */
#include "core/function/arithmetic/gamma.h"

#include <array>
#include <cmath>
#include <limits>

namespace tolv {
namespace {

constexpr double kPi = 3.141592653589793;

constexpr std::array<double, 9> kLanczos = {
    0.9999999999998099,     676.5203681218851,   -1259.1392167224028,
    771.3234287776531,      -176.6150291621406,  12.507343278686905,
    -0.13857109526572012,   9.984369578019572e-6, 1.5056327351493116e-7};

bool is_pole(double x) { return x <= 0.0 && std::fabs(x - std::round(x)) < 1e-12; }

}  // namespace

double lanczos_gamma(double x) {
  // The reflected argument 1 - x is at least 0.5, so the recursion goes one level deep: x = -0.5
  // continues with 1.5.
  if (x < 0.5) return std::log(std::fabs(kPi / std::sin(kPi * x))) - lanczos_gamma(1.0 - x);
  const double z = x - 1.0;
  const double t = z + 7.5;
  double s = kLanczos[0];
  for (int i = 1; i <= 8; ++i) s += kLanczos[i] / (z + static_cast<double>(i));
  return std::log(s * 2.5066282746310002) + (z + 0.5) * std::log(t) - t;
}

double gamma_function(double x) {
  // At a pole the reflection in lanczos_gamma would divide by a sine at or near zero.
  if (is_pole(x)) return std::numeric_limits<double>::infinity();
  const double magnitude = std::exp(lanczos_gamma(x));
  // Γ is negative between -1 and 0, -3 and -2, ...: where floor(x) is odd.
  if (x < 0.0 && std::fmod(std::floor(x), 2.0) != 0.0) return -magnitude;
  return magnitude;
}

double log_gamma_function(double x) {
  if (is_pole(x)) return std::numeric_limits<double>::infinity();
  return lanczos_gamma(x);
}

}  // namespace tolv
