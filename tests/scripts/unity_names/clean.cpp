// Names that other files of the batch also use, none of which batching changes: a helper of the
// same name that its own call still matches best, a macro defined and undefined before the end,
// and a type whose name another file declares in another namespace.
#include <string>

#define CLEAN_SQUARE(x) ((x) * (x))

namespace {

int Weight(const std::string& s, unsigned long n) {
  return static_cast<int>(s.size() + n + CLEAN_SQUARE(2));
}

}  // namespace

#undef CLEAN_SQUARE

int Clean() { return Weight("abc", 7ul); }
