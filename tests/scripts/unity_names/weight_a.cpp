/*
 * Int-taking helpers, a template and a defaulted parameter that out-match weight_b.cpp's calls;
 * WeightA gives 51 + 4 + 2 = 57.
 */
#include <string>

namespace {

int Weight(const std::string& s, int n) { return static_cast<int>(s.size()) * 50 + n; }

template <class T>
int Twice(T v) {
  return static_cast<int>(v) * 2;
}

int Scale(int v, int by = 5) { return v * by; }

}  // namespace

int WeightA() { return Weight("a", 1) + Twice(2) + Scale(1, 2); }
