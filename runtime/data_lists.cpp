/*
 * Items are read in order from the current block. SelectDataBlock makes a block current and
 * rewinds it, and each read takes the next item through NextItem, which advances the index.
 * Reading before any block is selected, or past the last item, records error 20 and ends the
 * program.
 */
#include "runtime/data_lists.h"

#include <cstdlib>

#include "runtime/program.h"

DataBlock* CurrentDataBlock = nullptr;

namespace {

// The next item of the current list, moving past it; error 20 when there is none.
const DataItem& NextItem() {
  DataBlock* list = CurrentDataBlock;
  if (list == nullptr || list->index < 0 || list->index >= list->size) {
    RecordError(kErrorDataEnd);
    EndProgram();
  }
  return list->items[list->index++];
}

}  // namespace

void SelectDataBlock(DataBlock& block) {
  block.index = 0;
  CurrentDataBlock = &block;
}

void ReadDataNumber(double& variable) {
  const DataItem& item = NextItem();
  // A text item read into a number goes through strtod, so text that is not a number gives 0.0.
  variable = item.text != nullptr ? std::strtod(item.text, nullptr) : item.value;
}

void ReadDataText(EngineString& variable) {
  const DataItem& item = NextItem();
  if (item.text != nullptr) {
    variable.AssignText(item.text);
  } else {
    // A number item read into a text is converted by AssignDouble.
    variable.AssignDouble(item.value);
  }
}
