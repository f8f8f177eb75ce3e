#pragma once
// The float loops of the distances that sum over every element, in two builds: running sums
// in eight parts that the compiler may lay side by side in the processor's vector registers,
// and AVX2 with fused multiply-add where the processor has it. Both add the terms in another
// order than one after another, so their results may differ from the in-order sums in the
// last bits; each sum stays in the element type.

#include <cstddef>

namespace engine::idx::vector {

template <typename T>
struct DotNorms {
    T dot = 0, aa = 0, bb = 0;
};

template <typename T>
struct FloatKernels {
    // Σ (a_i - b_i)².
    T (*squared_differences)(const T* a, const T* b, size_t n);
    // Σ |a_i - b_i|.
    T (*absolute_differences)(const T* a, const T* b, size_t n);
    // Σ a_i b_i, Σ a_i², Σ b_i².
    DotNorms<T> (*dot_norms)(const T* a, const T* b, size_t n);
};

template <typename T>
const FloatKernels<T>& portable_kernels();
// None when the processor (or the build) has no AVX2 with FMA.
template <typename T>
const FloatKernels<T>* avx2_kernels();

}  // namespace engine::idx::vector
