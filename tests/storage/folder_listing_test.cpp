// Folder listings kept for a load: the case-insensitive open answers from them as from a fresh
// reading of the folder, reads each folder once while a scope is open, and sees the files the scope
// removes and the ones the media lookup extracts.
#include "storage/folder_listing.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../runtime/child_process.h"
#include "storage/file_handle.h"
#include "storage/media_container.h"
#include "tests/storage/storage_test_util.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/folder_reads.h"
#include "tests/test_support/memory_peaks.h"

namespace folder_listing_test {

namespace {

using namespace storage_test;

// What one case-insensitive open of `path` gives: the lines it printed, then the bytes of the file
// it opened, or "null".
std::string OpenOutcome(const std::string& path) {
  test_support::CapturedOutput captured;
  std::FILE* f = fopen_case(path.c_str(), "rb");
  std::string outcome = captured.Take() + "=> ";
  if (f == nullptr) return outcome + "null";
  for (int c; (c = std::fgetc(f)) != EOF;) outcome.push_back(static_cast<char>(c));
  std::fclose(f);
  return outcome;
}

// Every alias of `path`, in the order given.
std::string Aliases(const std::string& path) {
  std::string all;
  ForEachCaseAlias(path.c_str(), [&all](const char* alias) {
    all += alias;
    all += '\n';
    return true;
  });
  return all;
}

class FolderListing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 50; ++i) WriteFile(dir / ("file" + std::to_string(i)), "");
    WriteFile(dir / "a.TXT", "first");
    WriteFile(dir / "A.txt", "second");
    WriteFile(dir / "Font.bmp", "font");
    std::filesystem::create_directory(dir / "sub");
  }
  TempDir dir;
};

TEST_F(FolderListing, AnswersAsAFreshReadingAndReadsTheFolderOnce) {
  // Two aliases of one name, an exact name, a folder, the folder's own entry ".", a name ending in
  // '/', a missing name, and folders that cannot be read.
  const std::vector<std::string> requests = {"a.txt", "A.txt",   "FONT.BMP", "SUB",   ".",
                                             "",      "missing", "nodir/x",  "SUB/x", "sub/x"};
  const auto outcomes = [&] {
    std::vector<std::string> all;
    for (const std::string& request : requests) {
      all.push_back(OpenOutcome(dir / request));
      all.push_back(Aliases(dir / request));
    }
    return all;
  };
  const std::vector<std::string> fresh = outcomes();
  test_support::FolderReads reads(dir.path());
  ASSERT_TRUE(reads.Watching());
  {
    const FolderListingScope scope;
    EXPECT_EQ(outcomes(), fresh);
    {
      const FolderListingScope inner;  // inside another it does nothing
    }
    EXPECT_EQ(outcomes(), fresh);
    // The folder is read once. The listing keeps hashes of the names, and the names the first
    // request found: a later request that finds other entries ("FONT.BMP", "SUB", ".") reads the
    // folder where they lie, once; none reads it whole again.
    EXPECT_EQ(reads.Take(), 4);
  }
  EXPECT_EQ(outcomes(), fresh);
  EXPECT_GT(reads.Take(), 1) << "the listing goes with its scope";
}

// A folder whose names take more than 4 MiB (17,000 names of 250 characters) used to be read again
// for every name once past that budget: a scene of a few lines took 80 s in a folder of 25,000
// long names. Whatever its size, it is read once.
TEST_F(FolderListing, AFolderOfAnySizeIsReadOnce) {
  const auto longName = [](int i) {
    std::string name = "f" + std::to_string(i);
    return name + std::string(250 - name.size(), 'x');
  };
  for (int i = 0; i < 17000; ++i) WriteFile(dir / longName(i), "");
  std::string upper = longName(16999);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<std::string> requests = {"missing", upper, "A.TXT", "f1"};
  std::vector<std::string> fresh;
  for (const std::string& request : requests) fresh.push_back(OpenOutcome(dir / request));
  test_support::FolderReads reads(dir.path());
  ASSERT_TRUE(reads.Watching());
  const FolderListingScope scope;
  for (int round = 0; round < 50; ++round) {
    for (size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(OpenOutcome(dir / requests[i]), fresh[i]) << requests[i];
  }
  // Once whole, and once where each entry the first request did not find lies ("A.TXT", `upper`).
  EXPECT_EQ(reads.Take(), 3);
}

// A kept listing took each name's bytes: 5 folders of 50,000 names of 250 characters kept 75 MB
// for a scene of 5 lines. It keeps a few bytes an entry, whatever the names' length; and of the
// entries a name matches, only those a lookup visits (a folder of 20,000 letter-case variants of
// one name kept them all, 5 MB, and read each again, for the first one to open).
TEST_F(FolderListing, AKeptListingTakesAFewBytesAName) {
  std::filesystem::create_directory(dir / "distinct");
  std::filesystem::create_directory(dir / "variants");
  const std::string stem = "abcdefghijklmnop";
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "f" + std::to_string(i);
    WriteFile(dir / ("distinct/" + name + std::string(250 - name.size(), 'x')), "");
    std::string variant = stem;
    for (size_t bit = 0; bit < stem.size(); ++bit) {
      if (((i + 1) >> bit) & 1) variant[bit] = static_cast<char>(std::toupper(variant[bit]));
    }
    WriteFile(dir / ("variants/" + variant + std::string(250 - variant.size(), 'x')), "");
  }
  std::string upper = "F7" + std::string(248, 'X');
  const std::vector<std::string> requests = {"distinct/missing", "distinct/" + upper,
                                             "variants/" + stem + std::string(234, 'x')};
  std::string fresh;
  for (const std::string& request : requests) fresh += OpenOutcome(dir / request);
  const ChildResult child = RunInChild([&] {
    const test_support::MemoryPeaks before = test_support::Peaks();
    const FolderListingScope scope;
    std::string scoped;
    for (const std::string& request : requests) scoped += OpenOutcome(dir / request);
    const test_support::MemoryPeaks after = test_support::Peaks();
    std::printf("|%d %ld", scoped == fresh ? 1 : 0, after.residentKb - before.residentKb);
  });
  ASSERT_EQ(child.exitCode, 0) << child.out;
  const size_t bar = child.out.rfind('|');
  ASSERT_NE(bar, std::string::npos) << child.out;
  int same = -1;
  long residentKb = -1;
  std::istringstream(child.out.substr(bar + 1)) >> same >> residentKb;
  EXPECT_EQ(same, 1);
  // The names are 5 MB in each folder.
  if (test_support::kPeaksShowTheCode) {
    EXPECT_LT(residentKb, 4 * 1024);
  }
}

// An entry removed since the folder was read is never taken for another: where the reading found
// it, a later entry of the same hash (another letter-case variant) may now stand, and a lookup
// gives what a fresh reading gives. The removals are chosen from the folder's own order: a variant
// followed by another name, then by a variant, once as many other names before it are removed as
// the two entries are apart.
TEST_F(FolderListing, ARemovedEntryIsNeverTakenForAnother) {
  std::filesystem::create_directory(dir / "v");
  const std::string stem = "abcdef";
  for (int i = 1; i < 64; ++i) {
    std::string variant = stem;
    for (size_t bit = 0; bit < stem.size(); ++bit) {
      if ((i >> bit) & 1) variant[bit] = static_cast<char>(std::toupper(variant[bit]));
    }
    WriteFile(dir / ("v/" + variant), variant);
    WriteFile(dir / ("v/y" + std::to_string(i)), "");
  }
  std::vector<std::string> order;  // as the folder lists it, "." and ".." included
  DIR* listing = opendir((dir / "v").c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing)) order.emplace_back(entry->d_name);
  closedir(listing);
  const auto variant = [&](size_t i) { return i < order.size() && order[i].size() == 6; };
  std::vector<std::string> removed;
  for (size_t i = 0; i < order.size() && removed.empty(); ++i) {
    if (!variant(i) || variant(i + 1)) continue;
    size_t next = i + 2;
    while (next < order.size() && !variant(next)) ++next;
    std::vector<std::string> others;
    for (size_t k = 0; k < i && others.size() + 1 < next - i; ++k) {
      if (order[k][0] == 'y') others.push_back(order[k]);
    }
    if (next < order.size() && others.size() + 1 == next - i) {
      removed = others;
      removed.push_back(order[i]);
    }
  }
  ASSERT_FALSE(removed.empty()) << "no such place in this folder's order";
  const FolderListingScope scope;
  OpenOutcome(dir / "v/q");
  for (const std::string& name : removed) std::filesystem::remove(dir / ("v/" + name));
  const std::string scoped = OpenOutcome(dir / ("v/" + stem)) + Aliases(dir / ("v/" + stem));
  EndFolderListings();
  EXPECT_EQ(scoped, OpenOutcome(dir / ("v/" + stem)) + Aliases(dir / ("v/" + stem)));
}

// Two letter-case variants that are links to one file share their hash and inode: once the first
// of them is removed, the other read where it lay must not be taken for it (one name visited twice).
TEST_F(FolderListing, LinkedVariantsAreNotTakenForEachOther) {
  std::filesystem::create_directory(dir / "l");
  WriteFile(dir / "l/a.png", "png");
  std::filesystem::create_hard_link(dir / "l/a.png", dir / "l/A.png");
  WriteFile(dir / "l/b", "");
  std::string first;
  DIR* listing = opendir((dir / "l").c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing)) {
    if (first.empty() &&
        (std::string(entry->d_name) == "a.png" || std::string(entry->d_name) == "A.png"))
      first = entry->d_name;
  }
  closedir(listing);
  const FolderListingScope scope;
  OpenOutcome(dir / "l/B");
  std::filesystem::remove(dir / ("l/" + first));
  const std::string scoped = Aliases(dir / "l/A.PNG");
  EndFolderListings();
  EXPECT_EQ(scoped, Aliases(dir / "l/A.PNG"));
}

TEST_F(FolderListing, FilesRemovedAndExtractedInsideTheScope) {
  std::filesystem::create_directory(dir / "sd");
  SetExtractDirectory((dir / "sd").c_str());
  ASSERT_TRUE(UseOneEntryContainer(dir, "hero.png", "abc"));
  PackSlot slot;
  slot.containerPath = Text(dir / "Media.tkb");
  const FolderListingScope scope;

  // The card's folder is read (and kept) before the entry is extracted into it.
  EXPECT_EQ(OpenOutcome(dir / "sd/nothing").substr(0, 6), "fopen(");
  EngineString path = Text(dir / "hero.png");
  test_support::CapturedOutput quiet;
  ASSERT_TRUE(ResolveMediaPath(&slot, path, path));
  const std::string extracted = path.Text();
  // Extracted again: the lookup deletes its file and writes it anew under the same name.
  ASSERT_TRUE(ResolveMediaPath(&slot, Text(dir / "HERO.png"), path));
  quiet.Take();
  ASSERT_EQ(path.Text(), extracted);
  std::string alias = extracted;
  for (size_t i = alias.rfind('/') + 1; i < alias.size(); ++i)
    alias[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(alias[i])));
  EXPECT_NE(OpenOutcome(alias).find("luckily\n=> abc"), std::string::npos);
  EXPECT_EQ(Aliases(alias), extracted + "\n");

  // A file removed from a kept folder is passed over, as a fresh reading would.
  std::filesystem::remove(dir / "a.TXT");
  EXPECT_NE(OpenOutcome(dir / "A.TXT").find("luckily\n=> second"), std::string::npos);
  EXPECT_EQ(Aliases(dir / "a.txt"), dir / "A.txt" + "\n");
  std::filesystem::remove(extracted);
  EXPECT_NE(OpenOutcome(alias).find("bailing out\n=> null"), std::string::npos);
}

}  // namespace

}  // namespace folder_listing_test
