// Folder listings kept for the span of one load.
//
// When the exact name is missing, the case-insensitive open (file_handle.h) reads the name's folder
// for an entry that matches without regard to case. A load that opens many names would read the
// same folder once per name: a scene file names up to 4096 pictures and as many meshes, and every
// key it lacks reads as one same missing name. While a FolderListingScope is open, each folder is
// read once, the first time a name needs it, and every later name is answered from the kept
// listing: the same entries in the same order, so the same file is opened and the same lines are
// printed.
//
// A folder is known by its device and inode numbers, whatever path names it. Its listing stands for
// it while the scope lasts: an entry that no longer exists is passed over, and files the engine
// creates inside the scope are added through NoteFileCreated (the media lookup's temporary files
// are); a file another program creates meanwhile is seen only by the next load. A listing keeps 24
// bytes an entry, whatever the names' length: a hash of the name folded to lower case, its place in
// listing order, the low bits of its inode number and where a reading of the folder finds it
// (telldir's position). Names are kept only for the entries a lookup has visited: the reading
// keeps those of the first few entries matching the name it is made for, and a lookup that reaches
// another entry reads the folder where that entry lies (at its position, or, where a position
// cannot be used, at its place in listing order), once, never the whole folder again. An entry
// read again must be the same one (its inode, its hash). Only a folder whose entries cannot be had
// in storage, one where an entry is no longer found where the reading found it (the folder
// changed), and one where the engine creates a file beside another of its hash (where a reading
// would put it cannot be told) are read for every name from then on, as without a scope.
//
// Main thread only, as every open by name. A scope opened while another is open does nothing.
//
// An end of the program inside a load (an exit, or the end sequence a runtime error runs) never
// reaches the scope's own end, and what is written back then (the INI document, the line file)
// must see the folders as they are: EndFolderListings ends the open scope there. The end sequence
// calls it before it writes anything back, and an at-exit handler registered when the first scope
// opens (so after the engine's own, and run before them) calls it for any exit.
#pragma once

#include <functional>

class FolderListingScope {
 public:
  FolderListingScope();
  ~FolderListingScope();
  FolderListingScope(const FolderListingScope&) = delete;
  FolderListingScope& operator=(const FolderListingScope&) = delete;

 private:
  bool owner = false;
};

// For the case-insensitive open's reading of `folder`: while a scope is open and the folder's
// listing is kept (read now when it is needed first), calls `visit` with each entry name equal to
// `name` without regard to ASCII case, in listing order, until it returns false, and returns true.
// False when no listing is kept: the caller reads the folder itself.
bool ScanKeptListing(const char* folder, const char* name,
                     const std::function<bool(const char* entry)>& visit);

// A file the engine has just created at `path`: joins its folder's kept listing.
void NoteFileCreated(const char* path);

// The program is ending: the open scope, if any, ends now, its listings dropped, and every name is
// looked up afresh from here on; the scope's own end, should it still come, changes nothing more.
void EndFolderListings();
