// Definitions of the storage globals. Their at-exit handlers are registered by the engine's static
// initialisation, in its one fixed order.
#include "storage/storage_state.h"

#include "storage/file_channels.h"
#include "storage/folder_listing.h"
#include "storage/ini_document.h"
#include "storage/line_file_cache.h"

LineFileCacheRecord LineFileCache{};
FileHandle FileChannels[8];
IniDocument CurrentIni;

void FlushStorageAtEnd() {
  // A load the end cut short kept folder listings that the writes below must not be answered from.
  EndFolderListings();
  // Written once here; the at-exit handlers that still run when no menu program starts find
  // nothing left to write.
  if (CurrentIni.Write()) CurrentIni.dirty = 0;
  FlushLineFileAtExit();
  CloseAllChannels();
}
