// Shared-library function binding: translated code asks for a function of a named library before it
// calls it.
//
// Two tables kept in step by index: the dynamic loader's handles and the lower-case names under which
// the libraries were opened. Nothing in this program opens a library, so every binding fails and the
// address stays null; the tables, the lookup and the release at exit stand ready all the same.
#pragma once

#include "runtime/engine_string.h"
#include "runtime/grow_vector.h"

extern GrowVector<void*> LibraryHandles;
extern GrowVector<EngineString> LibraryNames;

// Empties both tables (growth step 128, minimum 512); part of the runtime's static initialisation.
void InitLibraryTables();

// address := null; the library name is lower-cased in the caller's variable; the first entry whose
// name equals it, with a handle, gives dlsym's answer. A failed lookup is reported only in debug mode.
void BindLibraryFunction(EngineString& library, const EngineString& function, void*& address);

// At-exit handler: dlcloses every handle (null ones skipped) and frees both tables.
void ReleaseLibraryTables();
