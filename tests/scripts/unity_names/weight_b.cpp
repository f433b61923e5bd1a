// Batched after weight_a.cpp, every call here takes that file's function instead of this one's: a
// better match for the arguments, a template, and a default argument.
#include <string>

namespace {

int Weight(const std::string& s, long n) {
  return static_cast<int>(s.size()) * 100 + static_cast<int>(n);
}
int Twice(long v) { return static_cast<int>(v) * 3; }
int Scale(long v) { return static_cast<int>(v) * 4; }

}  // namespace

int WeightB() {
  return Weight("ab", 3) +  // changes
         Twice(1) +         // changes
         Scale(1);          // changes
}
