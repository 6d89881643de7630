/*
 * Tests TextLineReader on files held in a MemEnv: ReadAll reads lines until the reader stops,
 * checks that it stopped with kEnd and, on request, reports how many bytes were consumed.
 */
#include "common/text_lines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mem_env.h"

namespace zoz {
namespace {

std::vector<std::string> ReadAll(const std::string& bytes, std::uint64_t* consumed = nullptr) {
  platform::MemEnv env;
  EXPECT_TRUE(env.SetFileBytes("t.txt", bytes));
  std::unique_ptr<platform::File> file;
  EXPECT_TRUE(env.OpenFile("t.txt", platform::Access::kReadOnly, platform::Share::kShared, &file).ok());
  TextLineReader reader(*file);
  std::vector<std::string> lines;
  Text line;
  while (reader.ReadLine(&line) == TextLineReader::Result::kLine) lines.push_back(line);
  // After the last line, another call still gives kEnd.
  EXPECT_EQ(reader.ReadLine(&line), TextLineReader::Result::kEnd);
  if (consumed != nullptr) *consumed = reader.BytesConsumed();
  return lines;
}

TEST(TextLineReaderTest, LineEnds) {
  using Lines = std::vector<std::string>;
  // CR, LF and CR LF each end a line, a final line end adds no empty line, and LF followed by CR
  // counts as two line ends.
  const struct {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"\r\n\r\nx", {"", "", "x"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.bytes;
}

TEST(TextLineReaderTest, LongLinesAreCutAndTheirRestSkipped) {
  // Longer than the reader's buffer, too.
  const std::string long_line = std::string(255, 'a') + std::string(100000, 'b');
  // The line keeps its first 255 characters and its rest is read and dropped, so consumed counts
  // all 100255 bytes, the CR LF and the 6 bytes of "next".
  std::uint64_t consumed = 0;
  EXPECT_EQ(ReadAll(long_line + "\r\nnext\r\n", &consumed),
            (std::vector<std::string>{std::string(255, 'a'), "next"}));
  EXPECT_EQ(consumed, long_line.size() + 2 + 6);
}

}  // namespace
}  // namespace zoz
