// Structural check of a fileblock on disk.
//
// The checker reads a fileblock's data and index files through the Env with
// walks of its own and lists every fault it finds; it shares no code with the
// engine's B-tree, so a fault of the engine cannot hide itself. Every walk is
// bounded by the slot or page count of its file (each slot and page is
// visited at most once, and trees are followed at most 8 levels deep), so a
// damaged file can never make the checker loop, and it reads only what lies
// inside the files.
//
// Checked:
// - data header: RecLen, NumKeys, InUse, NumRec and NumFree against the file;
// - the free chain of data slots: links in range, no cycle, length NumFree;
// - every key: its header against the file (page size, MaxItems, derived
//   KeyLen); its B-tree (entries strictly ascending in key order, with refs
//   ascending among equal keys where duplicates are allowed; every page but
//   the root holding MaxItems div 2 to MaxItems items; all leaves at one
//   depth; child links in range; no page reached twice; NumEntries equal to
//   the entries found); its free page chain; no page lost (neither in the
//   tree nor free);
// - on request, the variable-length record chains the keys refer to
//   (continuation sections marked 1, links in range, counts within the
//   section, no section in two chains or on the free chain).
//
// The files are opened read-only and shared; a fileblock another handle holds
// exclusively cannot be checked (reported as a problem). Check a fileblock
// after it was closed or flushed: pages still in the engine's cache are not
// seen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace zoz::storage {

// File extensions the fileblock name is completed with (Windows-1252, at
// most 3 characters each, as the engine takes them).
struct FileBlockExtensions {
  std::string data = "DAT";
  std::string index = "IX";
};

// The data and index file names of a fileblock name: "DATA;INDEX" or one
// name for both, each with its extension forced, as the engine forms them
// (a name longer than 125 characters is a problem of the check).
struct FileBlockPaths {
  std::string data;
  std::string index;
};
FileBlockPaths ResolveFileBlockPaths(std::string_view name, const FileBlockExtensions& extensions);

struct CheckOptions {
  // Also walk the variable-length record chains of every record a key refers
  // to. Only meaningful for fileblocks whose records are variable-length.
  bool records = false;
  // At most this many problems are listed; one more line then tells how
  // many further problems were found.
  std::size_t max_problems = 1000;
};

struct Problem {
  std::string where;  // "data file", "data slot 17", "key 2", "key 2 page 5", ...
  std::string what;   // the fault, one line; stored key bytes appear escaped
  // "where: what" (Windows-1252: file names are the only non-ASCII part).
  std::string Line() const;
};

// Every problem found; empty for a sound fileblock. Never fails otherwise:
// missing or unreadable files are problems too.
std::vector<Problem> CheckFileBlock(platform::Env& env, std::string_view name,
                                    const FileBlockExtensions& extensions,
                                    const CheckOptions& options = {});

// ---- reading for inspection ----

struct DataFigures {
  std::string path;
  std::uint64_t file_size = 0;
  std::int32_t first_free = 0;
  std::int32_t num_free = 0;
  std::int32_t num_rec = 0;
  std::int32_t rec_len = 0;
  std::int32_t num_keys = 0;  // the whole stored LongInt; the engine reads its low byte
  std::uint8_t in_use = 0;
};

struct KeyFigures {
  int number = 0;                // 1 ... NumKeys
  std::int64_t header_pos = 0;   // offset of the key's slot within a row
  std::int32_t first_free = 0;
  std::int32_t num_free = 0;
  std::int32_t num_pages = 0;
  std::int32_t page_size = 0;
  std::int32_t root = 0;
  std::uint8_t allow_dups = 0;
  std::int32_t num_entries = 0;
  int max_items = 0;  // as stored (0 stands for 62)
  int key_len = 0;    // derived; 0 when the page size does not give one
};

struct FileBlockFigures {
  DataFigures data;
  std::string index_path;
  std::uint64_t index_size = 0;
  std::vector<KeyFigures> keys;  // the keys whose headers could be read
};

// Reads the data header and the key headers. Problems that stop the reading
// (missing file, short header) are appended to *problems.
FileBlockFigures ReadFileBlockFigures(platform::Env& env, std::string_view name,
                                      const FileBlockExtensions& extensions,
                                      std::vector<Problem>* problems);

struct KeyEntry {
  std::string key;  // Windows-1252 bytes as stored (binary for packed keys)
  std::int32_t ref = 0;
};

// The entries of key `key` in tree order, by the checker's bounded walk.
// On a damaged tree the entries that can be reached are delivered and the
// faults met are appended to *problems.
std::vector<KeyEntry> ReadKeyEntries(platform::Env& env, std::string_view name,
                                     const FileBlockExtensions& extensions, int key,
                                     std::vector<Problem>* problems);

// Bytes as printable ASCII: '"' and '\\' and bytes outside 0x20 ... 0x7E
// escaped as \xNN.
std::string EscapeBytes(std::string_view bytes);

}  // namespace zoz::storage
