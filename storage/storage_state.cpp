// Definitions of the storage globals. Their at-exit handlers are registered by the engine's static
// initialisation, in its one fixed order.
#include "storage/storage_state.h"

#include "storage/file_channels.h"
#include "storage/ini_document.h"
#include "storage/line_file_cache.h"

LineFileCacheRecord LineFileCache{};
FileHandle FileChannels[8];
IniDocument CurrentIni;

void FlushStorageAtEnd() {
  // Written once here; the at-exit handlers that still run when no menu program starts find
  // nothing left to write.
  if (CurrentIni.Write()) CurrentIni.dirty = 0;
  FlushLineFileAtExit();
  CloseAllChannels();
}
