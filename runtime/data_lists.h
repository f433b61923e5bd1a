// Data lists: constant items that a translated program embeds and reads one after another.
//
// Translated code owns each DataBlock in static storage; the engine only keeps a pointer to the one
// that reads take from. A list's read position lives in its own record, so selecting a list always
// starts it over. Reading past the end, or before any list is selected, is runtime error 20.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

struct DataItem {
  double value;
  const char* text;  // null for a number item
};

struct DataBlock {
  const DataItem* items;
  int32_t size;
  int32_t index;  // the next item to read
};

extern DataBlock* CurrentDataBlock;

void SelectDataBlock(DataBlock& block);
// A text item is read by strtod (0 when it is no number).
void ReadDataNumber(double& variable);
// A number item is formatted by the engine's number rule.
void ReadDataText(EngineString& variable);
