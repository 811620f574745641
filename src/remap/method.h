// The remapping methods, one enumeration for both programs and the kernels.
#pragma once
#include <cstdint>

namespace zolka::remap {

// The values are the interp codes the kernels (ggigg, ggiggw) and the record
// program's settings line take; kernel_code gives them.
enum class method : int64_t { bilinear = 1, bicubic = 3, conservative = 5 };
const char* method_name(method m);  // "bil", "bic", "con"
inline int64_t kernel_code(method m) { return static_cast<int64_t>(m); }

}  // namespace zolka::remap
