// The binary and text mesh files: golden bytes, round trips, the text grammar and bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../runtime/child_process.h"
#include "scene3d/mesh.h"
#include "scene3d/mesh_text.h"
#include "scene3d_test_util.h"
#include "tests/test_support/file_size_limit.h"
#include "tests/test_support/memory_peaks.h"
#include "tests/test_support/replacing_writer.h"

namespace mesh_file_test {

using namespace scene3d_test;

namespace {

const std::string kHeader =
    Bytes({0x17, 0xB3, 0xC6, 0x00, 0x52, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF0, 0x3F});

// A hand-built strip triangle: normal mode 0, colour red, u, v at the corners.
const std::string kTriangleFile =
    kHeader + Bytes({1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0}) +
    Bytes({0xfe, 0xff, 0xff, 0xff, 0xff, 0, 0, 0}) +
    Bytes({0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,
           0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f}) +
    Bytes({4, 0,    0,    0,    0,    0,    0,    0x80, 0,    0,    0, 0x80, 0,    0,
           0, 0x80, 0x81, 0x80, 0x80, 0x3b, 0x81, 0x80, 0x80, 0x3b, 0, 0,    0x80, 0x3f}) +
    Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xfe, 0, 0, 0, 1, 0, 0xfe, 0, 0, 1});

void BuildTriangle(MeshObjectX& mesh) {
  MakeMesh(mesh, {Break(StripBreak), Vertex(0, 0, 0, 0xFF, 0, 0), Vertex(1, 0, 0, 0xFF, 1, 0),
                  Vertex(0, 1, 0, 0xFF, 0, 1)});
}

struct LoadResult {
  int32_t result;
  std::string out;
};

LoadResult LoadBytes(const TempDir& dir, const std::string& bytes, MeshObjectX& mesh) {
  const std::string path = dir / "m.qmd";
  WriteFile(path, bytes);
  StdoutCapture capture;
  const int32_t r = mesh.Load(path.c_str(), false);
  return {r, capture.Text()};
}

}  // namespace

TEST(BinaryMeshFileTest, GoldenBytesWrittenAndReadBack) {
  TempDir dir;
  MeshObjectX mesh;
  BuildTriangle(mesh);
  ASSERT_EQ(mesh.Save((dir / "t.qmd").c_str()), 1);
  EXPECT_EQ(ReadFile(dir / "t.qmd"), kTriangleFile);

  MeshObjectX empty;
  ASSERT_EQ(empty.Save((dir / "e.qmd").c_str()), 1);
  EXPECT_EQ(ReadFile(dir / "e.qmd"), kHeader + std::string(12, '\0'));

  MeshObjectX back;
  ASSERT_EQ(back.Load((dir / "t.qmd").c_str(), false), 1);
  EXPECT_EQ(back.normalsFinal, 1);
  ASSERT_EQ(back.frames.count, 1);
  ASSERT_EQ(back.colorTable.count, 2);
  EXPECT_EQ(back.colorTable.items[1], 0xFFu);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back.texU.items[i], mesh.texU.items[i]);
    EXPECT_EQ(back.texV.items[i], mesh.texV.items[i]);
  }
  for (int k = 0; k < 4; ++k) {
    const PackedVertex& a = mesh.frames.items[0].packed.items[k];
    const PackedVertex& b = back.frames.items[0].packed.items[k];
    EXPECT_EQ(std::vector<int>({a.x, a.y, a.z, a.normal, a.colorIndex}),
              std::vector<int>({b.x, b.y, b.z, b.normal, b.colorIndex}));
    EXPECT_EQ(b.tangent, 0);
    EXPECT_EQ(b.bitangent, 0);
  }
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(back.frames.items[0].quantScale[a], mesh.frames.items[0].quantScale[a]);
    EXPECT_EQ(back.frames.items[0].quantOffset[a], mesh.frames.items[0].quantOffset[a]);
  }

  MeshObjectX decoded;
  ASSERT_EQ(decoded.Load((dir / "t.qmd").c_str(), true), 1);
  ASSERT_EQ(decoded.frames.items[0].source.count, 4);
  EXPECT_EQ(decoded.frames.items[0].source.items[2].x, 254.0f * (1.0f / 255.0f));
  EXPECT_EQ(decoded.frames.items[0].source.items[3].v, -1.0f);
}

TEST(BinaryMeshFileTest, EmptyMeshAndEmptyFrame) {
  TempDir dir;
  MeshObjectX mesh;
  LoadResult r = LoadBytes(dir, kHeader + std::string(12, '\0'), mesh);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mesh.frames.count, 0);
  EXPECT_EQ(mesh.normalsFinal, 1);

  r = LoadBytes(dir, kHeader + Bytes({1, 0, 0, 0}) + std::string(8, '\0') + std::string(28, '\0'),
                mesh);
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(mesh.frames.count, 1);
  EXPECT_EQ(mesh.frames.items[0].packed.count, 0);
}

TEST(BinaryMeshFileTest, VersionMustBeExactlyOnePointZeroTwo) {
  TempDir dir;
  MeshObjectX mesh;
  // One unit in the last place above 1.02, and 1.02 with its two words swapped.
  for (const std::string& version : {Bytes({0x53, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF0, 0x3F}),
                                     Bytes({0xEB, 0x51, 0xF0, 0x3F, 0x52, 0xB8, 0x1E, 0x85})}) {
    const std::string path = dir / "m.qmd";
    const LoadResult r =
        LoadBytes(dir, kHeader.substr(0, 4) + version + std::string(12, '\0'), mesh);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Wrong .qmd version.\n# read error\n" + path + "\n");
  }
}

// Files that describe more than they hold, or index outside their tables: nothing is loaded and
// the mesh is left empty, without reading or writing outside any array.
TEST(BinaryMeshFileTest, BadFilesLoadNothing) {
  const std::string counts = kTriangleFile.substr(0, 24);
  const std::string colours = Bytes({0xfe, 0xff, 0xff, 0xff, 0xff, 0, 0, 0});
  const std::string pairs = kTriangleFile.substr(32, 32);
  const std::string frameHead = kTriangleFile.substr(64, 28);
  const std::string strip = Bytes({0, 0, 0, 0, 0});
  auto header = [&](int a, int b, int c) { return kHeader + U32(a) + U32(b) + U32(c); };
  auto frame = [&](int n) { return U32(n) + kTriangleFile.substr(68, 24); };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"huge frame count", header(0x7FFFFFFF, 2, 4) + colours + pairs},
      {"huge colour count", header(1, 0x7FFFFFFF, 4) + colours},
      {"huge pair count", header(1, 2, 0x7FFFFFFF) + colours + pairs},
      {"huge vertex count", header(1, 2, 4) + colours + pairs + frame(0x7FFFFFFF) + strip},
      {"colour index past the table", counts + colours + pairs + frameHead + strip +
                                          Bytes({0, 0, 0, 0, 2}) + kTriangleFile.substr(102)},
      {"normal past the table", counts + colours + pairs + frameHead + strip +
                                    Bytes({0, 0, 0, 200, 1}) + kTriangleFile.substr(102)},
      {"fewer texture pairs than vertices",
       header(1, 2, 2) + colours + pairs.substr(0, 16) + frameHead + kTriangleFile.substr(92)},
      {"cut inside the colour table", kTriangleFile.substr(0, 30)},
      {"cut inside the texture pairs", kTriangleFile.substr(0, 50)},
      {"cut inside a frame header", kTriangleFile.substr(0, 80)},
      {"cut inside the last vertex", kTriangleFile.substr(0, 110)},
      {"cut inside the counts", kTriangleFile.substr(0, 18)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    MeshObjectX mesh;
    mesh.colorTable.Append(7);
    const LoadResult r = LoadBytes(dir, c.bytes, mesh);
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.out, "# read error\n" + (dir / "m.qmd") + "\n") << c.name;
    EXPECT_EQ(mesh.frames.count, 0) << c.name;
    EXPECT_EQ(mesh.colorTable.count, 0) << c.name;
  }
}

TEST(BinaryMeshFileTest, AcceptedOddities) {
  TempDir dir;
  const std::string colours = Bytes({0xfe, 0xff, 0xff, 0xff, 0xff, 0, 0, 0});
  const std::string pairs = kTriangleFile.substr(32, 32);
  auto frame = [&](int n) { return U32(n) + kTriangleFile.substr(68, 24); };
  // A break's bytes mean nothing, so its normal byte is not checked.
  MeshObjectX mesh;
  std::string bytes = kTriangleFile;
  bytes[92 + 3] = static_cast<char>(200);
  EXPECT_EQ(LoadBytes(dir, bytes, mesh).result, 1);

  // A later frame larger than the first: its triangles fit the vertex-list buffer.
  FreshLists gl;
  const std::string vertices = kTriangleFile.substr(92);
  bytes = kHeader + U32(2) + U32(2) + U32(4) + colours + pairs + frame(0) + frame(4) + vertices;
  ASSERT_EQ(LoadBytes(dir, bytes, mesh).result, 1);
  mesh.BuildRenderLists();
  mesh.ComputeBounds();
  EXPECT_EQ(mesh.frames.items[0].triangles.count, 0);
  EXPECT_EQ(mesh.frames.items[1].triangles.count, 3);
  ASSERT_EQ(mesh.listIds.count, 2);
  EXPECT_EQ(gl.List(mesh.listIds.items[1]).vertices.count, 3);
  EXPECT_EQ(fixgl::State().currentList, -1) << "no list left open";

  // Trailing bytes are ignored.
  EXPECT_EQ(LoadBytes(dir, kTriangleFile + "trailing", mesh).result, 1);
}

TEST(BinaryMeshFileTest, SaveFailuresKeepWhatWasThere) {
  TempDir dir;
  MeshObjectX mesh;
  BuildTriangle(mesh);
  const std::string missing = dir / "no/such/dir/m.qmd";
  {
    StdoutCapture capture;
    EXPECT_EQ(mesh.Save(missing.c_str()), 0);
    EXPECT_EQ(capture.Text(), "can't write to file: " + missing + "\n");
  }
  // A target that cannot be replaced stays, and no temporary file is left beside it.
  std::filesystem::create_directory(dir / "busy.qmd");
  WriteFile(dir / "busy.qmd/inside", "x");
  {
    StdoutCapture capture;
    EXPECT_EQ(mesh.Save((dir / "busy.qmd").c_str()), 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "busy.qmd"));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    entries += e.path().filename() != "no" ? 1 : 0;
  EXPECT_EQ(entries, 1);

  // An existing file named in another letter case is the one replaced.
  WriteFile(dir / "Old.QMD", "old");
  EXPECT_EQ(mesh.Save((dir / "old.qmd").c_str()), 1);
  EXPECT_EQ(ReadFile(dir / "Old.QMD"), kTriangleFile);
  EXPECT_FALSE(std::filesystem::exists(dir / "old.qmd"));
}

namespace {

bool SaveTriangle(const std::string& path) {
  MeshObjectX mesh;
  BuildTriangle(mesh);
  StdoutCapture capture;
  return mesh.Save(path.c_str()) == 1;
}

}  // namespace

TEST(BinaryMeshFileTest, SaveKeepsTheRulesOfEveryReplacement) {
  test_support::ExpectReplacementRules(SaveTriangle);
}

TEST(BinaryMeshFileTest, SaveRewritesAnotherUsersFileInASharedStickyFolder) {
  test_support::ExpectStickyFolderFallback(SaveTriangle);
}

// Where the file could only be rewritten in place, the save is refused: one that failed on the way
// (here at a file size limit below the mesh file's) would otherwise leave it cut short.
TEST(BinaryMeshFileTest, SaveNeverRewritesInPlaceWhereNoTemporaryFileCanBeMade) {
  test_support::ExpectNoRewriteInPlace({
      {"a save that fails on the way",
       [](const std::string& path) {
         test_support::ScopedFileSizeLimit limit(16);
         return limit.ok() && SaveTriangle(path);
       }},
      {"a save that would succeed", SaveTriangle},
  });
}

namespace {

struct TextParse {
  int32_t result;
  MeshTextData* data;
};

TextParse ParseText(const TempDir& dir, const std::string& text, MeshTextData& data) {
  WriteFile(dir / "t.txt", text);
  return {LoadMeshText(data, (dir / "t.txt").c_str()), &data};
}

}  // namespace

TEST(TextMeshFileTest, Grammar) {
  TempDir dir;
  MeshTextData data;
  const struct {
    const char* name;
    std::string text;
    int32_t result;
    int texCoords;
  } cases[] = {
      {"empty model", "QMDA 1.0 0 0 0", 1, 0},
      {"version 1.2", "QMDA 1.2 0 0 0", 0, 0},
      {"version 1.1", "QMDA 1.1 0 0 0", 1, 0},
      {"version 1.10", "QMDA 1.10 0 0 0", 1, 0},
      {"version 11e-1", "QMDA 11e-1 0 0 0", 1, 0},
      {"magic then comment", "QMDA#c\n1 1 0.5 0.25 0 0", 1, 1},
      {"number then comment", "QMDA 1 2#c\n0.5 0.25 1 1 0 0", 1, 2},
      {"long comment", "QMDA 1 #" + std::string(512, 'x') + " 1 0.5 0.25 0 0\n", 1, 1},
      {"short comment", "QMDA 1 #" + std::string(500, 'x') + " 1 0.5 0.25 0 0\n 0 0 0", 1, 0},
      {"count 3.9", "QMDA 1 3.9 1 1 2 2 3 3 4 4 0 0", 1, 3},
      {"count -2", "QMDA 1 -2 0 0", 1, 0},
      {"blanks before a number", "QMDA 1" + std::string(2000, ' ') + "1 7 7 0 0", 1, 1},
      {"no magic", "QMDB 1 0 0 0", 0, 0},
      {"leading blanks", "\n  QMDA 1 0 0 0", 1, 0},
      {"only white space", "  \n# nothing\n", 0, 0},
      {"count beyond the file", "QMDA 1 1e9", 0, 0},
      {"vertex index past the frame", "QMDA 1 0 1 0 0 0 3 0 0 1 0 3 0 1 3 0 0 0 1 0 0 0 1 0", 0, 0},
      {"negative vertex index", "QMDA 1 0 1 0 0 0 3 0 0 1 0 -1 0 1 3 0 0 0 1 0 0 0 1 0", 0, 0},
      {"texture index past the list", "QMDA 1 1 0 0 1 0 0 0 3 0 1 1 0 2 0 1 3 0 0 0 1 0 0 0 1 0", 0,
       1},
      {"huge frames of many polygons", "QMDA 1 0 3 0 0 0 0 0 0 0 0 0 0 0 0 9999999", 0, 0},
  };
  for (const auto& c : cases) {
    const TextParse r = ParseText(dir, c.text, data);
    EXPECT_EQ(r.result, c.result) << c.name;
    if (r.result == 1) {
      EXPECT_EQ(data.texCoords.count, c.texCoords) << c.name;
    }
  }
  ParseText(dir, "QMDA 1 2#c\n0.5 0.25 1 1 0 0", data);
  EXPECT_EQ(data.texCoords.items[0].u, 0.5f);
  EXPECT_EQ(data.texCoords.items[1].v, 1.0f);
}

TEST(TextMeshFileTest, ConversionColoursFansAndFrames) {
  TempDir dir;
  // Two frames of one quad and one two-corner polygon; version 1.1 normals.
  const std::string text =
      "QMDA 1.1\n"
      "2  0 0  1 1\n"
      "3  255 0 0 4  0 0 1 1 2 0 3 1\n"
      "   256 -1 0 2  0 0 1 1\n"
      "   0 0 512 3  0 0 1 1 2 1\n"
      "2  4  0 0 0 0 0 1  1 0 0 0 0 1  1 1 0 0 0 1  0 1 0 0 0 1\n"
      "   4  0 0 2 0 0 1  1 0 2 0 0 1  1 1 2 0 0 1  0 1 2 0 0 1\n";
  WriteFile(dir / "m.txt", text);
  MeshObjectX mesh;
  ASSERT_EQ(mesh.Load((dir / "m.txt").c_str(), false), 1);
  EXPECT_EQ(mesh.normalsFinal, 0);
  ASSERT_EQ(mesh.frames.count, 2);
  // Fan break, 4 corners, fan break, 2 corners, fan break, 3 corners per frame.
  ASSERT_EQ(mesh.frames.items[0].packed.count, 12);
  ASSERT_EQ(mesh.frames.items[1].packed.count, 12);
  auto code = [&](int f, int k) {
    return mesh.colorTable.items[mesh.frames.items[f].packed.items[k].colorIndex];
  };
  EXPECT_EQ(code(0, 0), FanBreak);
  EXPECT_EQ(code(0, 1), 0x0000FFu);
  EXPECT_EQ(code(0, 6), 0x00FF00u) << "256 gives 0, -1 gives 255";
  EXPECT_EQ(code(0, 9), 0x000000u);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(code(0, k), code(1, k)) << k;
  ASSERT_EQ(mesh.texU.count, 12);
  EXPECT_EQ(mesh.texU.items[2], 1.0f);
  EXPECT_EQ(mesh.texV.items[3], 0.0f);
  EXPECT_EQ(mesh.frames.items[0].packed.items[1].normal, NearestTableNormal(0, 0, 1));
  mesh.BuildRenderLists();
  // The quad's fan gives two triangles, the two-corner polygon none, the triangle one.
  EXPECT_EQ(mesh.frames.items[0].triangles.count, 9);
  EXPECT_EQ(mesh.frames.items[1].triangles.items[0].z, 2.0f);
}

// One polygon of 2896 corners repeated over 1447 frames is 40 kB of text and describes 12.6
// million triangle vertices: loading it and building its lists took 1.9 GB (a binary form of it,
// 144 frames in 2 MB, took 160 MB). What a mesh file may make is counted before storage is taken
// for it, and a file past the bound is refused as a damaged one.
TEST(MeshFileBoundTest, AmplifiersAreRefusedBeforeTheyTakeTheMemory) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text", FanMeshText(2896, 1447)},
      {"binary", FanMeshBinary(2896, 144)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "amplifier.qmd";
    WriteFile(path, c.bytes);
    const ChildResult child = RunInChild([&] {
      FreshLists gl;
      const test_support::MemoryPeaks before = test_support::Peaks();
      MeshObjectX mesh;
      const int32_t result = mesh.Load(path.c_str(), false);
      mesh.BuildRenderLists();
      mesh.ComputeBounds();
      const test_support::MemoryPeaks after = test_support::Peaks();
      std::printf("|%d %d %ld %ld", result, mesh.frames.count, after.residentKb - before.residentKb,
                  after.mappedKb - before.mappedKb);
    });
    ASSERT_EQ(child.exitCode, 0) << child.out;
    const size_t bar = child.out.rfind('|');
    ASSERT_NE(bar, std::string::npos) << child.out;
    EXPECT_EQ(child.out.substr(0, bar), "# read error\n" + path + "\n");
    int result = -1, frames = -1;
    long residentKb = -1, mappedKb = -1;
    std::istringstream(child.out.substr(bar + 1)) >> result >> frames >> residentKb >> mappedKb;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(frames, 0);
    EXPECT_LT(residentKb, 16 * 1024);
    EXPECT_LT(mappedKb, 16 * 1024);
  }
}

// A mesh at the bound, loaded and its lists built, stays within the 16 MB the bound promises
// whatever its items: 65,536 empty frames took 20 MB in either form (the table of GL lists grew by
// doubling, its old and new storage held at once at the last list).
TEST(MeshFileBoundTest, AMeshAtTheBoundStaysWithinItsMemory) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"65,536 empty frames as text", EmptyFramesMesh(65536, false)},
      {"65,536 empty frames", EmptyFramesMesh(65536, true)},
      {"a fan of 16,385 corners as text", FanMeshText(16385, 1)},
      {"a fan of 16,385 corners", FanMeshBinary(16385, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "bound.qmd";
    WriteFile(path, c.bytes);
    const ChildResult child = RunInChild([&] {
      FreshLists gl;
      const test_support::MemoryPeaks before = test_support::Peaks();
      MeshObjectX mesh;
      const int32_t result = mesh.Load(path.c_str(), false);
      mesh.BuildRenderLists();
      mesh.ComputeBounds();
      const test_support::MemoryPeaks after = test_support::Peaks();
      std::printf("|%d %ld", result, after.residentKb - before.residentKb);
    });
    ASSERT_EQ(child.exitCode, 0) << child.out;
    const size_t bar = child.out.rfind('|');
    ASSERT_NE(bar, std::string::npos) << child.out;
    int result = -1;
    long residentKb = -1;
    std::istringstream(child.out.substr(bar + 1)) >> result >> residentKb;
    EXPECT_EQ(result, 1);
    if (test_support::kPeaksShowTheCode) {
      EXPECT_LT(residentKb, 16 * 1024);
    }
  }
}

// One frame of a fan of n corners makes 1 frame, n + 1 vertices and 3 (n - 2) triangle vertices:
// 16385 corners make exactly the 65,536 items a mesh file may make, one corner more is past it.
TEST(MeshFileBoundTest, AMeshAtTheBoundLoadsAndOnePastItDoesNot) {
  ASSERT_EQ(kMeshLoadItems, 65536);
  const struct {
    const char* name;
    std::string bytes;
    int32_t result;
  } cases[] = {
      {"text at the bound", FanMeshText(16385, 1), 1},
      {"text past it", FanMeshText(16386, 1), 0},
      {"binary at the bound", FanMeshBinary(16385, 1), 1},
      {"binary past it", FanMeshBinary(16386, 1), 0},
      {"binary at the bound in two frames", FanMeshBinary(8193, 2), 1},
      {"binary past it in two frames", FanMeshBinary(8194, 2), 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    FreshLists gl;
    MeshObjectX mesh;
    const LoadResult r = LoadBytes(dir, c.bytes, mesh);
    EXPECT_EQ(r.result, c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(r.out, "# read error\n" + (dir / "m.qmd") + "\n") << c.name;
      EXPECT_EQ(mesh.frames.count, 0) << c.name;
      continue;
    }
    mesh.BuildRenderLists();
    const int32_t triangleVertices = 3 * (mesh.frames.items[0].packed.count - 3);
    for (const MeshFrame& frame : mesh.frames)
      EXPECT_EQ(frame.triangles.count, triangleVertices) << c.name;
  }
}

}  // namespace mesh_file_test
