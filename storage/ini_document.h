// INI settings documents.
//
// Text format: sections headed "[name]", each holding "key=value" lines; lines whose first non-blank
// character is ';' are comments. Written back as "[name]" and "key=value" lines ending in CR LF,
// nothing else. Entries before the first header form a section with an empty name; a header without
// entries leaves no section; duplicate sections and keys are all kept, in file order, and lookups
// take the first.
//
// CurrentIni is the document of the INI commands; other readers (the 3D scene descriptions) parse
// documents of their own. A document is clean after a parse, dirty after a change, and written back
// when another file replaces it, when it is destroyed, and at the end of the program.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"
#include "runtime/grow_vector.h"

struct IniEntry {
  EngineString key;
  EngineString value;
};

struct IniSection {
  EngineString name;
  // Step 128, minimum 1: a section's first entry takes one slot (a parsed section's entries take
  // just their count), later ones grow by the step.
  GrowVector<IniEntry> entries{128, 1};
};

struct IniDocument {
  GrowVector<IniSection> sections;  // minimum 512, step 128 until a parse makes them 8 and 16
  // Where changes are written back: the name the document was loaded under, also when the text
  // came from a container entry or no file existed yet.
  EngineString fileName;
  uint8_t dirty = 0;

  IniDocument() = default;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;
  // Writes the document back when it is dirty.
  ~IniDocument();

  // Replaces the contents with the file's, found through the media lookup of PrimaryPackSlot; a
  // file that cannot be found leaves the document empty. `name` receives the path that was read.
  void Parse(EngineString& name);
  // Writes the document to its file name when it is dirty and named; true when it was written.
  // The dirty flag stays as it was.
  bool Write();
  // Empties the document: no sections, no name, clean.
  void Release();
};

extern IniDocument CurrentIni;

// Writes a dirty CurrentIni back, then parses the named file into it.
void LoadIniDocument(const EngineString& fileName);
// The value of the first key `key` in the first section `section` of the document (ASCII case
// ignored in both), or "NO_DATA".
EngineString ReadDocumentValue(const IniDocument& document, const char* section, const char* key);
// ReadDocumentValue of CurrentIni.
EngineString ReadIniValue(const EngineString& section, const EngineString& key);
// An empty key deletes the section, an empty value the key (the last one moves into the gap);
// otherwise the value is set, the key or section appended when missing.
void WriteIniValue(const EngineString& section, const EngineString& key, const EngineString& value);

// At exit: writes CurrentIni back when dirty, then empties it.
void WriteBackIniAtExit();
