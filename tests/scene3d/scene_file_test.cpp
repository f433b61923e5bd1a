// Scene description files: counts, key lookup, folder prefixes, texture numbers, textures and
// drawing, and a scene kept inside the packed media container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../runtime/child_process.h"
#include "platform/png_writer.h"
#include "scene3d/device3d.h"
#include "scene3d_test_util.h"
#include "storage/ini_document.h"
#include "storage/media_container.h"
#include "tests/test_support/folder_reads.h"
#include "tests/test_support/memory_peaks.h"
#include "tools/container_writer.h"

namespace scene_file_test {

using namespace scene3d_test;

namespace {

const char* const kMesh = "QMDA 1 0 1 255 0 0 3 0 0 1 0 2 0 1 3 0 0 0 1 0 0 0 1 0";

class SceneFileTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CreatePackSlots(EngineString());
    SetExtractDirectory((dir / "card").c_str());
    std::filesystem::create_directories(dir / "card");
    std::filesystem::create_directories(dir / "data");
    WriteFile(dir / "data/a.txt", kMesh);
    WriteFile(dir / "data/b.txt", kMesh);
  }
  void TearDown() override {
    ReleasePackSlots();
    DeviceFixture::TearDown();
  }
  // Loads `text` as data/scene.txt into object 1; the result of the load. What the load printed
  // is kept in `printed`.
  int32_t LoadScene(const std::string& text, const std::string& name = "data/scene.txt") {
    WriteFile(dir / name, text);
    StdoutCapture capture;
    const int32_t result = device->LoadModelFile((dir / name).c_str(), 1);
    printed = capture.Text();
    return result;
  }
  ObjectTableEntry& Entry() { return *device->Object(1); }

  TempDir dir;
  std::string printed;
};

TEST_F(SceneFileTest, EmptySceneAndCounts) {
  EXPECT_EQ(LoadScene(";QMW"), 1);
  EXPECT_EQ(Entry().isScene, 1);
  EXPECT_EQ(Entry().loaded, 1);
  EXPECT_EQ(Entry().meshes.count, 0);
  EXPECT_EQ(Entry().textureSlots.count, 0);

  const struct {
    const char* count;
    int32_t meshes;
  } cases[] = {{"2.9", 2}, {"abc", 0}, {"-1", 0}, {"1e9", 4096}};
  for (const auto& c : cases) {
    EXPECT_EQ(LoadScene(std::string(";QMW\n[objects]\ncount=") + c.count + "\n1=a.txt\n2=b.txt\n"),
              1)
        << c.count;
    EXPECT_EQ(Entry().meshes.count, c.meshes) << c.count;
  }
  EXPECT_EQ(Entry().meshes.items[0].frames.count, 1);
  EXPECT_EQ(Entry().meshes.items[2].frames.count, 0) << "unnamed meshes stay empty";
}

TEST_F(SceneFileTest, KeysAndSections) {
  EXPECT_EQ(LoadScene(";QMW\n[Objects]\nCOUNT=1\n1=a.txt\n"), 1);
  EXPECT_EQ(Entry().meshes.count, 1);
  EXPECT_EQ(Entry().meshes.items[0].frames.items[0].triangles.count, 3);
  EXPECT_EQ(LoadScene(";QMW\n[objects]\nCount=1\n1=a.txt\n[objects]\ncount=2\n2=b.txt\n"), 1);
  EXPECT_EQ(Entry().meshes.count, 1) << "only the first section of a name is searched";

  const struct {
    const char* value;
    int32_t texture;
  } numbers[] = {{"3", 2}, {"0", 0}, {"1", 0}, {"-2", -2}, {nullptr, 0}};
  for (const auto& n : numbers) {
    std::string text = ";QMW\n[objects]\ncount=1\n1=a.txt\n";
    if (n.value != nullptr) text += std::string("1ta=") + n.value + "\n1tb=" + n.value + "\n";
    LoadScene(text);
    EXPECT_EQ(Entry().meshes.items[0].textureA, n.texture) << (n.value ? n.value : "missing");
    EXPECT_EQ(Entry().meshes.items[0].textureB, n.texture) << (n.value ? n.value : "missing");
  }
}

TEST_F(SceneFileTest, NamesAreTakenFromTheScenesFolder) {
  WriteFile(dir / "top.txt", kMesh);
  LoadScene(";QMW\n[objects]\ncount=1\n1=a.txt\n", "data/scene.txt");
  EXPECT_EQ(Entry().meshes.items[0].frames.count, 1) << "data/scene.txt loads data/a.txt";
  LoadScene(";QMW\n[objects]\ncount=1\n1=top.txt\n", "scene.txt");
  EXPECT_EQ(Entry().meshes.items[0].frames.count, 1) << "scene.txt loads top.txt beside it";
  // With a backslash the folder is everything up to it; the mesh name is appended unchanged.
  WriteFile(dir / "data\\a.txt", kMesh);
  LoadScene(";QMW\n[objects]\ncount=1\n1=a.txt\n", "data\\scene.txt");
  EXPECT_EQ(Entry().meshes.items[0].frames.count, 1) << "data\\scene.txt loads data\\a.txt";
}

TEST_F(SceneFileTest, TexturesDecideWhetherMeshesDrawUntextured) {
  PutSprite(3, 4, 4);
  StartPerspectiveScene(1, 100, 60);
  PlaceCamera(0, 0, 5, 0, 0, 0);
  LoadScene(";QMW\n[textures]\ncount=0\n[objects]\ncount=2\n1=a.txt\n2=b.txt\n");
  SelectTextures(3, -1);
  device->RenderObject(1, 0, 0, 0, false);
  std::vector<DrawnTriangle> drawn = TakeDrawn();
  ASSERT_EQ(drawn.size(), 2u) << "one triangle of each mesh";
  for (const DrawnTriangle& t : drawn) EXPECT_EQ(t.texture, nullptr);

  // Each listed picture is looked up in the scene's folder and read, as BMP and then as PNG: the
  // missing one fails its lookup and then both reads.
  WriteFile(dir / "data/stone.bmp", "BM");
  LoadScene(
      ";QMW\n[textures]\ncount=2\n1=stone.bmp\n2=missing.bmp\n[objects]\ncount=2\n1=a.txt\n2=b.txt\n");
  const std::string missing = dir / "data/missing.bmp";
  const size_t lookup = printed.find("can't open(2): " + missing);
  ASSERT_NE(lookup, std::string::npos) << printed;
  size_t reads = 0;
  for (size_t at = printed.find("fopen(\"" + missing + "\", \"rb\") failed", lookup);
       at != std::string::npos;
       at = printed.find("fopen(\"" + missing + "\", \"rb\") failed", at + 1)) {
    ++reads;
  }
  EXPECT_EQ(reads, 2u) << printed;
  EXPECT_EQ(Entry().textureSlots.count, 2);
  SelectTextures(3, -1);
  device->RenderObject(1, 0, 0, 0, false);
  drawn = TakeDrawn();
  ASSERT_EQ(drawn.size(), 2u);
  for (const DrawnTriangle& t : drawn)
    EXPECT_EQ(t.texture, SpritePixels(3)) << "the selected texture stays";
}

// A scene stored in the container: the loader gets the extracted file's path and must read that
// file itself, and the meshes it names come from the container too.
TEST_F(SceneFileTest, SceneInsideTheContainer) {
  const std::string scene = ";QMW\n[objects]\ncount=2\n1=pa.txt\n2=pb.txt\n";
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(BuildContainer(
      {ContainerEntry{"scene.txt", std::vector<uint8_t>(scene.begin(), scene.end())},
       ContainerEntry{"pa.txt", std::vector<uint8_t>(kMesh, kMesh + std::strlen(kMesh))},
       ContainerEntry{"pb.txt", std::vector<uint8_t>(kMesh, kMesh + std::strlen(kMesh))}},
      false, &bytes, &error))
      << error;
  WriteFile(dir / "Media.tkb", std::string(bytes.begin(), bytes.end()));
  SetPackContainers(EngineString::FromText((dir / "Media.tkb").c_str()), EngineString());
  StdoutCapture quiet;
  EngineString path = EngineString::FromText("scene.txt");
  ASSERT_EQ(ResolveMediaPath(PrimaryPackSlot, path, path), 1);
  EXPECT_EQ(device->LoadModelFile(path.Text(), 1), 1);
  ASSERT_EQ(Entry().meshes.count, 2);
  EXPECT_EQ(Entry().meshes.items[0].frames.items[0].triangles.count, 3);
  EXPECT_EQ(Entry().meshes.items[1].frames.items[0].triangles.count, 3);
}

// Every key a scene lacks reads as one name, NO_DATA, and a few lines can ask for 4096 pictures and
// as many meshes: each lookup and read of that name used to read the scene's busy folder again.
// One reading serves the whole load, and every name still gets its own lookup, its lines and its
// file, a case alias of the missing name included.
TEST_F(SceneFileTest, MissingNamesReadTheFolderOnce) {
  for (int i = 0; i < 300; ++i) WriteFile(dir / ("data/file" + std::to_string(i)), "");
  const std::string missing = "fopen(\"" + dir / "data/NO_DATA" + "\", \"rb\") failed";
  const struct {
    const char* scene;
    const char* alias;  // a file written beside the scene before the load, or null
    int32_t textures, meshes, drawable;
    // Trace lines of the missing name: 3 per picture (lookup, BMP, PNG), 2 per mesh (lookup, load),
    // 3 per mesh read from the alias (lookup, binary load, text load).
    size_t misses;
  } cases[] = {
      {";QMW\n[textures]\ncount=2147483647\n[objects]\ncount=1e9\n", nullptr, 4096, 4096, 0,
       4096 * 5},
      {";QMW\n[objects]\ncount=100\n", "No_Data", 0, 100, 100, 100 * 3},
  };
  for (const auto& c : cases) {
    if (c.alias != nullptr) WriteFile(dir / (std::string("data/") + c.alias), kMesh);
    test_support::FolderReads reads(dir / "data");
    ASSERT_TRUE(reads.Watching());
    EXPECT_EQ(LoadScene(c.scene), 1);
    EXPECT_EQ(reads.Take(), 1) << c.scene;
    EXPECT_EQ(Entry().textureSlots.count, c.textures);
    ASSERT_EQ(Entry().meshes.count, c.meshes);
    const auto drawable =
        std::count_if(Entry().meshes.begin(), Entry().meshes.end(), [](const MeshObjectX& m) {
          return m.frames.count == 1 && m.frames.items[0].triangles.count == 3;
        });
    EXPECT_EQ(drawable, c.drawable) << c.scene;
    size_t misses = 0;
    for (size_t at = printed.find(missing); at != std::string::npos;
         at = printed.find(missing, at + 1))
      ++misses;
    EXPECT_EQ(misses, c.misses) << c.scene;
  }
}

namespace {

// An 8 x 8 PNG.
std::string SmallPng(const TempDir& dir) {
  const std::string path = dir / "small.png";
  std::vector<uint8_t> row(8 * 3, 90);
  std::FILE* png = std::fopen(path.c_str(), "wb");
  PngStreamLayout layout;
  layout.width = layout.height = 8;
  const bool written =
      png != nullptr &&
      WritePngStream(
          png, layout, [](void* r, int32_t) { return static_cast<const uint8_t*>(r); }, row.data());
  if (png != nullptr) std::fclose(png);
  return written ? ReadFile(path) : std::string();
}

// The header of a 24-bit BMP of 4096 x 4096 pixels: more than upper memory holds.
std::string HugeBmpHeader() {
  std::string bmp = "BM" + U32(54 + 4096 * 4096 * 3) + U32(0) + U32(54) + U32(40) + U32(4096) +
                    U32(4096) + Bytes({1, 0, 24, 0}) + std::string(24, '\0');
  return bmp;
}

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

}  // namespace

// Every key a scene lacks reads as one name, NO_DATA: beside a file of that name, a few lines read
// it thousands of times (a 2048 x 2048 picture decoded 4096 times took 164 s). Each file is read
// once in a load; a name met again prints what its first read printed and gives what it gave.
TEST_F(SceneFileTest, AFileNamedAgainIsReadOnce) {
  const std::string png = SmallPng(dir);
  ASSERT_FALSE(png.empty());
  const struct {
    const char* name;
    const char* file;  // beside the scene, holding `bytes`
    std::string bytes;
    int64_t size;  // the file's size, its bytes beyond those given a hole; 0: as given
    const char* section;
    int reads;  // readings of the file by its readers in a load, however often it is named
    bool drawable;
  } cases[] = {
      // Lines of the case-insensitive open at each open: the lookup, a BMP read, a PNG read.
      {"picture under another case", "No_Data", png, 0, "textures", 2, false},
      // The allocator's lines; the BMP is refused before its pixels and not read as a PNG.
      {"picture without room", "NO_DATA", HugeBmpHeader(), 54 + 4096 * 4096 * 3, "textures", 1,
       false},
      {"mesh under another case", "no_data", kMesh, 0, "objects", 2, true},
      {"mesh of another version", "NO_DATA", Bytes({0x17, 0xB3, 0xC6, 0}) + std::string(20, '\0'),
       0, "objects", 1, false},
      {"picture read as a mesh", "NO_DATA", png, 0, "objects", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / ("data/" + std::string(c.file));
    WriteFile(file, c.bytes);
    if (c.size != 0) std::filesystem::resize_file(file, static_cast<uintmax_t>(c.size));
    const bool meshes = std::string(c.section) == "objects";
    std::string once;
    for (const int count : {1, 64}) {
      test_support::FileReads reads(file);
      ASSERT_TRUE(reads.Watching());
      EXPECT_EQ(LoadScene(";QMW\n[" + std::string(c.section) + "]\ncount=" + std::to_string(count) +
                          "\n"),
                1);
      // Besides, the lookup of each name reads the file's last block (the C library's seek to its
      // end, measuring its size).
      EXPECT_EQ(reads.Take(), count + c.reads) << count;
      if (count == 1) {
        once = printed;
        EXPECT_FALSE(once.empty());
      } else {
        EXPECT_EQ(printed, Repeated(once, count));
      }
    }
    ASSERT_EQ(Entry().meshes.count, meshes ? 64 : 0);
    std::set<int32_t> lists;
    for (const MeshObjectX& mesh : Entry().meshes) {
      ASSERT_EQ(mesh.frames.count, c.drawable ? 1 : 0);
      if (!c.drawable) continue;
      const MeshFrame& first = Entry().meshes.items[0].frames.items[0];
      ASSERT_EQ(mesh.frames.items[0].triangles.count, 3);
      for (int k = 0; k < 3; ++k) {
        const RenderVertex& v = mesh.frames.items[0].triangles.items[k];
        EXPECT_EQ(std::vector<float>({v.x, v.y, v.z, v.r}),
                  std::vector<float>({first.triangles.items[k].x, first.triangles.items[k].y,
                                      first.triangles.items[k].z, first.triangles.items[k].r}));
      }
      lists.insert(mesh.listIds.items[0]);
    }
    if (c.drawable) {
      EXPECT_EQ(lists.size(), 64u) << "each mesh has a list of its own";
    }
    std::filesystem::remove(file);
  }
}

// Letter case, "./", a folder walked out of and back into, and links give one file many names (a
// 2048 x 2048 picture under 4096 letter-case spellings took 1003 s). The file is read once in the
// load whatever it is called, and each name prints what a load naming it alone prints.
TEST_F(SceneFileTest, AFileUnderManyNamesIsReadOnce) {
  const std::string png = SmallPng(dir);
  ASSERT_FALSE(png.empty());
  const std::vector<std::string> names = {"pic.dat",         "PIC.dat",  "./pic.dat", ".//Pic.DAT",
                                          "../data/pIc.dat", "soft.dat", "hard.dat",  "./SOFT.dat"};
  const struct {
    const char* section;
    std::string bytes;
    int reads;  // readings by the readers: BMP and PNG for a picture, binary and text for a mesh
  } cases[] = {{"textures", png, 2}, {"objects", kMesh, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    const std::string file = dir / "data/pic.dat";
    WriteFile(file, c.bytes);
    std::filesystem::create_symlink("pic.dat", dir / "data/soft.dat");
    std::filesystem::create_hard_link(file, dir / "data/hard.dat");
    const auto scene = [&c](const std::vector<std::string>& named) {
      std::string text =
          ";QMW\n[" + std::string(c.section) + "]\ncount=" + std::to_string(named.size()) + "\n";
      for (size_t i = 0; i < named.size(); ++i)
        text += std::to_string(i + 1) + "=" + named[i] + "\n";
      return text;
    };
    std::string alone;
    for (const std::string& name : names) {
      EXPECT_EQ(LoadScene(scene({name})), 1);
      alone += printed;
    }
    EXPECT_NE(alone.find("luckily"), std::string::npos) << "some names are case aliases";
    test_support::FileReads reads(file);
    ASSERT_TRUE(reads.Watching());
    EXPECT_EQ(LoadScene(scene(names)), 1);
    // Each name's lookup reads the file's last block, measuring its size.
    EXPECT_EQ(reads.Take(), static_cast<int>(names.size()) + c.reads);
    EXPECT_EQ(printed, alone);
    for (const MeshObjectX& mesh : Entry().meshes) {
      ASSERT_EQ(mesh.frames.count, 1);
      EXPECT_EQ(mesh.frames.items[0].triangles.count, 3);
    }
    EXPECT_EQ(Entry().meshes.count, c.section == std::string("objects") ? 8 : 0);
    for (const char* made : {"data/pic.dat", "data/soft.dat", "data/hard.dat"})
      std::filesystem::remove(dir / made);
  }
}

// When NO_DATA is no file beside the scene but an entry of the container, every name of the load
// is looked up there: the entry is unpacked and its file written once in the load, however often
// the scene names it, with the lines and the result of a load that names it once, repeated.
TEST_F(SceneFileTest, AnEntryNamedAgainIsUnpackedOnce) {
  const std::string png = SmallPng(dir);
  ASSERT_FALSE(png.empty());
  const struct {
    const char* section;
    std::string bytes;
    bool drawable;
  } cases[] = {{"textures", png, false}, {"objects", kMesh, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(BuildContainer(
        {ContainerEntry{"NO_DATA", std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())}}, false,
        &bytes, &error))
        << error;
    WriteFile(dir / "Media.tkb", std::string(bytes.begin(), bytes.end()));
    SetPackContainers(EngineString::FromText((dir / "Media.tkb").c_str()), EngineString());
    std::string once;
    for (const int count : {1, 64}) {
      test_support::FolderWrites writes(dir / "card");
      ASSERT_TRUE(writes.Watching());
      EXPECT_EQ(LoadScene(";QMW\n[" + std::string(c.section) + "]\ncount=" + std::to_string(count) +
                          "\n"),
                1);
      EXPECT_EQ(writes.Take(), 1) << count;
      if (count == 1) {
        once = printed;
        EXPECT_NE(once.find("fopen(\"" + dir / "data/NO_DATA" + "\", \"rb\") failed"),
                  std::string::npos);
      } else {
        EXPECT_EQ(printed, Repeated(once, count));
      }
    }
    // The slot's one file is left, as after any lookup that unpacked it.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir / "card"))
      left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].substr(5), "NO_DATA");
    EXPECT_EQ(ReadFile(dir / ("card/" + left[0])), c.bytes);
    const bool meshes = std::string(c.section) == "objects";
    EXPECT_EQ(Entry().textureSlots.count, meshes ? 0 : 64);
    ASSERT_EQ(Entry().meshes.count, meshes ? 64 : 0);
    for (const MeshObjectX& mesh : Entry().meshes)
      EXPECT_EQ(mesh.frames.count == 1 && mesh.frames.items[0].triangles.count == 3, c.drawable);
  }
}

// The meshes of a scene together make at most what one mesh file may: three meshes of 20,000
// items each load, a fourth is refused as a mesh file past the bound is, whether it is the same
// file named again or a file of its own.
TEST_F(SceneFileTest, TheMeshesOfASceneShareOneBound) {
  const std::string mesh = FanMeshBinary(5001, 1);  // 20,000 items
  const std::string names = "abcd";
  for (const char name : names) WriteFile(dir / ("data/" + std::string(1, name) + ".qmd"), mesh);
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "one file" : "four files");
    std::string scene = ";QMW\n[objects]\ncount=4\n";
    for (int i = 0; i < 4; ++i)
      scene += std::to_string(i + 1) + "=" + names[same ? 0 : i] + ".qmd\n";
    EXPECT_EQ(LoadScene(scene), 1);
    EXPECT_EQ(printed, "# read error\n" + dir / (same ? "data/a.qmd" : "data/d.qmd") + "\n");
    ASSERT_EQ(Entry().meshes.count, 4);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Entry().meshes.items[i].frames.items[0].triangles.count, 3 * 4999);
    EXPECT_EQ(Entry().meshes.items[3].frames.count, 0);
  }
}

// The meshes of a scene at the bound stay within the 16 MB one mesh file may take: 4096 meshes of
// 16 empty frames took 30 MB (each mesh's list numbers had room for 512, and the table of GL lists
// grew by doubling).
TEST_F(SceneFileTest, MeshesAtTheBoundStayWithinTheirMemory) {
  WriteFile(dir / "data/NO_DATA", EmptyFramesMesh(16, false));
  const ChildResult child = RunInChild([&] {
    const test_support::MemoryPeaks before = test_support::Peaks();
    const int32_t result = LoadScene(";QMW\n[objects]\ncount=4096\n");
    const test_support::MemoryPeaks after = test_support::Peaks();
    std::printf("|%d %d %ld", result, Entry().meshes.items[4095].frames.count,
                after.residentKb - before.residentKb);
  });
  ASSERT_EQ(child.exitCode, 0) << child.out;
  const size_t bar = child.out.rfind('|');
  ASSERT_NE(bar, std::string::npos) << child.out;
  int result = -1, frames = -1;
  long residentKb = -1;
  std::istringstream(child.out.substr(bar + 1)) >> result >> frames >> residentKb;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(frames, 16);
  if (test_support::kPeaksShowTheCode) {
    EXPECT_LT(residentKb, 16 * 1024);
  }
}

// A scene's picture that upper memory cannot hold is refused as soon as its header gives its size,
// with the messages of one decoded and found too large, without the cost of decoding it: 4096 x
// 4096 pixels are 32 MB as a surface, and were 64 MB of decoded picture besides.
TEST_F(SceneFileTest, PictureWithoutRoomIsRefusedBeforeItIsDecoded) {
  std::vector<uint8_t> row(4096 * 3, 60);
  std::FILE* png = std::fopen((dir / "data/big.png").c_str(), "wb");
  ASSERT_NE(png, nullptr);
  PngStreamLayout layout;
  layout.width = layout.height = 4096;
  layout.compressionLevel = 1;
  const bool written = WritePngStream(
      png, layout, [](void* r, int32_t) { return static_cast<const uint8_t*>(r); }, row.data());
  ASSERT_TRUE(std::fclose(png) == 0 && written);
  // A BMP header of 4096 x 4096 pixels at 24 bits, its rows a hole in the file that costs no disk.
  std::vector<uint8_t> bmp(54, 0);
  const auto put32 = [&bmp](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, 54 + 4096 * 4096 * 3);
  put32(10, 54);
  put32(14, 40);
  put32(18, 4096);
  put32(22, 4096);
  bmp[26] = 1;
  bmp[28] = 24;
  WriteFile(dir / "data/big.bmp", std::string(bmp.begin(), bmp.end()));
  std::filesystem::resize_file(dir / "data/big.bmp", 54 + 4096 * 4096 * 3);

  for (const char* name : {"big.png", "big.bmp"}) {
    SCOPED_TRACE(name);
    const ChildResult child = RunInChild([&] {
      const test_support::MemoryPeaks before = test_support::Peaks();
      const int32_t result = LoadScene(std::string(";QMW\n[textures]\ncount=1\n1=") + name + "\n");
      const test_support::MemoryPeaks after = test_support::Peaks();
      std::printf("%s|%d %ld %ld", printed.c_str(), result, after.residentKb - before.residentKb,
                  after.mappedKb - before.mappedKb);
    });
    ASSERT_EQ(child.exitCode, 0) << child.out;
    const size_t bar = child.out.rfind('|');
    ASSERT_NE(bar, std::string::npos) << child.out;
    EXPECT_NE(child.out.find("UpperMalloc out of mem!Out of memory\n"), std::string::npos)
        << child.out;
    int result = -1;
    long residentKb = -1, mappedKb = -1;
    std::istringstream(child.out.substr(bar + 1)) >> result >> residentKb >> mappedKb;
    EXPECT_EQ(result, 1);
    EXPECT_LT(residentKb, 16 * 1024);
    EXPECT_LT(mappedKb, 16 * 1024);
  }
}

TEST(LookupSceneKeyTest, FirstMatchOrNoData) {
  TempDir dir;
  WriteFile(dir / "s.ini", "[A]\nk=1\nK=2\n[a]\nk=3\n");
  IniDocument doc;
  EngineString name = EngineString::FromText((dir / "s.ini").c_str());
  doc.Parse(name);
  EXPECT_STREQ(LookupSceneKey(doc, "a", "K").Text(), "1");
  EXPECT_STREQ(LookupSceneKey(doc, "a", "x").Text(), "NO_DATA");
  EXPECT_STREQ(LookupSceneKey(doc, "b", "k").Text(), "NO_DATA");
}

}  // namespace

}  // namespace scene_file_test
