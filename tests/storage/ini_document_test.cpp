#include "storage/ini_document.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "storage/media_container.h"
#include "tests/runtime/child_process.h"
#include "tests/storage/storage_test_util.h"
#include "tests/test_support/memory_peaks.h"

namespace ini_document_test {

namespace {

using namespace storage_test;

// The document as "[name]key=value;..." for compact comparisons.
std::string Dump(const IniDocument& doc) {
  std::string s;
  for (const IniSection& section : doc.sections) {
    s += "[" + std::string(section.name.Text()) + "]";
    for (const IniEntry& e : section.entries)
      s += std::string(e.key.Text()) + "=" + e.value.Text() + ";";
  }
  return s;
}

class Ini : public ::testing::Test {
 protected:
  void SetUp() override {
    CreatePackSlots(EngineString());  // no container: lookups answer from plain files only
    SetExtractDirectory(dir.path().c_str());
  }
  void TearDown() override {
    CurrentIni.dirty = 0;
    CurrentIni.Release();
    ReleasePackSlots();
  }
  std::string Parsed(const std::string& text) {
    const std::string path = dir / "t.ini";
    WriteFile(path, text);
    IniDocument doc;
    EngineString name = Text(path);
    doc.Parse(name);
    EXPECT_EQ(doc.dirty, 0);
    return Dump(doc);
  }
  void Load(const std::string& path) { LoadIniDocument(Text(path)); }
  void Set(const char* section, const char* key, const char* value) {
    WriteIniValue(Text(section), Text(key), Text(value));
  }
  std::string Get(const char* section, const char* key) {
    return ReadIniValue(Text(section), Text(key)).Text();
  }

  TempDir dir;
};

TEST_F(Ini, ParsesTheLooseForms) {
  struct Case {
    const char* what;
    std::string text;
    std::string parsed;
  };
  const std::vector<Case> cases = {
      {"sections, leading entries, trailing blanks kept, header without entries dropped",
       "a=1\n[S]\nb = 2  \n[T]\n[U]\nc=3\n", "[]a=1;[S]b=2  ;[U]c=3;"},
      {"blanks inside a header", "[ Video ]\nw=320\n", "[Video]w=320;"},
      {"text after the bracket", "[Video]x\nw=320\n", "[Video]x]w=320;"},
      {"no value, no '='", "[S]\nkey=\nkey value\nkey = value\n", "[S]key=value;"},
      {"comments, blanks, CR LF, tabs", "  ; note\r\n\t[S]\r\n\t k\t=\t v \t\r\n;x=1\r\n",
       "[S]k=v ;"},
      {"control bytes at the end trimmed", "[S]\nk=v\x01\x02\n", "[S]k=v;"},
      {"empty key", "[S]\n=v\n", "[S]=v;"},
      {"empty header keeps the name", "[S]\na=1\n[]\nb=2\n", "[S]a=1;[S]b=2;"},
      {"duplicates kept in order", "[S]\na=1\na=2\n[s]\na=3\n", "[S]a=1;a=2;[s]a=3;"},
      {"no line end at the end", "[S]\na=1", "[S]a=1;"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.parsed) << c.what;
  // A line over 1024 bytes: its rest is read as the next line.
  EXPECT_EQ(Parsed("[S]\nk=" + std::string(1022, 'v') + "q=tail\n"),
            "[S]k=" + std::string(1022, 'v') + ";q=tail;");
}

TEST_F(Ini, ReadsIgnoringCaseAndTakesTheFirst) {
  WriteFile(dir / "game.ini", "[video]\nMode=2\nmode=3\n[VIDEO]\nextra=1\n");
  Load(dir / "GAME.INI");
  EXPECT_EQ(Get("VIDEO", "MODE"), "2");
  EXPECT_EQ(Get("video", "extra"), "NO_DATA");  // a later section of the same name is not searched
  EXPECT_EQ(Get("audio", "mode"), "NO_DATA");
}

TEST_F(Ini, ChangesAreWrittenBackOnTheNextLoad) {
  const std::string path = dir / "game.ini";
  WriteFile(path, "[Video]\r\nmode = 2\r\n\r\n[Audio]\nvolume=7\n");
  WriteFile(dir / "other.ini", "[x]\ny=1\n");
  Load(path);
  Set("video", "MODE", "3");     // the key keeps its stored spelling
  Set("Audio", "music", "off");  // appended
  Set("Net", "port", "26000");   // new section
  EXPECT_EQ(CurrentIni.dirty, 1);
  Load(dir / "other.ini");
  EXPECT_EQ(ReadFile(path),
            "[Video]\r\nmode=3\r\n[Audio]\r\nvolume=7\r\nmusic=off\r\n[Net]\r\nport=26000\r\n");
  EXPECT_EQ(Get("x", "y"), "1");
  EXPECT_EQ(CurrentIni.dirty, 0);
}

TEST_F(Ini, DeletingMovesTheLastIntoTheGap) {
  WriteFile(dir / "d.ini", "[A]\na=1\n[B]\nb=1\n[C]\nc=1\nc2=2\nc3=3\n");
  Load(dir / "d.ini");
  Set("a", "", "");
  EXPECT_EQ(Dump(CurrentIni), "[C]c=1;c2=2;c3=3;[B]b=1;");
  Set("C", "C", "");
  EXPECT_EQ(Dump(CurrentIni), "[C]c3=3;c2=2;[B]b=1;");
  Set("C", "c2", "");  // the last one itself
  Set("B", "b", "");
  EXPECT_EQ(Dump(CurrentIni), "[C]c3=3;[B]");
  Set("missing", "", "");  // nothing to delete, still a change
  EXPECT_EQ(CurrentIni.dirty, 1);
}

TEST_F(Ini, AnEmptyValueForANewKeyIsGoneAfterAReparse) {
  const std::string path = dir / "e.ini";
  WriteFile(path, "[S]\na=1\n");
  Load(path);
  Set("S", "blank", "");
  EXPECT_EQ(Dump(CurrentIni), "[S]a=1;blank=;");
  ASSERT_TRUE(CurrentIni.Write());
  EXPECT_EQ(ReadFile(path), "[S]\r\na=1\r\nblank=\r\n");
  CurrentIni.dirty = 0;
  Load(path);
  EXPECT_EQ(Dump(CurrentIni), "[S]a=1;");
}

TEST_F(Ini, LoadingAMissingFileWritesTheOldOneFirst) {
  const std::string path = dir / "old.ini";
  WriteFile(path, "[S]\na=1\n");
  Load(path);
  Set("S", "a", "2");
  Load(dir / "missing.ini");
  EXPECT_EQ(ReadFile(path), "[S]\r\na=2\r\n");
  EXPECT_EQ(CurrentIni.sections.count, 0);
  EXPECT_EQ(Get("S", "a"), "NO_DATA");
}

TEST_F(Ini, ANewFileIsCreatedOnWriteBack) {
  // With a container that lacks the file too: the lookup fails, the name stays.
  ASSERT_TRUE(UseOneEntryContainer(dir, "other.bin", Bytes({1, 2, 3})));
  const std::string path = dir / "new.ini";
  Load(path);
  Set("S", "k", "v");
  WriteBackIniAtExit();
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=v\r\n");
}

TEST_F(Ini, ADocumentFromTheContainerIsWrittenToItsPlainName) {
  const std::string text = "[S]\r\nk=packed\r\n";
  ASSERT_TRUE(UseOneEntryContainer(dir, "settings.ini", text));

  const std::string plain = dir / "settings.ini";
  Load(plain);
  EXPECT_EQ(Get("S", "k"), "packed");
  EXPECT_EQ(std::string(CurrentIni.fileName.Text()), plain);
  Set("S", "k", "changed");
  // Another lookup deletes the temporary file the text came from; the change must survive it.
  EngineString other = Text("anything.png");
  ResolveMediaPath(PrimaryPackSlot, other, other);
  WriteBackIniAtExit();
  EXPECT_EQ(ReadFile(plain), "[S]\r\nk=changed\r\n");
  // From now on the plain file is found before the container.
  Load(plain);
  EXPECT_EQ(Get("S", "k"), "changed");
}

TEST_F(Ini, ParseResolvesTheNameInPlace) {
  const std::string text = "[S]\nk=1\n";
  ASSERT_TRUE(UseOneEntryContainer(dir, "scene.qmw", text));
  IniDocument doc;
  EngineString name = Text("scene.qmw");
  doc.Parse(name);
  const std::string resolved = name.Text();
  EXPECT_EQ(resolved.rfind(dir.path() + "/tkbA", 0), 0u) << resolved;  // data offset 0
  EXPECT_EQ(resolved.substr(resolved.size() - 9), "scene.qmw");
  EXPECT_EQ(Dump(doc), "[S]k=1;");
  // Parsing that path again reads the same file: resolving it does not delete it.
  IniDocument again;
  again.Parse(name);
  EXPECT_EQ(Dump(again), "[S]k=1;");
}

// Memory follows the text however it is cut into sections: each section's entries once took 512
// slots, 16 KB, so that 100,000 one-entry sections of 8 bytes each took 1.6 GB.
TEST_F(Ini, MemoryFollowsTheText) {
  struct Case {
    const char* what;
    std::string section;  // repeated
    int times;
  };
  const std::vector<Case> cases = {
      {"one-entry sections", "[s]\nk=v\n", 20000},
      {"two-entry sections", "[s]\nk=v\nk=w\n", 20000},
      {"one long section", "k=v\n", 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (int i = 0; i < c.times; ++i) text += c.section;
    const std::string path = dir / "many.ini";
    WriteFile(path, text);
    const ChildResult child = RunInChild([&] {
      const test_support::MemoryPeaks before = test_support::Peaks();
      IniDocument doc;
      EngineString name = Text(path);
      doc.Parse(name);
      const test_support::MemoryPeaks after = test_support::Peaks();
      std::printf("%d %s %ld %ld", doc.sections.count, ReadDocumentValue(doc, "s", "k").Text(),
                  after.residentKb - before.residentKb, after.mappedKb - before.mappedKb);
      doc.sections.Free();  // nothing to write back; the child ends here
    });
    ASSERT_EQ(child.exitCode, 0) << child.out;
    int sections = -1;
    std::string value;
    long residentKb = -1, mappedKb = -1;
    std::istringstream(child.out) >> sections >> value >> residentKb >> mappedKb;
    EXPECT_EQ(sections, c.section[0] == '[' ? c.times : 1) << child.out;
    EXPECT_EQ(value, c.section[0] == '[' ? "v" : "NO_DATA");
    // Each entry holds two texts of its own and each section a name, so 8 bytes of text take a few
    // hundred with the allocator's overhead (about 40 times the text, 70 in the sanitizer build);
    // 512 slots a section took over 2000 times the text.
    const long textKb = static_cast<long>(text.size() / 1024);
    EXPECT_LT(residentKb, 128 * textKb) << "text " << textKb << " kB";
    EXPECT_LT(mappedKb, 128 * textKb) << "text " << textKb << " kB";
  }
}

}  // namespace

}  // namespace ini_document_test
