/*
 * Records error 7 with the current line, then ends the program.
 */
#include "runtime/grow_vector.h"

#include "runtime/program.h"

void GrowVectorOutOfStorage() {
  RecordError(7.0);
  EndProgram();
}
