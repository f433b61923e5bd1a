#include "storage/ini_document.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "storage/ascii_text.h"
#include "storage/file_handle.h"
#include "storage/line_reader.h"
#include "storage/media_container.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// Parsing state: the section being filled, appended to the document once it holds an entry. Each
// section appended holds its entries in a list at least half full and a name of just its length,
// so that memory follows the text however it is cut into sections.
struct SectionBuilder {
  EngineString name;
  GrowVector<IniEntry> entries;

  void FlushInto(IniDocument& doc) {
    if (entries.count == 0) return;
    IniSection section;
    section.name.AssignTextExact(name.Text());  // it carries over to a header without a name
    if (entries.capacity / 2 <= entries.count) {
      section.entries = std::move(entries);
    } else {
      // Storage for just these entries; the builder keeps its own for the next section.
      GrowVector<IniEntry>& exact = section.entries;
      exact.items = NewZeroedArray<IniEntry>(static_cast<size_t>(entries.count));
      for (int32_t i = 0; i < entries.count; ++i) exact.items[i] = std::move(entries.items[i]);
      exact.count = entries.count;
      exact.capacity = entries.count;
      entries.Clear();
    }
    doc.sections.Append(std::move(section));
  }
};

void ParseHeader(const char* p, SectionBuilder& current, IniDocument& doc) {
  current.FlushInto(doc);
  p = SkipSpace(p + 1);
  size_t n = 0;
  while (p[n] != 0 && !IsSpace(p[n]) && p[n] != '=') ++n;
  if (n > 0 && p[n - 1] == ']') --n;
  if (n == 0) return;  // the current name stays
  char* buffer = current.name.WritableBuffer(static_cast<uint32_t>(n));
  std::memmove(buffer, p, n);
  buffer[n] = 0;
  current.name.RecountLength();
}

void ParseKeyLine(const char* line, SectionBuilder& current) {
  const char* p = line;
  while (*p != 0 && !IsSpace(*p) && *p != '=') ++p;
  if (*p == 0) return;
  const size_t keyLength = static_cast<size_t>(p - line);
  p = SkipSpace(p);
  if (*p != '=') return;
  p = SkipSpace(p + 1);
  if (*p == 0) return;  // no entry with an empty value is read
  size_t valueLength = std::strlen(p);
  while (valueLength > 0 && static_cast<unsigned char>(p[valueLength - 1]) <= 31) --valueLength;

  IniEntry entry;
  // Exact-size storage for parsed texts.
  char* text = NewArray<char>(keyLength > valueLength ? keyLength + 1 : valueLength + 1);
  std::memcpy(text, line, keyLength);
  text[keyLength] = 0;
  entry.key.AssignTextExact(text);
  std::memcpy(text, p, valueLength);
  text[valueLength] = 0;
  entry.value.AssignTextExact(text);
  delete[] text;
  current.entries.Append(std::move(entry));
}

template <typename T>
void RemoveByMovingLast(GrowVector<T>& v, int32_t at) {
  if (at != v.count - 1) v.items[at] = std::move(v.items[v.count - 1]);
  v.items[v.count - 1] = T();
  --v.count;
}

int32_t FindSection(const IniDocument& doc, const char* name) {
  for (int32_t i = 0; i < doc.sections.count; ++i) {
    if (EqualsIgnoringCase(doc.sections.items[i].name.Text(), name)) return i;
  }
  return -1;
}

int32_t FindEntry(const IniSection& section, const char* key) {
  for (int32_t i = 0; i < section.entries.count; ++i) {
    if (EqualsIgnoringCase(section.entries.items[i].key.Text(), key)) return i;
  }
  return -1;
}

bool WriteText(std::FILE* f, const char* s) { return std::fputs(s, f) >= 0; }

}  // namespace

IniDocument::~IniDocument() { Write(); }

void IniDocument::Release() {
  sections.Free();
  fileName = EngineString();
  dirty = 0;
}

void IniDocument::Parse(EngineString& name) {
  Release();
  sections.minimum = 8;
  sections.step = 16;
  // Changes go back to the name asked for: a container entry's temporary file is deleted by the
  // next lookup, and a file not there yet is created by the first write-back.
  fileName = name;
  ResolveMediaPath(PrimaryPackSlot, name, name);
  FileHandle file;
  if (name.Length() == 0 || !file.OpenRead(name.Text())) return;

  SectionBuilder current;
  EngineString line;
  while (ReadEngineLine(file, line)) {
    const char* p = SkipSpace(line.Text());
    if (*p == 0 || *p == ';') continue;
    if (*p == '[') {
      ParseHeader(p, current, *this);
    } else {
      ParseKeyLine(p, current);
    }
  }
  current.FlushInto(*this);
}

bool IniDocument::Write() {
  if (dirty == 0 || fileName.Length() == 0) return false;
  FileHandle out;
  return out.Save(fileName.Text(), [this](std::FILE* f) {
    bool ok = true;
    for (const IniSection& section : sections) {
      ok = ok && WriteText(f, "[") && WriteText(f, section.name.Text()) && WriteText(f, "]\r\n");
      for (const IniEntry& entry : section.entries) {
        ok = ok && WriteText(f, entry.key.Text()) && WriteText(f, "=") &&
             WriteText(f, entry.value.Text()) && WriteText(f, "\r\n");
      }
    }
    return ok;
  });
}

void LoadIniDocument(const EngineString& fileName) {
  if (CurrentIni.dirty != 0) CurrentIni.Write();
  EngineString name(fileName);
  CurrentIni.Parse(name);
}

EngineString ReadDocumentValue(const IniDocument& document, const char* section, const char* key) {
  const int32_t s = FindSection(document, section);
  if (s >= 0) {
    const IniSection& found = document.sections.items[s];
    const int32_t e = FindEntry(found, key);
    if (e >= 0) return found.entries.items[e].value;
  }
  return EngineString::FromText("NO_DATA");
}

EngineString ReadIniValue(const EngineString& section, const EngineString& key) {
  return ReadDocumentValue(CurrentIni, section.Text(), key.Text());
}

void WriteIniValue(const EngineString& section, const EngineString& key,
                   const EngineString& value) {
  IniDocument& doc = CurrentIni;
  int32_t s = FindSection(doc, section.Text());
  if (key.Length() == 0) {
    if (s >= 0) RemoveByMovingLast(doc.sections, s);
    doc.dirty = 1;
    return;
  }
  if (s < 0) {
    IniSection fresh;
    fresh.name = section;
    doc.sections.Append(std::move(fresh));
    s = doc.sections.count - 1;
  }
  IniSection& target = doc.sections.items[s];
  const int32_t e = FindEntry(target, key.Text());
  if (e >= 0 && value.Length() == 0) {
    RemoveByMovingLast(target.entries, e);
  } else if (e >= 0) {
    target.entries.items[e].value = value;
  } else {
    IniEntry entry;
    entry.key = key;
    entry.value = value;
    target.entries.Append(std::move(entry));
  }
  doc.dirty = 1;
}

void WriteBackIniAtExit() {
  CurrentIni.Write();
  CurrentIni.Release();
}
