#pragma once
// The offset correction network: three dense layers 4-8-6-1, hyperbolic
// tangent after the first two, with built-in weights.
#include <vector>

struct Nn_dense_layer {
  std::vector<double> weights;  // row-major, one row per input: entry (i, j) at i * outputs + j
  std::vector<double> biases;   // one per output
  int inputs = 0;
  int outputs = 0;
};

class Nn_model {
 public:
  virtual ~Nn_model() = default;

  // Sets the layer sizes and fills the tables with the built-in constants.
  void init_weights();

  Nn_dense_layer layer1;
  Nn_dense_layer layer2;
  Nn_dense_layer layer3;
};
