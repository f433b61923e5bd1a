// Batched after limit_a.cpp, the limit is that file's.
#ifndef PLANTED_LIMIT  // changes
#define PLANTED_LIMIT 8
#endif

int LimitB() { return PLANTED_LIMIT; }
