/*
 * Tests CheckFileBlock, which reads a fileblock's data and index files through a platform::MemEnv
 * and reports problems as text lines, and also tests ReadFileBlockFigures, ReadKeyEntries and
 * ResolveFileBlockPaths. SoundFileBlock builds a consistent image with FileBlockImage, and Store
 * writes its bytes into the in-memory files. Each test damages a fresh image, stores it, and looks
 * through Lines and Mentions for a fragment of one problem line. The damage table covers the data
 * header and free chain, key headers, tree links and order, and the page free chains. Record
 * section chains are covered only when the records option is set.
 */
#include "storage/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "storage/fileblock_image.h"

namespace zoz::storage {
namespace {

using testing::FileBlockImage;
using platform::MemEnv;

// The name has no extension; the checker adds .DAT and .IX to form the two paths below.
constexpr char kName[] = "/fb/M001";
constexpr char kData[] = "/fb/M001.DAT";
constexpr char kIndex[] = "/fb/M001.IX";
// A slot is 40 bytes. The tests treat its last four bytes as the link to the next section and the
// two before them as a byte count, which leaves 40 - 6 = 34 bytes of record data.
constexpr std::int32_t kRecLen = 40;

// Formats one int; the 64-byte buffer bounds the result.
std::string Text(const char* format, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

// A sound fileblock: 160 variable-length records (every fifth of three
// sections), 11 of them deleted; key 1 (length 10, unique) and key 2 (length
// 4, duplicates: seven key texts) over every live record, each a two-level
// tree with one free page.
struct SoundFileBlock {
  // Key 1 holds 10-byte keys without duplicates; key 2 holds 4-byte keys with duplicates.
  FileBlockImage image{kRecLen, {{10, false}, {4, true}}};
  std::vector<std::int32_t> refs;

  SoundFileBlock() {
    for (int i = 0; i < 160; ++i) {
      // Every fifth record is 90 bytes, more than one section's 34, so it takes continuation
      // sections; the others are 20 to 32 bytes and fit in one.
      std::string rec(static_cast<std::size_t>(i % 5 == 0 ? 90 : 20 + i % 13), static_cast<char>('a' + i % 26));
      refs.push_back(image.AddVariableRecord(rec));
    }
    // Deleted records: only their first sections are freed here (the
    // continuations of record 10 stay behind unreferenced).
    for (int i = 1; i <= 31; i += 3) image.FreeSlot(refs[static_cast<std::size_t>(i)]);
    // i = 1, 4, ..., 31 frees 11 records, leaving 149 live.
    std::vector<std::int32_t> live;
    for (int i = 0; i < 160; ++i) {
      if (i % 3 == 1 && i <= 31) continue;
      live.push_back(refs[static_cast<std::size_t>(i)]);
    }
    std::vector<std::pair<std::string, std::int32_t>> k1, k2;
    // Key 1 gives each live record its own text, K00000 to K00148.
    for (std::size_t i = 0; i < live.size(); ++i) k1.emplace_back(Text("K%05d", static_cast<int>(i)), live[i]);
    // Key 2 groups refs by ref % 7 under seven texts, "G" plus a byte from 0xE0 to 0xE6. Entries
    // are added group by group, so they come in key order.
    for (char g = 0; g < 7; ++g) {
      for (std::int32_t ref : live) {
        if (ref % 7 == g) k2.emplace_back(std::string("G") + static_cast<char>(0xE0 + g), ref);
      }
    }
    image.BuildTree(1, k1, 40);
    image.BuildTree(2, k2, 50);
    // One empty page per key goes straight onto that key's free chain.
    image.FreePage(1, image.AddPage(1, {}));
    image.FreePage(2, image.AddPage(2, {}));
  }
};

void Store(MemEnv& env, const FileBlockImage& image) {
  env.SetFileBytes(kData, image.DataBytes());
  env.SetFileBytes(kIndex, image.IndexBytes());
}

std::string Lines(const std::vector<Problem>& problems) {
  std::string out;
  for (const Problem& p : problems) out += p.Line() + "\n";
  return out;
}

// Matches a substring anywhere in the joined lines, so an expected text may be a fragment of a
// line.
bool Mentions(const std::vector<Problem>& problems, const std::string& text) {
  return Lines(problems).find(text) != std::string::npos;
}

FileBlockImage::Page& Root(FileBlockImage& image, int k) {
  // pages is looked up by page number, and at() throws if a damage names a page that is not there.
  return image.Key(k).pages.at(image.Key(k).root);
}
// The page of key k that the root's item i (0: LeftChild) leads to.
FileBlockImage::Page& RootChild(FileBlockImage& image, int k, std::size_t i) {
  FileBlockImage::Page& root = Root(image, k);
  return image.Key(k).pages.at(i == 0 ? root.left : root.items.at(i - 1).child);
}

TEST(CheckFileBlock, SoundFileBlockHasNoProblems) {
  SoundFileBlock fb;
  MemEnv env;
  Store(env, fb.image);
  // A sound image must give no problem lines, record chains included.
  EXPECT_EQ(Lines(CheckFileBlock(env, kName, {}, {.records = true})), "");
  // The same files under other extensions and a split name.
  env.SetFileBytes("/fb/M001.dat", fb.image.DataBytes());
  env.SetFileBytes("/fb/I001.idx", fb.image.IndexBytes());
  // The part before the semicolon names the data file and the part after it names the index file;
  // the third part is ignored, and the given extensions replace the defaults, so this reads
  // M001.dat and I001.idx.
  EXPECT_EQ(Lines(CheckFileBlock(env, "/fb/M001.OLD;/fb/I001;x", {"dat", "idx"}, {.records = true})), "");
}

// One damage case: apply changes the image, expected is a fragment of one problem line, and
// records turns on the record chain checks.
struct Damage {
  const char* name;
  std::function<void(FileBlockImage&, const std::vector<std::int32_t>& refs)> apply;
  const char* expected;  // part of one problem line
  bool records = false;
};

TEST(CheckFileBlock, FindsEachDamage) {
  // Worked figures for the table. 11 records are freed, so NumFree + 1 gives 12 against 11. Key 1
  // holds 149 entries, so + 2 gives 151. 50 * 62 + 6 is a page of 50-byte items, and 50 - 9 = 41
  // key bytes. The pages of the two keys are 1184 and 812 bytes, a row of 1996, so cutting one row
  // and 100 bytes more leaves the last page incomplete.
  const std::vector<Damage> damages = {
      // data header
      {"RecLen too small", [](FileBlockImage& m, const auto&) { m.data.rec_len = 20; }, "RecLen 20 is below 21"},
      {"too many keys", [](FileBlockImage& m, const auto&) { m.data.num_keys = 21; }, "NumKeys 21 is above 20"},
      {"InUse set", [](FileBlockImage& m, const auto&) { m.data.in_use = 1; }, "InUse is 1"},
      {"InUse odd", [](FileBlockImage& m, const auto&) { m.data.in_use = 7; }, "InUse is 7"},
      {"NumRec beyond the file", [](FileBlockImage& m, const auto&) { m.data.num_rec += 5; }, "complete record slots"},
      {"NumRec negative", [](FileBlockImage& m, const auto&) { m.data.num_rec = -3; }, "NumRec -3 is negative"},
      {"NumFree too high", [](FileBlockImage& m, const auto&) { m.data.num_free += 1; },
       "NumFree is 12 but the free chain holds 11 slots"},
      // data free chain
      {"free chain cycle",
       [](FileBlockImage& m, const auto&) {
         // The first free slot's first four bytes link to the next free slot; pointing that slot
         // back at the first one closes a cycle.
         std::int32_t second = 0;
         std::memcpy(&second, m.slots[m.data.first_free].data(), 4);
         m.SetSlotLong(second, 0, m.data.first_free);
       },
       "free chain returns to slot"},
      {"free chain link 0",
       [](FileBlockImage& m, const auto&) { m.SetSlotLong(m.data.first_free, 0, 0); }, "free chain link 0 is outside"},
      {"free chain link too high",
       [](FileBlockImage& m, const auto&) { m.SetSlotLong(m.data.first_free, 0, m.data.num_rec + 3); },
       "is outside 1 ... NumRec"},
      {"FirstFree 0", [](FileBlockImage& m, const auto&) { m.data.first_free = 0; }, "data header: free chain link 0"},
      // key headers
      {"MaxItems above 62", [](FileBlockImage& m, const auto&) { m.Key(1).max_items = 63; }, "MaxItems 63 is above 62"},
      {"page size not whole items", [](FileBlockImage& m, const auto&) { m.Key(2).page_size += 1; },
       "does not hold a whole number"},
      {"derived key length 41", [](FileBlockImage& m, const auto&) { m.Key(2).page_size = 50 * 62 + 6; },
       "gives key length 41"},
      {"NumEntries wrong", [](FileBlockImage& m, const auto&) { m.Key(1).num_entries += 2; },
       "key 1 header: NumEntries is 151 but the tree holds 149 entries"},
      {"index file cut short", [](FileBlockImage& m, const auto&) { m.index_extra_bytes = -(1996 + 100); },
       "the index file ends within page"},
      {"index file missing header", [](FileBlockImage& m, const auto&) { m.index_extra_bytes = -static_cast<std::int64_t>(m.IndexBytes().size()) + 10; },
       "lies beyond the end of the index file"},
      // trees
      {"child link out of range", [](FileBlockImage& m, const auto&) { Root(m, 1).left = 999; },
       "link to page 999 is outside 1 ... NumPages"},
      {"child link negative", [](FileBlockImage& m, const auto&) { Root(m, 2).items[0].child = -4; },
       "link to page -4 is outside"},
      {"root out of range", [](FileBlockImage& m, const auto&) { m.Key(2).root = 77; }, "key 2 header: link to page 77"},
      {"page reached twice",
       [](FileBlockImage& m, const auto&) { Root(m, 1).items[1].child = Root(m, 1).items[0].child; },
       "which was reached before"},
      {"child link back to the root",
       [](FileBlockImage& m, const auto&) { Root(m, 1).items[2].child = m.Key(1).root; }, "which was reached before"},
      {"items unsorted within a page",
       [](FileBlockImage& m, const auto&) { std::swap(RootChild(m, 1, 1).items[3], RootChild(m, 1, 1).items[4]); },
       "key \"K00041\" does not follow key \"K00042\""},
      {"items unsorted across pages",
       [](FileBlockImage& m, const auto&) { Root(m, 1).items[0].key = "K99999"; }, "does not follow key \"K99999\""},
      {"equal keys without duplicates",
       [](FileBlockImage& m, const auto&) { RootChild(m, 1, 0).items[5].key = RootChild(m, 1, 0).items[4].key; },
       "occurs twice in an index without duplicates"},
      {"refs out of order among equal keys",
       [](FileBlockImage& m, const auto&) {
         // Key 2's first leaf starts with equal "G\xE0" keys, so swapping refs breaks ref order
         // without breaking key order.
         auto& items = RootChild(m, 2, 0).items;
         std::swap(items[1].ref, items[2].ref);
       },
       "does not follow (\"G\\xE0\", ref"},
      {"underfull page",
       [](FileBlockImage& m, const auto&) {
         // Dropping items leaves the leaf below 31, half of 62. NumEntries is lowered by the same
         // 16, so the entry count still matches the tree.
         RootChild(m, 1, 2).items.resize(20);
         m.Key(1).num_entries -= 16;
       },
       "holds 20 items, fewer than 31"},
      {"item count above MaxItems", [](FileBlockImage& m, const auto&) { RootChild(m, 1, 1).count_override = 63; },
       "ItemCount 63 is above MaxItems"},
      {"empty page", [](FileBlockImage& m, const auto&) { RootChild(m, 1, 1).count_override = 0; }, "holds no items"},
      {"leaf with a child link", [](FileBlockImage& m, const auto&) { RootChild(m, 1, 3).items[0].child = 2; },
       "is a leaf, but 1 of its items link to pages (item 1 to page 2)"},
      {"inner item without child", [](FileBlockImage& m, const auto&) { Root(m, 1).items[1].child = 0; },
       "is an inner page, but 1 of its items have no child (the first is item 2)"},
      {"key longer than KeyLen",
       [](FileBlockImage& m, const auto&) { RootChild(m, 1, 3).items[0].key = "K000990000X"; },
       "has key length 11, above KeyLen (10)"},
      {"leaves at different depths",
       [](FileBlockImage& m, const auto&) {
         // The last leaf gets a leaf of its own below it.
         FileBlockImage::Page lower;
         // The copy hangs below the last leaf as its LeftChild, one level below every other leaf.
         lower.items = RootChild(m, 1, 3).items;
         std::int32_t p = m.AddPage(1, lower);
         RootChild(m, 1, 3).left = p;
       },
       "is a leaf at depth 3, other leaves are at depth 2"},
      // free page chains
      {"page free chain cycle",
       [](FileBlockImage& m, const auto&) { m.Key(1).pages[m.Key(1).first_free].link = m.Key(1).first_free; },
       "free chain returns to page"},
      {"page free chain into the tree",
       [](FileBlockImage& m, const auto&) { m.Key(2).pages[m.Key(2).first_free].link = m.Key(2).root; },
       "which is in the tree"},
      {"page free chain out of range", [](FileBlockImage& m, const auto&) { m.Key(2).first_free = 0; },
       "key 2 header: free chain link 0 is outside 1 ... NumPages"},
      {"page NumFree wrong", [](FileBlockImage& m, const auto&) { m.Key(2).num_free = 0; },
       "NumFree is 0 but the free chain holds 1 pages"},
      {"lost page", [](FileBlockImage& m, const auto&) { m.AddPage(2, {}); },
       "1 pages are neither in the tree nor on the free chain"},
      // record chains (only with the records option)
      {"continuation not marked",
       [](FileBlockImage& m, const auto& refs) {
         // refs[0] is a 90-byte record, so its first section links onward; clearing the
         // continuation's first byte removes its mark.
         std::int32_t cont = 0;  // record 0's first continuation section
         std::memcpy(&cont, m.slots[refs[0]].data() + kRecLen - 4, 4);
         m.slots[cont][0] = 0;
       },
       "continuation section starts with 0, not 1", true},
      {"count beyond the section",
       [](FileBlockImage& m, const auto&) { m.SetSlotWord(RootChild(m, 1, 0).items[0].ref, kRecLen - 6, 35); },
       "holds a count of 35 bytes, more than its 34", true},
      {"key refers to a free slot",
       [](FileBlockImage& m, const auto&) { RootChild(m, 1, 0).items[1].ref = m.data.first_free; }, "is on the free chain",
       true},
      {"key refers beyond NumRec",
       [](FileBlockImage& m, const auto&) { RootChild(m, 1, 1).items[1].ref = m.data.num_rec + 1; },
       "key 1: 1 entries refer to slots outside 1 ... NumRec (224), the first (ref 225 at key 1 page 2 item 2)"},
      {"NumRec lowered below the keys' refs", [](FileBlockImage& m, const auto&) { m.data.num_rec = 30; },
       "key 2: 136 entries refer to slots outside 1 ... NumRec (30), the first (ref 35 at key 2 page 1 item 3)"},
      {"key refers to slot 0", [](FileBlockImage& m, const auto&) { Root(m, 2).items[0].ref = 0; },
       "key 2: 1 entries refer to slots outside 1 ... NumRec"},
      {"chain into the free chain",
       [](FileBlockImage& m, const auto&) { m.SetSlotLong(RootChild(m, 1, 0).items[0].ref, kRecLen - 4, m.data.first_free); },
       "which is on the free chain", true},
      {"two chains share a section",
       [](FileBlockImage& m, const auto& refs) {
         // Record 2 (one section) links to record 5's continuation.
         std::int32_t other = 0;
         // refs[2] is a 22-byte record of one section, while refs[5] is 90 bytes and has a
         // continuation that can be shared.
         std::memcpy(&other, m.slots[refs[5]].data() + kRecLen - 4, 4);
         m.SetSlotLong(refs[2], kRecLen - 4, other);
       },
       "which belongs to record", true},
      {"chain cycle",
       [](FileBlockImage& m, const auto& refs) {
         std::int32_t cont = 0;  // record 0's first continuation section
         std::memcpy(&cont, m.slots[refs[0]].data() + kRecLen - 4, 4);
         // The continuation now links to itself.
         m.SetSlotLong(cont, kRecLen - 4, cont);
       },
       "of the same record (a cycle)", true},
      {"chain link beyond NumRec",
       [](FileBlockImage& m, const auto& refs) { m.SetSlotLong(refs[2], kRecLen - 4, 100000); }, "links to slot 100000, outside", true},
  };
  // Each case starts from a fresh sound image and environment, so damages never combine.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    SoundFileBlock fb;
    d.apply(fb.image, fb.refs);
    MemEnv env;
    Store(env, fb.image);
    // Record chains are checked only in cases that set records.
    std::vector<Problem> problems = CheckFileBlock(env, kName, {}, {.records = d.records});
    EXPECT_TRUE(Mentions(problems, d.expected)) << "expected: " << d.expected << "\nfound:\n" << Lines(problems);
  }
}

TEST(CheckFileBlock, RecordChainsAreCheckedOnlyOnRequest) {
  SoundFileBlock fb;
  // A key entry that points at a free slot is a record-level problem, reported only when records
  // is set.
  RootChild(fb.image, 1, 0).items[1].ref = fb.image.data.first_free;
  MemEnv env;
  Store(env, fb.image);
  EXPECT_EQ(Lines(CheckFileBlock(env, kName, {})), "");
  EXPECT_NE(Lines(CheckFileBlock(env, kName, {}, {.records = true})), "");
}

TEST(CheckFileBlock, MissingOrShortFiles) {
  SoundFileBlock fb;
  MemEnv env;
  // Each step supplies one more file: first none, then a 20-byte data file shorter than its
  // header, then a full data file with the index still missing.
  EXPECT_TRUE(Mentions(CheckFileBlock(env, kName, {}), "data file: cannot open /fb/M001.DAT"));
  env.SetFileBytes(kData, fb.image.DataBytes().substr(0, 20));
  EXPECT_TRUE(Mentions(CheckFileBlock(env, kName, {}), "holds 20 bytes, too few for the data header"));
  env.SetFileBytes(kData, fb.image.DataBytes());
  EXPECT_TRUE(Mentions(CheckFileBlock(env, kName, {}), "index file: cannot open /fb/M001.IX"));
  // Files another handle holds exclusively (an open fileblock) are not read.
  env.SetFileBytes(kIndex, fb.image.IndexBytes());
  std::unique_ptr<platform::File> held;
  // The exclusive handle stays open in held during the check, so the checker cannot open the data
  // file.
  ASSERT_TRUE(env.OpenFile(kData, platform::Access::kReadWrite, platform::Share::kExclusive, &held).ok());
  EXPECT_TRUE(Mentions(CheckFileBlock(env, kName, {}), "data file: cannot open /fb/M001.DAT"));
}

TEST(CheckFileBlock, DeepTreeIsNotFollowedBeyondEightLevels) {
  // A chain of twelve inner pages, each leading to the next by LeftChild and
  // to its own leaf by its single item.
  FileBlockImage m{kRecLen, {{10, false}}};
  // The pages are built bottom-up from level 12. Each inner page's left link is the inner page
  // made in the step before, and the last one made, level 1, becomes the root.
  std::int32_t below = 0;
  for (int level = 12; level >= 1; --level) {
    FileBlockImage::Page leaf;
    leaf.items.push_back({1, 0, Text("L%02d", level)});
    std::int32_t leaf_page = m.AddPage(1, leaf);
    FileBlockImage::Page inner;
    inner.left = below;
    inner.items.push_back({1, leaf_page, Text("I%02d", level)});
    below = m.AddPage(1, inner);
  }
  m.Key(1).root = below;
  MemEnv env;
  Store(env, m);
  // Twelve inner levels plus the leaves exceed the checker's limit of 8 levels.
  EXPECT_TRUE(Mentions(CheckFileBlock(env, kName, {}), "deeper than 8 levels"));
}

TEST(CheckFileBlock, ListsAtMostMaxProblems) {
  SoundFileBlock fb;
  auto& items = RootChild(fb.image, 1, 1).items;
  // Reversing a leaf's items breaks key order at many places, giving more than four problems.
  std::reverse(items.begin(), items.end());
  MemEnv env;
  Store(env, fb.image);
  std::vector<Problem> all = CheckFileBlock(env, kName, {});
  ASSERT_GT(all.size(), 4u);
  // With max_problems 3, the checker lists three problems and adds one line counting the rest,
  // all.size() - 3.
  std::vector<Problem> capped = CheckFileBlock(env, kName, {}, {.max_problems = 3});
  ASSERT_EQ(capped.size(), 4u);
  EXPECT_EQ(capped.back().Line(), "check: " + std::to_string(all.size() - 3) + " further problems not listed");
}

// Random byte damage anywhere in either file: the checker always ends, and
// reads nothing outside the files (the sanitizers watch the buffers).
TEST(CheckFileBlock, SurvivesRandomDamage) {
  SoundFileBlock fb;
  const std::string data = fb.image.DataBytes();
  const std::string index = fb.image.IndexBytes();
  // A fixed seed repeats the same damage on every run.
  std::mt19937 rng(20240611);
  int found = 0;
  for (int round = 0; round < 300; ++round) {
    std::string d = data;
    std::string x = index;
    // Odd rounds damage the data file and even rounds the index file.
    std::string& target = round % 2 ? d : x;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      // Half of the damage hits headers and page starts, where it matters most.
      std::size_t at = rng() % 2 ? rng() % target.size() : (rng() % 8) * 626 + rng() % 32;
      // The second kind of offset can lie past the end of a file, and such flips are skipped.
      if (at < target.size()) target[at] = static_cast<char>(rng());
    }
    // Every 17th round, round 0 included, also cuts the file to a random shorter length.
    if (round % 17 == 0) target.resize(rng() % target.size());
    MemEnv env;
    env.SetFileBytes(kData, d);
    env.SetFileBytes(kIndex, x);
    if (!CheckFileBlock(env, kName, {}, {.records = true}).empty()) ++found;
  }
  // Some damage leaves nothing the checker can see, such as a byte overwritten with its own value,
  // so only more than half the rounds must report problems.
  EXPECT_GT(found, 150);
}

TEST(ReadFileBlock, FiguresAndEntriesInKeyOrder) {
  SoundFileBlock fb;
  MemEnv env;
  Store(env, fb.image);
  std::vector<Problem> problems;
  FileBlockFigures figures = ReadFileBlockFigures(env, kName, {}, &problems);
  EXPECT_EQ(Lines(problems), "");
  EXPECT_EQ(figures.data.rec_len, kRecLen);
  EXPECT_EQ(figures.data.num_free, 11);
  ASSERT_EQ(figures.keys.size(), 2u);
  EXPECT_EQ(figures.keys[0].key_len, 10);
  EXPECT_EQ(figures.keys[1].key_len, 4);
  // Key 2's header follows key 1's page of (10 + 9) * 62 + 6 = 1184 bytes.
  EXPECT_EQ(figures.keys[1].header_pos, (10 + 9) * 62 + 6);
  EXPECT_EQ(figures.keys[1].allow_dups, 1);
  // 160 records less the 11 deleted.
  EXPECT_EQ(figures.keys[0].num_entries, 149);

  std::vector<KeyEntry> entries = ReadKeyEntries(env, kName, {}, 2, &problems);
  EXPECT_EQ(Lines(problems), "");
  ASSERT_EQ(entries.size(), 149u);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Entries must ascend by key, and by ref among equal keys.
    const bool ascending = entries[i - 1].key < entries[i].key ||
                           (entries[i - 1].key == entries[i].key && entries[i - 1].ref < entries[i].ref);
    ASSERT_TRUE(ascending) << i;
  }
  // Only keys 1 and 2 exist.
  ReadKeyEntries(env, kName, {}, 3, &problems);
  EXPECT_EQ(Lines(problems), "key 3: does not exist\n");
}

TEST(ResolveFileBlockPaths, NamesAndExtensions) {
  struct Case {
    const char* name;
    const char* data;
    const char* index;
  } cases[] = {
      {"M001", "M001.DAT", "M001.IX"},
      {"X;Y", "X.DAT", "Y.IX"},
      {"X;Y;Z", "X.DAT", "Y.IX"},
      {"X.OLD", "X.DAT", "X.IX"},
      {"C:\\A.B\\X", "C:\\A.B\\X.DAT", "C:\\A.B\\X.IX"},
      {"/a.b/x", "/a.b/x.DAT", "/a.b/x.IX"},
  };
  // A semicolon splits the data and index names and a third part is ignored. An extension in the
  // name is replaced, while dots in directory names are left alone.
  for (const Case& c : cases) {
    FileBlockPaths paths = ResolveFileBlockPaths(c.name, {});
    EXPECT_EQ(paths.data, c.data) << c.name;
    EXPECT_EQ(paths.index, c.index) << c.name;
  }
  // Given extensions replace DAT and IX, for the index name too.
  EXPECT_EQ(ResolveFileBlockPaths("Alt;Neu", {"dat", "idx"}).index, "Neu.idx");
  MemEnv env;
  // The name alone is 122 characters; with an extension added, the path passes 125.
  EXPECT_TRUE(Mentions(CheckFileBlock(env, std::string(122, 'a'), {}), "is longer than 125 characters"));
}

}  // namespace
}  // namespace zoz::storage
