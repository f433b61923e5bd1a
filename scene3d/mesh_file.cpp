// The binary mesh file (".qmd"), read and written, and the fall-back to the text form on load.
//
// Layout, little-endian, no padding:
//   u32 magic 0x00C6B317; f64 version 1.02 (low 32-bit word first: 52 B8 1E 85 EB 51 F0 3F);
//   i32 frames A, colours B, texture pairs C; B x u32 colour codes; C x (f32 u, f32 v as authored);
//   A x frame block {i32 n; f32 quantOffset[3]; f32 quantScale[3]; n x 5 bytes x, y, z, normal,
//   colorIndex}.
// The version is a plain little-endian double, unlike the file channels' high-word-first doubles.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/allocation.h"
#include "runtime/byte_order.h"
#include "scene3d/mesh.h"
#include "scene3d/mesh_text.h"
#include "storage/file_handle.h"

namespace {

constexpr double kMeshFileVersion = 1.02;

// Bytes of a stream, with every short read remembered.
struct ByteReader {
  std::FILE* file;
  int64_t size;
  int64_t position = 0;
  bool failed = false;

  bool Read(void* out, size_t n) {
    if (failed) return false;
    if (std::fread(out, 1, n, file) != n) {
      failed = true;
      return false;
    }
    position += static_cast<int64_t>(n);
    return true;
  }
  uint32_t U32() {
    uint8_t b[4] = {};
    Read(b, 4);
    return LoadLe32(b);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() { return std::bit_cast<float>(U32()); }
  double F64LowWordFirst() {
    uint8_t b[8] = {};
    Read(b, 8);
    return LoadDoubleLowWordFirst(b);
  }
  int64_t Left() const { return size > position ? size - position : 0; }
};

struct ByteWriter {
  std::FILE* file;
  bool failed = false;

  void Bytes(const void* data, size_t n) {
    if (!failed && std::fwrite(data, 1, n, file) != n) failed = true;
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreLe32(b, v);
    Bytes(b, 4);
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }
  void F64LowWordFirst(double v) {
    uint8_t b[8];
    StoreDoubleLowWordFirst(b, v);
    Bytes(b, 8);
  }
};

// A count of records of `bytesEach` bytes must fit in what is left of the file.
bool Fits(int32_t count, int64_t bytesEach, const ByteReader& in) {
  return count <= 0 || static_cast<int64_t>(count) * bytesEach <= in.Left();
}

int32_t LoadFailure(MeshObject& mesh, const char* message, const char* path, std::FILE* file) {
  std::puts(message);
  std::puts(path);
  if (file != nullptr) std::fclose(file);
  mesh.Clear(true);
  return 0;
}

}  // namespace

int32_t MeshObject::Load(const char* path, bool decode, MeshLoadBudget* budget,
                         MeshLoadRecord* record) {
  MeshLoadRecord done;
  MeshLoadRecord& r = record != nullptr ? *record : done;
  r = MeshLoadRecord{};
  MeshLoadBudget whole;
  MeshLoadBudget& limit = budget != nullptr ? *budget : whole;
  // Items are counted before storage is taken for them; the budget gives them only to a mesh
  // that loads.
  const auto take = [&r, &limit](int64_t n) {
    if (n < 0) n = 0;
    if (n > limit.left - r.items) return false;
    r.items += n;
    return true;
  };
  const auto fail = [this, path, &r](std::FILE* file) {
    r.items = r.room = 0;
    r.readError = true;
    return LoadFailure(*this, "# read error", path, file);
  };

  Clear(true);
  std::FILE* f = fopen_case(path, "rb");
  r.opens = 1;
  if (f == nullptr) return 0;
  ByteReader in{f, 0};
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    in.size = end > 0 ? end : 0;
  }
  std::fseek(f, 0, SEEK_SET);

  const uint32_t magic = in.U32();
  if (in.failed || magic != MeshFileMagic) {
    std::fclose(f);
    MeshTextData* text = NewObject<MeshTextData>();
    r.opens = 2;
    bool parsed = LoadMeshText(*text, path, limit.left) != 0;
    if (parsed) {
      const MeshTextItems counted = CountMeshTextItems(*text);
      parsed = take(counted.converted);
      r.room = std::max(counted.parsed, counted.converted);
    }
    if (parsed) {
      ConvertMeshText(*text, *this);
      Rebuild();
      // The source vertices are packed now: their storage goes back at once.
      for (MeshFrame& frame : frames) frame.source.Free();
    }
    delete text;
    if (!parsed) return fail(nullptr);
    limit.left -= r.items;
    r.result = 1;
    return 1;
  }

  const double version = in.F64LowWordFirst();
  const int32_t frameCount = in.I32();
  const int32_t colourCount = in.I32();
  const int32_t pairCount = in.I32();
  if (in.failed) return fail(f);
  if (version != kMeshFileVersion) {
    std::puts("Wrong .qmd version.");
    r.wrongVersion = true;
    return fail(f);
  }
  // Counts are checked against the bytes that remain before anything is reserved for them.
  if (!Fits(colourCount, 4, in)) return fail(f);
  colorTable.step = colorTable.minimum = 1;
  ReserveExactly(colorTable, colourCount);
  for (int32_t i = 0; i < colourCount; ++i) colorTable.Append(in.U32());
  if (!Fits(pairCount, 8, in)) return fail(f);
  texU.step = texU.minimum = texV.step = texV.minimum = 1;
  ReserveExactly(texU, pairCount);
  ReserveExactly(texV, pairCount);
  for (int32_t i = 0; i < pairCount; ++i) {
    texU.Append(in.F32());
    texV.Append(in.F32());
  }
  if (in.failed || !Fits(frameCount, 28, in) || !take(frameCount)) return fail(f);
  frames.step = frames.minimum = 1;
  ReserveExactly(frames, frameCount);

  std::vector<uint8_t> records;
  for (int32_t fi = 0; fi < frameCount; ++fi) {
    const int32_t n = in.I32();
    float offset[3], scale[3];
    for (float& o : offset) o = in.F32();
    for (float& s : scale) s = in.F32();
    if (in.failed || !Fits(n, 5, in) || !take(decode ? 2 * int64_t{n} : n)) return fail(f);
    const int32_t count = n > 0 ? n : 0;
    records.resize(static_cast<size_t>(count) * 5);
    if (count > 0 && !in.Read(records.data(), records.size())) return fail(f);

    frames.Append(MeshFrame());
    MeshFrame& frame = frames.items[frames.count - 1];
    frame.packed.step = frame.packed.minimum = 1;
    ReserveExactly(frame.packed, count);
    for (int a = 0; a < 3; ++a) {
      frame.quantOffset[a] = offset[a];
      frame.quantScale[a] = scale[a];
    }
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* b = &records[static_cast<size_t>(k) * 5];
      PackedVertex p{b[0], b[1], b[2], b[3], 0, 0, b[4]};
      // Every vertex names a colour; one that is drawn also needs its normal and texture pair.
      if (p.colorIndex >= colourCount) return fail(f);
      const bool isBreak = colorTable.items[p.colorIndex] > NoColour;
      if (!isBreak && (p.normal >= kNormalCount || k >= pairCount)) return fail(f);
      frame.packed.Append(p);
    }
    // What the frame's triangle list will take, known from its codes before it is made.
    if (!take(TriangleVertexCount(frame))) return fail(f);
    if (decode) {
      frame.source.Free();
      frame.source.step = frame.source.minimum = 1;
      ReserveExactly(frame.source, count);
      for (int32_t k = 0; k < count; ++k) frame.source.Append(Decode(frame, k));
    }
  }
  normalsFinal = 1;
  std::fclose(f);
  r.room = r.items;
  limit.left -= r.items;
  r.result = 1;
  return 1;
}

int32_t MeshObject::LoadAgain(const char* path, const MeshLoadRecord& record,
                              const MeshObject& loaded, MeshLoadBudget& budget) {
  Clear(true);
  // The opens print their trace lines again; the file itself is not read.
  for (int32_t i = 0; i < record.opens; ++i) {
    if (std::FILE* f = fopen_case(path, "rb")) std::fclose(f);
  }
  if (record.result == 0 || record.room > budget.left) {
    if (record.wrongVersion) std::puts("Wrong .qmd version.");
    if (record.result == 1 || record.readError)
      return LoadFailure(*this, "# read error", path, nullptr);
    return 0;
  }
  colorTable = loaded.colorTable;
  texU = loaded.texU;
  texV = loaded.texV;
  frames.step = frames.minimum = 1;
  ReserveExactly(frames, loaded.frames.count);
  for (const MeshFrame& from : loaded.frames) {
    frames.Append(MeshFrame());
    MeshFrame& frame = frames.items[frames.count - 1];
    frame.packed = from.packed;
    for (int a = 0; a < 3; ++a) {
      frame.quantOffset[a] = from.quantOffset[a];
      frame.quantScale[a] = from.quantScale[a];
    }
  }
  normalsFinal = loaded.normalsFinal;
  budget.left -= record.items;
  return 1;
}

int32_t MeshObject::Save(const char* path) const {
  // A whole new file or none: a failed save leaves the old file as it was, so it never rewrites
  // one in place (a folder where no temporary file can be made refuses the save). The save prints
  // only its own line, never the case-insensitive open's.
  FileHandle h;
  if (!h.OpenWrite(path, FileHandle::WriteTrace::kQuiet, FileReplacement::NoTemporary::kFail)) {
    std::printf("can't write to file: %s\n", path);
    return 0;
  }
  ByteWriter out{h.file};
  out.U32(MeshFileMagic);
  out.F64LowWordFirst(kMeshFileVersion);
  out.I32(frames.count);
  out.I32(colorTable.count);
  out.I32(texU.count);
  for (uint32_t c : colorTable) out.U32(c);
  for (int32_t i = 0; i < texU.count; ++i) {
    out.F32(texU.items[i]);
    out.F32(i < texV.count ? texV.items[i] : 0.0f);
  }
  std::vector<uint8_t> records;
  for (const MeshFrame& frame : frames) {
    out.I32(frame.packed.count);
    for (float o : frame.quantOffset) out.F32(o);
    for (float s : frame.quantScale) out.F32(s);
    records.clear();
    for (const PackedVertex& p : frame.packed) {
      const uint8_t r[5] = {p.x, p.y, p.z, p.normal, p.colorIndex};
      records.insert(records.end(), r, r + 5);
    }
    if (!records.empty()) out.Bytes(records.data(), records.size());
  }
  if (!h.FinishWrite(!out.failed)) {
    std::printf("can't write to file: %s\n", path);
    return 0;
  }
  return 1;
}
