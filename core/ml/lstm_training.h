// Online training of a fresh LSTM (Lstm::new_random) by stochastic gradient
// descent with backpropagation through time on the mean squared error of
// the output after each sample's last step. Only the loss figures leave the
// call; the trained model is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/ml/lstm.h"

namespace tolv::ml {

struct TrainingResult {
  std::vector<double> loss_history;  // mean sample loss per epoch
  double final_loss = 0.0;           // last entry, or 0.0 with no epoch
  std::uint64_t epochs = 0;          // as requested
};

// Fails (an LstmError) when inputs and targets differ in length (also with
// no epochs), on an empty sequence, on a step longer than input_size and on
// a target shorter than output_size; longer targets are cut. Sizes whose
// model and gradients cannot be held fail first, before any allocation
// (TooLarge, checked_parameter_count with two copies).
std::expected<TrainingResult, LstmError> train_lstm(const LstmConfig& config, std::span<const std::vector<Vector>> inputs,
                                                    std::span<const Vector> targets, std::uint64_t epochs, double lr);

}  // namespace tolv::ml
