// The gamma function family of the Arithmetic category. Pure, thread-safe.
#pragma once

namespace tolv {

// ln |Γ(x)| by the Lanczos approximation (g = 7, nine coefficients), with
// the reflection formula below 0.5.
double lanczos_gamma(double x);

// `gamma` and `lgamma`: +infinity at the poles (x <= 0 within 1e-12 of an
// integer); otherwise exp(lanczos_gamma(x)) and lanczos_gamma(x). Since the
// logarithm is of the absolute value, gamma of a negative non-integer is
// |Γ(x)|.
double gamma_function(double x);
double log_gamma_function(double x);

}  // namespace tolv
