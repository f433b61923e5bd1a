// The INI parser on arbitrary text, then a change, a write-back and a parse of what was written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "storage/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzScratchDir() + "/t.ini";
  FuzzWriteFile(path, data, size);
  LoadIniDocument(EngineString::FromText(path.c_str()));

  // Every parsed entry is looked up by its own section and key.
  for (const IniSection& section : CurrentIni.sections) {
    for (const IniEntry& entry : section.entries) ReadIniValue(section.name, entry.key);
  }
  if (CurrentIni.sections.count > 0) {
    const EngineString section = CurrentIni.sections.items[0].name;
    WriteIniValue(section, EngineString::FromText("fuzzkey"), EngineString::FromText("v"));
    if (std::string(ReadIniValue(section, EngineString::FromText("FUZZKEY")).Text()) != "v")
      std::abort();
    WriteIniValue(section, EngineString(), EngineString());
  }
  WriteIniValue(EngineString::FromText("new"), EngineString::FromText("k"),
                EngineString::FromText("v"));
  if (!CurrentIni.Write()) std::abort();
  CurrentIni.dirty = 0;
  IniDocument again;
  EngineString name = EngineString::FromText(path.c_str());
  again.Parse(name);
  return 0;
}
