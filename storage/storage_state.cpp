// Definitions of the storage globals, in one unit so that their at-exit handlers are registered in
// a fixed order: they run as WriteBackIniAtExit, CloseAllChannelsAtExit, FlushLineFileAtExit.
#include "storage/storage_state.h"

#include <cstdlib>

#include "storage/file_channels.h"
#include "storage/ini_document.h"
#include "storage/line_file_cache.h"

LineFileCacheRecord LineFileCache{};
FileHandle FileChannels[8];
IniDocument CurrentIni;

namespace {

// Registered after the globals above are built, so these handlers run before their destructors.
const bool kHandlersRegistered = [] {
  std::atexit(FlushLineFileAtExit);
  std::atexit(CloseAllChannelsAtExit);
  std::atexit(WriteBackIniAtExit);
  return true;
}();

}  // namespace

void FlushStorageAtEnd() {
  // Written once here; the at-exit handlers that still run when no menu program starts find
  // nothing left to write.
  if (CurrentIni.Write()) CurrentIni.dirty = 0;
  FlushLineFileAtExit();
  FlushAllChannels();
}
