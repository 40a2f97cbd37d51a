// A single-layer LSTM cell followed by a linear output layer, in doubles.
//
// Gate rows come in four blocks of H rows: input gate, forget gate,
// candidate, output gate. A model built by new_random has the regular shapes
// (w_ih 4H x I, w_hh 4H x H, b_ih and b_hh 4H, w_ho O x H, b_ho O); a model
// read from a file may hold any shapes, so every step checks the indices it
// reads and reports a shape that does not fit as an LstmError instead of
// reading out of range. Models are values; nothing here keeps state apart
// from the per-thread random generator of new_random.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tolv::ml {

using Vector = std::vector<double>;
using Matrix = std::vector<Vector>;

struct LstmConfig {
  std::uint64_t input_size = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t output_size = 0;
};

enum class LstmErrorKind : std::uint8_t {
  // A call that cannot proceed on the given shapes (an input longer than a
  // weight row, too few rows or biases, an empty sequence, a short target).
  // These are faults of the call rather than input checks of their own.
  Shape,
  // A model whose parameters cannot be held: their count overflows 64 bits
  // ("capacity overflow: ...") or their bytes exceed the machine's
  // physical memory. Reported before anything is allocated.
  TooLarge,
};

struct LstmError {
  std::string message;
  LstmErrorKind kind = LstmErrorKind::Shape;
};

// The number of weights and biases of a model of regular shapes
// (4H·I + 4H·H + 8H + O·H + O), checked for `copies` sets of them held at
// once (training holds the model and its gradients):
// TooLarge when the count or its bytes overflow 64 bits, or when the bytes
// of `copies` models exceed the machine's physical memory. The message
// names the three sizes.
std::expected<std::uint64_t, LstmError> checked_parameter_count(const LstmConfig& config, std::uint64_t copies);

struct StepCache {
  Vector input_gate;
  Vector forget_gate;
  Vector candidate;
  Vector output_gate;
  Vector cell_state;    // c'
  Vector hidden_state;  // h'
  Vector x;
  Vector h_prev;
  Vector c_prev;
};

struct SequenceOutput {
  std::vector<StepCache> caches;
  Vector output;
};

struct Lstm {
  LstmConfig config;
  Matrix w_ih;
  Matrix w_hh;
  Vector b_ih;
  Vector b_hh;
  Matrix w_ho;
  Vector b_ho;

  // Glorot-uniform weights from the calling thread's generator, zero biases.
  // Fails (TooLarge) before allocating when the shapes cannot be held
  // (checked_parameter_count with one copy).
  static std::expected<Lstm, LstmError> new_random(const LstmConfig& config);

  // One time step from (x, h_prev, c_prev). Sums run over the lengths of the
  // given x and h_prev; c' and h' have min(H, len(c_prev)) entries.
  std::expected<StepCache, LstmError> cell_step(std::span<const double> x, std::span<const double> h_prev,
                                                std::span<const double> c_prev) const;

  // Runs the steps from a zero state; the output layer reads the last
  // hidden state. An empty sequence is an error, and so are biases too
  // short for the hidden size (checked before the state is sized, so a
  // file's huge hidden_size fails instead of allocating).
  std::expected<SequenceOutput, LstmError> forward_sequence(std::span<const Vector> sequence) const;
};

// rows x cols values uniform in [-bound, bound), drawn row by row.
Matrix fill_uniform(std::uint64_t rows, std::uint64_t cols, double bound);

}  // namespace tolv::ml
