#pragma once

namespace exact {
inline int Round(double v) { return static_cast<int>(v + 0.5); }
}  // namespace exact

namespace fast {
inline int Round(float v) { return static_cast<int>(v); }
}  // namespace fast
