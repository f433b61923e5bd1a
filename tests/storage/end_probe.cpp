// A program that changes an INI document, a line file and a file channel, then ends through the
// engine's end command. Run by storage_end_test beside a stand-in menu program.
#include <string>

#include "engine/engine_lifecycle.h"
#include "runtime/program.h"
#include "storage/file_channels.h"
#include "storage/ini_document.h"
#include "storage/line_file_cache.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  InstallEngineHooks();
  const std::string dir = argv[1];
  LoadIniDocument(EngineString::FromText((dir + "/settings.ini").c_str()));
  WriteIniValue(EngineString::FromText("video"), EngineString::FromText("mode"),
                EngineString::FromText("2"));
  SetLineText(EngineString::FromText((dir + "/lines.txt").c_str()), 1,
              EngineString::FromText("hello"));
  ChannelOpen(0, EngineString::FromText((dir + "/chan.bin").c_str()), 0);
  ChannelPut32(0, 70000);
  EndCommand();
}
