// The gamma function family of the Arithmetic category. Pure, thread-safe.
#pragma once

namespace tolv {

// ln |Γ(x)| by the Lanczos approximation (g = 7, nine coefficients), with
// the reflection formula below 0.5.
double lanczos_gamma(double x);

// `gamma` and `lgamma`: +infinity at the poles (x <= 0 within 1e-12 of an
// integer); otherwise ±exp(lanczos_gamma(x)), negative where Γ is (a
// negative x whose floor is odd), and lanczos_gamma(x), the logarithm of
// the absolute value.
double gamma_function(double x);
double log_gamma_function(double x);

}  // namespace tolv
