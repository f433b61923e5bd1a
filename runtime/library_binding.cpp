/*
 * Binds shared-library functions: BindLibraryFunction lower-cases the library name, finds it in
 * LibraryNames and hands the handle at the same index in LibraryHandles to dlsym.
 * InitLibraryTables empties both tables; ReleaseLibraryTables closes the handles and frees them.
 */
#include "runtime/library_binding.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "runtime/program.h"

GrowVector<void*> LibraryHandles;
GrowVector<EngineString> LibraryNames;

void InitLibraryTables() {
  LibraryHandles.Free();
  LibraryNames.Free();
  LibraryHandles.step = LibraryNames.step = 128;
  LibraryHandles.minimum = LibraryNames.minimum = 512;
}

void BindLibraryFunction(EngineString& library, const EngineString& function, void*& address) {
  address = nullptr;
  // Only ASCII A-Z is lowered, and the caller's variable keeps the change.
  for (uint32_t i = 0; i < library.Length(); ++i) {
    const char c = library.Bytes()[i];
    if (c >= 'A' && c <= 'Z') library.SetByte(i, static_cast<char>(c - 'A' + 'a'));
  }
  for (int32_t i = 0; i < LibraryNames.count && i < LibraryHandles.count; ++i) {
    const EngineString& name = LibraryNames.items[i];
    if (name.Length() != library.Length() ||
        std::memcmp(name.Bytes(), library.Bytes(), library.Length()) != 0) {
      continue;
    }
    // A matching name with a null handle ends the search and leaves address null.
    if (LibraryHandles.items[i] == nullptr) break;
    address = dlsym(LibraryHandles.items[i], function.Text());
    return;
  }
  if (DebugReportFlag != 0) std::printf("Failed to load: %s", library.Text());
}

void ReleaseLibraryTables() {
  for (int32_t i = 0; i < LibraryHandles.count; ++i) {
    if (LibraryHandles.items[i] != nullptr) dlclose(LibraryHandles.items[i]);
  }
  LibraryHandles.Free();
  // Each name is emptied first, releasing its buffer.
  for (int32_t i = LibraryNames.count - 1; i >= 0; --i) LibraryNames.items[i] = EngineString();
  LibraryNames.Free();
}
