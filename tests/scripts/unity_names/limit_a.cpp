// A macro defined here and left defined reaches every later file of the batch.
#define PLANTED_LIMIT 4

int LimitA() { return PLANTED_LIMIT; }
