#include "storage/media_container.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/storage/storage_test_util.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/folder_reads.h"
#include "tests/test_support/program_launch.h"
#include "tools/container_writer.h"

namespace media_container_test {

namespace {

using namespace storage_test;

// One entry "hero.png" holding "abc", written byte by byte.
//   00 entry data: length 3, LZO1X "abc"      0B directory: name length 8, "hero.png"
//   14 data offset 0, stored size 11          1C end of directory
//   1D trailer "tkB", directory offset 11
std::string HeroContainer() {
  return Bytes({3,   0,   0, 0, 0x14, 'a', 'b', 'c', 0x11, 0, 0, 8,   'h', 'e', 'r', 'o', '.', 'p',
                'n', 'g', 0, 0, 0,    0,   11,  0,   0,    0, 0, 't', 'k', 'B', 11,  0,   0,   0});
}

// The same with offsets counted from the end: directory -25, data -36.
std::string HeroContainerFromEnd() {
  std::string c = HeroContainer();
  c.replace(0x14, 4, Bytes({0xDC, 0xFF, 0xFF, 0xFF}));
  c.replace(0x20, 4, Bytes({0xE7, 0xFF, 0xFF, 0xFF}));
  return c;
}

void PutLe32(std::string* s, size_t at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) (*s)[at + static_cast<size_t>(i)] = static_cast<char>(u >> (8 * i));
}

class MediaLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "sd");
    SetExtractDirectory((dir / "sd").c_str());
    slot.containerPath = EngineString::FromText(container.c_str());
  }

  // The lookup's result, the path it gave and what it printed.
  struct Result {
    int32_t found;
    std::string path;
    std::string printed;
  };
  Result Resolve(const std::string& name, PackSlot* through = nullptr) {
    EngineString text = EngineString::FromText(name.c_str());
    test_support::CapturedOutput captured;
    const int32_t found = ResolveMediaPath(through != nullptr ? through : &slot, text, text);
    const std::string printed = captured.Take();
    return {found, text.Text(), printed};
  }
  std::string Sd(const std::string& name) const { return dir / ("sd/" + name); }

  TempDir dir;
  std::string container = dir / "Media.tkb";
  PackSlot slot;
};

TEST_F(MediaLookup, FindsEntriesByTheirLastComponentWhateverTheCase) {
  WriteFile(container, HeroContainer());
  for (const char* name :
       {"hero.png", "Media/Sprites/Hero.PNG", "Media\\hero.png", "a/b\\HERO.png"}) {
    const Result r = Resolve(dir / name);
    EXPECT_EQ(r.found, 1) << name;
    EXPECT_EQ(r.path, Sd("tkbALhero.png")) << name;
    EXPECT_EQ(ReadFile(r.path), "abc") << name;
  }
  // A failed plain-file test leaves the traces of the case-insensitive open first.
  EXPECT_EQ(Resolve(dir / "HERO.PNG").printed.rfind("fopen(\"", 0), 0u);
}

TEST_F(MediaLookup, DirectoryAndDataFromTheEnd) {
  WriteFile(container, HeroContainerFromEnd());
  const Result r = Resolve("hero.png");
  EXPECT_EQ(r.found, 1);
  // 'A' + (0xDC % 26) and 'A' + (11 % 26): the low byte of the stored offset, as unsigned.
  EXPECT_EQ(r.path, Sd("tkbMLhero.png"));
  EXPECT_EQ(ReadFile(r.path), "abc");
}

TEST_F(MediaLookup, PlainFileWinsAndIsReturnedUnchanged) {
  WriteFile(container, HeroContainer());
  std::filesystem::create_directory(dir / "Media");
  WriteFile(dir / "Media/hero.png", "plain");
  const Result r = Resolve(dir / "Media/HERO.png");
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.path, dir / "Media/HERO.png");
  const Result exact = Resolve(dir / "Media/hero.png");
  EXPECT_EQ(exact.found, 1);
  EXPECT_EQ(exact.printed, "");
}

TEST_F(MediaLookup, EachLookupDeletesTheSlotsPreviousFile) {
  WriteFile(container, HeroContainer());
  WriteFile(dir / "plain.txt", "x");
  const std::string first = Resolve("hero.png").path;
  ASSERT_TRUE(Exists(first));
  // ... whether the next lookup finds a plain file, misses, or is given no name at all.
  for (const std::string& next : {dir / "plain.txt", std::string("missing.png"), std::string()}) {
    ASSERT_EQ(Resolve("hero.png").found, 1);
    ASSERT_TRUE(Exists(first));
    const Result r = Resolve(next);
    EXPECT_FALSE(Exists(first)) << next;
    if (next.empty()) {
      EXPECT_EQ(r.found, 0);
      EXPECT_EQ(r.printed, "");
      EXPECT_EQ(r.path, "");
    }
  }
}

TEST_F(MediaLookup, ResolvingTheExtractedFileAgainKeepsIt) {
  WriteFile(container, HeroContainer());
  const std::string extracted = Resolve("hero.png").path;
  const Result again = Resolve(extracted);
  EXPECT_EQ(again.found, 1);
  EXPECT_EQ(again.path, extracted);
  EXPECT_EQ(ReadFile(extracted), "abc");
  // It is still the slot's file: the next lookup deletes it.
  Resolve("other.png");
  EXPECT_FALSE(Exists(extracted));
}

// A scene's missing keys all read as one name that the container may hold: within a load, each
// lookup of an entry the slot has just extracted returns that file again instead of unpacking and
// writing it anew, with the same path, bytes and lines as outside a load, where each is written.
TEST_F(MediaLookup, WithinALoadAnEntryAskedAgainIsUnpackedOnce) {
  WriteFile(container, HeroContainer());
  test_support::FolderWrites writes(Sd(""));
  ASSERT_TRUE(writes.Watching());
  const std::vector<std::string> names = {"hero.png", dir / "Media/HERO.png", "a\\Hero.png",
                                          "hero.png"};
  std::vector<Result> unscoped;
  for (const std::string& name : names) unscoped.push_back(Resolve(name));
  EXPECT_EQ(writes.Take(), 4);
  {
    const MediaLoadScope load;
    const MediaLoadScope inner;  // does nothing
    for (size_t i = 0; i < names.size(); ++i) {
      const Result r = Resolve(names[i]);
      EXPECT_EQ(r.found, 1) << names[i];
      EXPECT_EQ(r.path, unscoped[i].path) << names[i];
      EXPECT_EQ(r.printed, unscoped[i].printed) << names[i];
      EXPECT_EQ(ReadFile(r.path), "abc") << names[i];
    }
    EXPECT_EQ(writes.Take(), 1);
  }
  // The next load trusts nothing the last one kept.
  {
    const MediaLoadScope load;
    EXPECT_EQ(ReadFile(Resolve("hero.png").path), "abc");
    EXPECT_EQ(writes.Take(), 1);
  }
  // It is still the slot's file: the next lookup deletes it.
  Resolve("missing.png");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "sd"));
}

// Within a load the file is returned again only while the container and the file stand as the
// lookup that wrote it left them; after any change the entry is unpacked as the container now
// holds it and written anew, the slot's one file all the while.
TEST_F(MediaLookup, WithinALoadAChangeUnpacksTheEntryAgain) {
  std::string xyz = HeroContainer();  // the same entry, its three literal bytes "xyz"
  xyz.replace(5, 3, "xyz");
  const std::string file = Sd("tkbALhero.png");
  const auto replaceWith = [this](const std::string& path, const std::string& bytes) {
    WriteFile(dir / "new", bytes);
    std::filesystem::rename(dir / "new", path);
  };
  PackSlot other;
  other.containerPath = slot.containerPath;
  const struct {
    const char* change;
    std::function<void()> make;
    const char* bytes;  // the entry's file after the next lookup
    int writes;         // by that lookup
  } cases[] = {
      {"none", [] {}, "abc", 0},
      {"container replaced by one of the same size", [&] { replaceWith(container, xyz); }, "xyz",
       1},
      {"container rewritten at another size",
       [&] {
         std::vector<uint8_t> bytes;
         std::string error;
         ASSERT_TRUE(BuildContainer(
             {ContainerEntry{"hero.png", {'a', 'b', 'c'}}, ContainerEntry{"more.png", {'m'}}},
             false, &bytes, &error));
         WriteFile(container, std::string(bytes.begin(), bytes.end()));
       },
       "abc", 1},
      {"file deleted", [&] { std::filesystem::remove(file); }, "abc", 1},
      {"file rewritten at another size", [&] { WriteFile(file, "abcd"); }, "abc", 1},
      {"file replaced by one of the same size", [&] { replaceWith(file, "xyz"); }, "abc", 1},
      {"file replaced by a link",
       [&] {
         WriteFile(dir / "elsewhere", "abc");
         std::filesystem::remove(file);
         std::filesystem::create_symlink(dir / "elsewhere", file);
       },
       "abc", 1},
      {"file written by another slot", [&] { Resolve("hero.png", &other); }, "abc", 1},
  };
  test_support::FolderWrites writes(Sd(""));
  ASSERT_TRUE(writes.Watching());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    WriteFile(container, HeroContainer());
    const MediaLoadScope load;
    const Result first = Resolve("hero.png");
    ASSERT_EQ(first.path, file);
    c.make();
    writes.Take();
    const Result r = Resolve("Hero.png");
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.path, file);
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(ReadFile(file), c.bytes);
    EXPECT_EQ(writes.Take(), c.writes);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir / "sd"))
      left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{file});
    Resolve("");
  }

  // The container command and another extraction folder: the old file goes, the new one is
  // written.
  CreatePackSlots(EngineString::FromText(container.c_str()));
  const MediaLoadScope load;
  Resolve("hero.png", PrimaryPackSlot);
  SetPackContainers(EngineString::FromText(container.c_str()), EngineString());
  EXPECT_FALSE(Exists(file));
  writes.Take();
  EXPECT_EQ(ReadFile(Resolve("hero.png", PrimaryPackSlot).path), "abc");
  EXPECT_EQ(writes.Take(), 1);
  std::filesystem::create_directory(dir / "sd2");
  SetExtractDirectory((dir / "sd2").c_str());
  EXPECT_EQ(Resolve("hero.png", PrimaryPackSlot).path, dir / "sd2/tkbALhero.png");
  EXPECT_FALSE(Exists(file));
  ReleasePackSlots();
}

// Until a lookup in a load knows whether it returns the slot's file again, the file stands; a name
// that could reach it finds what it finds outside a load, where the file was deleted first.
TEST_F(MediaLookup, WithinALoadNoNameReachesTheFileItHolds) {
  WriteFile(container, HeroContainer());
  std::filesystem::create_directory(dir / "links");
  const std::string file = Sd("tkbALhero.png");
  const std::string link = dir / "links/pic.png";  // a symbolic link to the file
  const struct {
    const char* what;
    bool linked;
    std::string name;
  } cases[] = {
      {"the file's name in another case", false, Sd("TKBALHERO.PNG")},
      {"a link under the name", true, link},
      {"a link under the name in another case", true, dir / "links/PIC.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result outside;
    for (const bool inLoad : {false, true}) {
      std::optional<MediaLoadScope> load;
      if (inLoad) load.emplace();
      ASSERT_EQ(Resolve("hero.png").path, file);
      if (c.linked) std::filesystem::create_symlink(file, link);
      const Result r = Resolve(c.name);
      EXPECT_EQ(r.found, 0);
      EXPECT_NE(r.printed.find("can't open(3): " + c.name + "\n"), std::string::npos) << r.printed;
      EXPECT_FALSE(Exists(file));
      if (!inLoad) outside = r;
      else EXPECT_EQ(r.printed, outside.printed);
      if (c.linked) std::filesystem::remove(link);
    }
  }
}

TEST_F(MediaLookup, MissesAndTheirMessages) {
  WriteFile(container, HeroContainer());
  struct Case {
    std::string name;
    std::string message;
  };
  for (const Case& c : {Case{"nothere.png", "can't open(3): nothere.png\n"},
                        Case{"Media/", "can't open(3): Media/\n"},  // empty last component
                        Case{"hero", "can't open(3): hero\n"}}) {
    const Result r = Resolve(c.name);
    EXPECT_EQ(r.found, 0) << c.name;
    EXPECT_EQ(r.path, "") << c.name;
    EXPECT_NE(r.printed.find(c.message), std::string::npos) << c.name << ": " << r.printed;
    EXPECT_EQ(slot.enabled, 1) << c.name;
  }
}

TEST_F(MediaLookup, SlotStatesAndTheirMessages) {
  // No container path: the slot is disabled, then says so.
  PackSlot empty;
  Result r = Resolve("a.png", &empty);
  EXPECT_NE(r.printed.find("can't open(2): a.png\n"), std::string::npos);
  EXPECT_EQ(empty.enabled, 0);
  EXPECT_EQ(r.path, "a.png");  // left as it was
  EXPECT_NE(Resolve("a.png", &empty).printed.find("can't open(0): a.png\n"), std::string::npos);

  // A container that cannot be opened; a folder is no container either.
  for (const std::string& path : {dir / "none.tkb", dir.path()}) {
    PackSlot s;
    s.containerPath = EngineString::FromText(path.c_str());
    r = Resolve("a.png", &s);
    EXPECT_NE(r.printed.find("can't open(1): a.png\n"), std::string::npos) << path;
    EXPECT_EQ(s.enabled, 0);
  }

  // Wrong magic: silently disabled.
  std::string wrong = HeroContainer();
  wrong[0x1F] = 'b';
  WriteFile(container, wrong);
  r = Resolve("hero.png");
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.printed.find("can't open"), std::string::npos);
  EXPECT_EQ(slot.enabled, 0);
  EXPECT_NE(Resolve("hero.png").printed.find("can't open(0): hero.png\n"), std::string::npos);

  // A null slot behaves as a disabled one, but plain files still resolve.
  WriteFile(dir / "p.txt", "p");
  EngineString name = EngineString::FromText((dir / "p.txt").c_str());
  EXPECT_EQ(ResolveMediaPath(nullptr, name, name), 1);
}

TEST_F(MediaLookup, ContainerNameIsFoundWhateverItsCase) {
  WriteFile(container, HeroContainer());
  slot.containerPath = EngineString::FromText((dir / "media.TKB").c_str());
  EXPECT_EQ(Resolve("hero.png").found, 1);
}

TEST_F(MediaLookup, FirstOfTwoNamesDifferingInCaseWins) {
  const std::string c =
      Bytes({3,    0,   0,   0,   0x14, 'o', 'n', 'e', 0x11, 0,   0,   3,   0,   0, 0,
             0x14, 't', 'w', 'o', 0x11, 0,   0,   5,   'A',  '.', 't', 'x', 't', 0, 0,
             0,    0,   11,  0,   0,    0,   5,   'a', '.',  'T', 'X', 'T', 11,  0, 0,
             0,    11,  0,   0,   0,    0,   't', 'k', 'B',  22,  0,   0,   0});
  WriteFile(container, c);
  const Result r = Resolve("a.txt");
  EXPECT_EQ(r.path, Sd("tkbALA.txt"));
  EXPECT_EQ(ReadFile(r.path), "one");
}

TEST_F(MediaLookup, EmptyEntryGivesAnEmptyFile) {
  WriteFile(container, Bytes({0, 0, 0, 0, 5, 'e', 'm', 'p', 't', 'y', 0, 0, 0,
                              0, 4, 0, 0, 0, 0,   't', 'k', 'B', 4,   0, 0, 0}));
  const Result r = Resolve("EMPTY");
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.path, Sd("tkbAEempty"));
  EXPECT_TRUE(Exists(r.path));
  EXPECT_EQ(ReadFile(r.path), "");
}

TEST_F(MediaLookup, DamagedContainersFailCleanly) {
  struct Case {
    const char* what;
    size_t at;  // field to patch
    int32_t value;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"stored size 0", 0x18, 0, "can't open(4)"},
      {"stored size 3", 0x18, 3, "can't open(4)"},
      {"stored size negative", 0x18, -1, "can't open(4)"},
      {"stored size past the end", 0x18, 1000, "can't open(4)"},
      {"stored size cuts the stream", 0x18, 9, "can't open(4)"},
      {"stored size takes in the directory", 0x18, 12, "can't open(4)"},
      {"data offset past the end", 0x14, 30, "can't open(4)"},
      {"data offset before the start", 0x14, -5, "can't open(4)"},
      {"length negative", 0x00, -3, "can't open(4)"},
      {"length huge", 0x00, 0x7FFFFFFF, "can't open(4)"},
      {"length longer than the data", 0x00, 4, "can't open(4)"},
      {"directory past the end", 0x20, 1000, "can't open(3)"},
      {"directory at the end", 0x20, 36, "can't open(3)"},
      {"directory before the start", 0x20, -1000, "can't open(3)"},
  };
  for (const Case& c : cases) {
    std::string bytes = HeroContainer();
    PutLe32(&bytes, c.at, c.value);
    WriteFile(container, bytes);
    const Result r = Resolve("hero.png");
    EXPECT_EQ(r.found, 0) << c.what;
    EXPECT_EQ(r.path, "") << c.what;
    EXPECT_NE(r.printed.find(std::string(c.message) + ": hero.png\n"), std::string::npos)
        << c.what << ": " << r.printed;
    EXPECT_EQ(std::filesystem::is_empty(dir / "sd"), true) << c.what;
  }

  // A name length reaching past the file, a broken LZO stream, a file shorter than its trailer.
  std::string longName = HeroContainer();
  longName[0x0B] = static_cast<char>(200);
  std::string broken = HeroContainer();
  broken[0x04] = static_cast<char>(0xFF);
  for (const std::string& bytes : {longName, broken, std::string("tkB"), std::string()}) {
    WriteFile(container, bytes);
    const Result r = Resolve("hero.png");
    EXPECT_EQ(r.found, 0);
    EXPECT_NE(r.printed.find("can't open("), std::string::npos) << r.printed;
  }
}

TEST_F(MediaLookup, UnwritableTemporaryFileIsAFailure) {
  WriteFile(container, HeroContainer());
  SetExtractDirectory((dir / "no-card").c_str());
  const Result r = Resolve("hero.png");
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.path, "");
  EXPECT_NE(r.printed.find("can't write to file: " + dir.path() + "/no-card/tkbALhero.png\n"),
            std::string::npos);
}

TEST_F(MediaLookup, TemporaryFileIsWrittenAfreshNeverThroughALink) {
  // A link already lying under the temporary name must not carry the write to its target.
  WriteFile(container, HeroContainer());
  WriteFile(dir / "outside.txt", "keep");
  WriteFile(dir / "shared.txt", "keep too");
  std::filesystem::create_symlink(dir / "outside.txt", Sd("tkbALhero.png"));
  Result r = Resolve("hero.png");
  ASSERT_EQ(r.found, 1);
  EXPECT_FALSE(std::filesystem::is_symlink(r.path));
  EXPECT_EQ(ReadFile(r.path), "abc");
  EXPECT_EQ(ReadFile(dir / "outside.txt"), "keep");

  Resolve("");  // deletes the temporary file
  std::filesystem::create_hard_link(dir / "shared.txt", Sd("tkbALhero.png"));
  r = Resolve("hero.png");
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(ReadFile(r.path), "abc");
  EXPECT_EQ(ReadFile(dir / "shared.txt"), "keep too");
}

TEST_F(MediaLookup, TemporaryNameStopsAtTheFirstZeroByte) {
  // Stored name "ab\0/../../x": compared and used as "ab".
  std::string c = Bytes({3, 0, 0, 0, 0x14, 'x', 'y', 'z', 0x11, 0, 0, 11, 'a', 'b', 0});
  c += "/../../x";
  c += Bytes({0, 0, 0, 0, 11, 0, 0, 0, 0, 't', 'k', 'B', 11, 0, 0, 0});
  WriteFile(container, c);
  const Result r = Resolve("AB");
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.path, Sd("tkbALab"));
  EXPECT_EQ(ReadFile(r.path), "xyz");
}

// Within a load the directory is read once and kept by its names' hashes: every lookup finds what
// a scan of the directory finds, the first of names differing in case, a name cut at its zero byte,
// the records before one cut short, offsets from the end, and misses.
TEST_F(MediaLookup, WithinALoadTheKeptDirectoryFindsWhatAScanFinds) {
  // Data "one" at 0 and "two" at 11; the directory at 22.
  const std::string data = Bytes(
      {3, 0, 0, 0, 0x14, 'o', 'n', 'e', 0x11, 0, 0, 3, 0, 0, 0, 0x14, 't', 'w', 'o', 0x11, 0, 0});
  const auto le32 = [](int64_t v) {
    std::string s(4, '\0');
    PutLe32(&s, 0, static_cast<int32_t>(v));
    return s;
  };
  // Records "one", "A.txt" and "a.TXT" (differing in case: the first wins), "ab\0xyz" (compared
  // as "ab"), then either one whose name runs past the file's end or the directory's end and a
  // record after it; every offset counted from the start or from the end.
  const auto build = [&](bool cutShort, int64_t shift) {
    std::string d;
    const auto record = [&](const std::string& name, int64_t at) {
      d += Bytes({static_cast<int>(name.size())}) + name + le32(at + shift) + le32(11);
    };
    record("one", 0);
    record("A.txt", 11);
    record("a.TXT", 0);
    record(std::string("ab\0xyz", 6), 0);
    if (cutShort) {
      d += Bytes({200}) + "cut";
    } else {
      d += Bytes({0});
      record("after", 11);
    }
    return data + d + "tkB" + le32(22 + shift);
  };
  const std::vector<std::string> names = {"a.txt", "A.TXT",   "ONE",     "Ab",  "cut",  "after",
                                          "two",   "x/A.Txt", "missing", "one", "a.txt"};
  for (const bool cutShort : {false, true}) {
    for (const bool fromEnd : {false, true}) {
      SCOPED_TRACE(std::to_string(cutShort) + std::to_string(fromEnd));
      const int64_t size = static_cast<int64_t>(build(cutShort, 0).size());
      WriteFile(container, build(cutShort, fromEnd ? -size : 0));
      std::vector<Result> scanned;
      for (const std::string& name : names) {
        scanned.push_back(Resolve(name));
        scanned.back().path += ":" + (scanned.back().found ? ReadFile(scanned.back().path) : "");
      }
      EXPECT_EQ(scanned[0].path.substr(scanned[0].path.size() - 9), "A.txt:two");
      EXPECT_EQ(scanned[3].path.substr(scanned[3].path.size() - 6), "ab:one");
      EXPECT_EQ(scanned[4].found + scanned[5].found + scanned[6].found, 0);
      const MediaLoadScope load;
      for (size_t i = 0; i < names.size(); ++i) {
        Result r = Resolve(names[i]);
        r.path += ":" + (r.found ? ReadFile(r.path) : "");
        EXPECT_EQ(r.found, scanned[i].found) << names[i];
        EXPECT_EQ(r.path, scanned[i].path) << names[i];
        EXPECT_EQ(r.printed, scanned[i].printed) << names[i];
      }
    }
  }
}

// The bytes this process has read through the system so far; -1 where the system does not say.
int64_t BytesReadSoFar() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  long long bytes = -1;
  char line[128];
  while (std::fgets(line, sizeof line, io) != nullptr) {
    if (std::sscanf(line, "rchar: %lld", &bytes) == 1) break;
  }
  std::fclose(io);
  return bytes;
}

// A container of 100,000 records made each of a load's lookups read the whole directory (a scene
// of 8192 names took minutes): within a load it is read once.
TEST_F(MediaLookup, WithinALoadTheDirectoryIsReadOnce) {
  std::vector<ContainerEntry> entries;
  for (int i = 0; i < 100000; ++i)
    entries.push_back(ContainerEntry{"entry" + std::to_string(i), {static_cast<uint8_t>(i)}});
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(BuildContainer(entries, false, &bytes, &error)) << error;
  WriteFile(container, std::string(bytes.begin(), bytes.end()));
  const int64_t before = BytesReadSoFar();
  if (before < 0) GTEST_SKIP() << "the system does not count the bytes read";
  {
    const MediaLoadScope load;
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(Resolve("NO_DATA").found, 0);
      EXPECT_EQ(Resolve("missing" + std::to_string(i)).found, 0);
    }
    const Result last = Resolve("ENTRY99999");
    ASSERT_EQ(last.found, 1);
    EXPECT_EQ(ReadFile(last.path), std::string(1, static_cast<char>(99999 % 256)));
  }
  const int64_t directoryBytes = static_cast<int64_t>(bytes.size());  // about 1.5 MB
  // A scan per lookup read 400 directories.
  EXPECT_LT(BytesReadSoFar() - before, 4 * directoryBytes);
}

TEST_F(MediaLookup, PackerRoundTripsBothOffsetForms) {
  std::mt19937 rng(99);
  std::vector<ContainerEntry> entries;
  for (int i = 0; i < 6; ++i) {
    ContainerEntry e;
    e.name = "file" + std::to_string(i) + ".bin";
    e.data.resize(static_cast<size_t>(i) * 3000);
    for (auto& b : e.data) b = static_cast<uint8_t>(i % 2 == 0 ? rng() : rng() % 4);
    entries.push_back(e);
  }
  for (bool fromEnd : {false, true}) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(BuildContainer(entries, fromEnd, &bytes, &error)) << error;
    WriteFile(container, std::string(bytes.begin(), bytes.end()));
    for (const ContainerEntry& e : entries) {
      const Result r = Resolve("Media/" + e.name);
      ASSERT_EQ(r.found, 1) << e.name;
      EXPECT_EQ(ReadFile(r.path), std::string(e.data.begin(), e.data.end())) << e.name;
    }
  }
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(BuildContainer({ContainerEntry{std::string(256, 'n'), {}}}, false, &bytes, &error));
}

TEST_F(MediaLookup, PackerToolBuildsWhatTheReaderReads) {
  const std::string tool = TKBPACK_PATH;
  std::filesystem::create_directories(dir / "Media/fonts");
  WriteFile(dir / "Media/Splash.bmp", std::string(5000, 'S'));
  WriteFile(dir / "Media/fonts/smalfont.bmp", "glyphs");
  for (bool fromEnd : {false, true}) {
    std::vector<std::string> args = {container, dir / "Media"};
    if (fromEnd) args.insert(args.begin(), "--from-end");
    const std::string cmd = test_support::ShellCommand(tool, args) + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(ReadFile(Resolve("splash.BMP").path), std::string(5000, 'S'));
    EXPECT_EQ(ReadFile(Resolve("Media/SmalFont.bmp").path), "glyphs");
  }
  // Names that only the first of two could answer are refused.
  WriteFile(dir / "Media/SPLASH.BMP", "other");
  const std::string cmd =
      test_support::ShellCommand(tool, {container, dir / "Media"}) + " 2> /dev/null";
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST_F(MediaLookup, SlotsOwnTheirFilesApart) {
  WriteFile(container, HeroContainer());
  PackSlot other;
  other.containerPath = EngineString::FromText(container.c_str());
  SetExtractDirectory((dir / "sd").c_str());
  const std::string mine = Resolve("hero.png").path;
  std::filesystem::create_directory(dir / "sd2");
  SetExtractDirectory((dir / "sd2").c_str());
  const std::string theirs = Resolve("hero.png", &other).path;
  EXPECT_TRUE(Exists(mine));
  EXPECT_TRUE(Exists(theirs));
  Resolve("x.png", &other);
  EXPECT_TRUE(Exists(mine));
  EXPECT_FALSE(Exists(theirs));
}

TEST_F(MediaLookup, ContainerCommandAndReleaseDeleteTheFiles) {
  WriteFile(container, HeroContainer());
  const EngineString folder = EngineString::FromText(dir.path().c_str());
  CreatePackSlots(folder);
  ASSERT_NE(PrimaryPackSlot, nullptr);
  ASSERT_NE(SecondaryPackSlot, nullptr);
  // Pointed at a folder, lookups fail and disable the slot.
  EXPECT_NE(Resolve("hero.png", PrimaryPackSlot).printed.find("can't open(1)"), std::string::npos);

  SetPackContainers(EngineString::FromText(container.c_str()), EngineString());
  EXPECT_EQ(PrimaryPackSlot->enabled, 1);
  EXPECT_EQ(SecondaryPackSlot->containerPath.Length(), 0u);
  std::string extracted = Resolve("hero.png", PrimaryPackSlot).path;
  ASSERT_TRUE(Exists(extracted));
  SetPackContainers(EngineString::FromText(container.c_str()), EngineString());
  EXPECT_FALSE(Exists(extracted));

  extracted = Resolve("hero.png", PrimaryPackSlot).path;
  ASSERT_TRUE(Exists(extracted));
  ReleasePackSlots();
  EXPECT_FALSE(Exists(extracted));
  EXPECT_EQ(PrimaryPackSlot, nullptr);
  EXPECT_EQ(SecondaryPackSlot, nullptr);
  ReleasePackSlots();  // a second release does nothing
}

}  // namespace

}  // namespace media_container_test
