// A program that changes an INI document, a line file and a file channel, then ends through the
// engine's end command. Run by storage_end_test beside a stand-in menu program.
//
// Given "end" or "exit" after the folder, it ends inside a load instead, its folder listings kept,
// through the end command or an exit: the INI document of settings.ini, loaded while no such file
// was there, is changed after another program made SETTINGS.INI.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine_lifecycle.h"
#include "engine/static_init.h"
#include "runtime/program.h"
#include "storage/file_channels.h"
#include "storage/folder_listing.h"
#include "storage/ini_document.h"
#include "storage/line_file_cache.h"

namespace {

[[noreturn]] void EndInsideALoad(const std::string& dir, const std::string& how) {
  // The write-back handlers come first, as the program's entry registers them before any load.
  RuntimeStaticInit();
  const FolderListingScope load;
  LoadIniDocument(EngineString::FromText((dir + "/settings.ini").c_str()));
  if (std::FILE* made = std::fopen((dir + "/SETTINGS.INI").c_str(), "wb")) {
    std::fputs("[old]\r\n", made);
    std::fclose(made);
  }
  WriteIniValue(EngineString::FromText("video"), EngineString::FromText("mode"),
                EngineString::FromText("2"));
  if (how == "exit") std::exit(0);
  EndCommand();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  InstallEngineHooks();
  const std::string dir = argv[1];
  if (argc >= 3) EndInsideALoad(dir, argv[2]);
  LoadIniDocument(EngineString::FromText((dir + "/settings.ini").c_str()));
  WriteIniValue(EngineString::FromText("video"), EngineString::FromText("mode"),
                EngineString::FromText("2"));
  SetLineText(EngineString::FromText((dir + "/lines.txt").c_str()), 1,
              EngineString::FromText("hello"));
  ChannelOpen(0, EngineString::FromText((dir + "/chan.bin").c_str()), 0);
  ChannelPut32(0, 70000);
  EndCommand();
}
