// The samples table of drelvik_cli_samples: its generated runs follow the plain table
// without changing it, and drelvik-cli, run on each of them as the table says, meets
// every kind of damage several times, always ends with a run's own exit status and
// writes no large files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;

// The default count of the page test.
constexpr const char* kGenerated = "300";

// One line of the printed table. `name` is the run's folder, and `input` and `output` are file
// names inside it, so the tests join them to a folder or run the child there.
struct Row {
  std::string name;
  std::string flags;
  std::string input;
  std::string output;
};

// Splits the listing into lines and each line at '|'. A run without flags has an empty second
// field: "a||c|d" still gives four fields, the second one empty.
std::vector<Row> rowsOf(const std::string& listing) {
  std::vector<Row> rows;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    // std::getline yields no last field after a closing separator: "a|b|c|" gives three, so the
    // empty fourth is added here.
    if (line.ends_with('|')) fields.emplace_back();
    EXPECT_EQ(fields.size(), 4U) << line;
    // The check above is not fatal, so the resize keeps the four indexes below valid for a
    // malformed line too.
    fields.resize(4);
    rows.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return rows;
}

// The words of a flags field, apart by one blank each.
std::vector<std::string> wordsOf(const std::string& flags) {
  // Stays empty for empty flags, as the first getline fails at once; "--format elf" gives two
  // words.
  std::vector<std::string> words;
  std::istringstream parts(flags);
  for (std::string word; std::getline(parts, word, ' ');) words.push_back(word);
  return words;
}

// Reads four bytes, lowest first, beginning with the highest one: FF FF FF 7F grows from 0x7F over
// 0x7FFF and 0x7FFFFF to 0x7FFFFFFF. `at` throws when the offset runs past the end.
std::uint32_t le32At(const Bytes& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // The test comes before the decrement, so the unsigned index takes 3, 2, 1, 0 and the loop ends
  // before a wrapped value is used.
  for (std::size_t i = 4; i-- > 0;) value = value << 8U | bytes.at(offset + i);
  return value;
}

// GoogleTest builds a new fixture for each test, so folder names such as "plain" can be used again
// without meeting another test's files.
class SamplesTable : public ::testing::Test {
 protected:
  testing::ChildResult samples(std::vector<std::string> args) {
    return testing::runChild(DRELVIK_SAMPLES_PATH, args, dir.path());
  }
  // The rows of the table written to `folder` with `options`, which must work.
  std::vector<Row> table(const std::string& folder, const std::vector<std::string>& options) {
    std::vector<std::string> args{dir.file(folder)};
    args.insert(args.end(), options.begin(), options.end());
    const testing::ChildResult result = samples(args);
    // ASSERT macros need a function returning void, so a failure here is only recorded and the
    // rows are still returned; callers check the row count themselves.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return rowsOf(result.out);
  }
  testing::TempDir dir;
};

TEST_F(SamplesTable, GeneratedRunsFollowThePlainTableUnchanged) {
  const std::vector<Row> plain = table("plain", {});
  const std::vector<Row> rows = table("generated", {"--generated", kGenerated});
  ASSERT_GT(plain.size(), 10U);
  // The number must agree with kGenerated. The check is fatal because the loop below indexes
  // `rows` by positions in `plain`.
  ASSERT_EQ(rows.size(), plain.size() + 300);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(plain[i].name);
    EXPECT_EQ(rows[i].name + rows[i].flags + rows[i].input + rows[i].output,
              plain[i].name + plain[i].flags + plain[i].input + plain[i].output);
    EXPECT_EQ(testing::readBytes(dir.path() / "generated" / rows[i].name / rows[i].input),
              testing::readBytes(dir.path() / "plain" / plain[i].name / plain[i].input));
  }

  std::set<std::string> names;
  std::map<std::string, int> flags;
  for (const Row& row : rows) {
    // `second` is false for a name already in the set. Names must differ because each is a folder,
    // and two runs sharing one could overwrite each other's input.
    EXPECT_TRUE(names.insert(row.name).second) << "two rows named " << row.name;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "generated" / row.name / row.input))
        << row.name;
  }
  // Skips the plain rows, so only the flags of generated runs are counted.
  for (auto row = rows.begin() + static_cast<std::ptrdiff_t>(plain.size()); row != rows.end();
       ++row)
    ++flags[row->flags];
  // Every output format, and loader runs, about as often as the kinds of file say.
  const std::map<std::string, int> least = {{"", 25},
                                            {"--format elf", 25},
                                            {"--format ihex", 25},
                                            {"--format srec", 25},
                                            {"--loader", 50}};
  for (const auto& [flag, count] : flags) {
    EXPECT_TRUE(least.contains(flag)) << "flags '" << flag << "'";
  }
  for (const auto& [flag, count] : least) {
    // A flag that never came up is inserted with 0 here and so fails its minimum.
    EXPECT_GE(flags[flag], count) << "flags '" << flag << "'";
  }

  // The flash file of family 0x21 whose block count puts its table beyond its end.
  const auto beyond = std::find_if(rows.begin(), rows.end(),
                                   [](const Row& row) { return row.name == "count-7fffffff-940"; });
  ASSERT_NE(beyond, rows.end());
  EXPECT_EQ(beyond->flags.find("--loader"), std::string::npos);
  const Bytes file = testing::readBytes(dir.path() / "generated" / beyond->name / beyond->input);
  // Fatal, as the reads below need the bytes at 12 and at 744 to 747.
  ASSERT_EQ(file.size(), 940U);
  EXPECT_EQ(file[12], 0x21);
  EXPECT_EQ(le32At(file, 744), 0x7FFFFFFFU);
}

TEST_F(SamplesTable, ASeedGivesTheSameRunsEveryTime) {
  // Writes the table to `folder` and returns the raw listing, so that whole tables can be compared
  // as text.
  const auto listing = [this](const std::string& folder, const char* seed) {
    const testing::ChildResult result =
        samples({dir.file(folder), "--generated", "40", "--seed", seed});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  };
  const std::string first = listing("a", "7");
  EXPECT_EQ(listing("b", "7"), first);
  EXPECT_NE(listing("c", "8"), first);
  for (const Row& row : rowsOf(first)) {
    SCOPED_TRACE(row.name);
    // The listing holds only names and flags, so equal listings don't prove equal files; the
    // contents are compared as well.
    EXPECT_EQ(testing::readBytes(dir.path() / "a" / row.name / row.input),
              testing::readBytes(dir.path() / "b" / row.name / row.input));
  }
}

TEST_F(SamplesTable, UsageErrors) {
  // In order: no folder, an option in the folder's place, a seed without a count, a missing value,
  // two values that aren't plain digits, a repeated option, a seed without its value and an
  // unknown option.
  const std::vector<std::string> cases[] = {
      {},
      {"--generated", "3"},
      {"x", "--seed", "3"},
      {"x", "--generated"},
      {"x", "--generated", "-1"},
      {"x", "--generated", "3x"},
      {"x", "--generated", "3", "--generated", "4"},
      {"x", "--generated", "3", "--seed"},
      {"x", "--count", "3"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const testing::ChildResult result = samples(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage:"), std::string::npos);
    // The arguments are checked in full before the first run is written, so a refused call must
    // not even create the folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
  }
}

// What the runs' logs hold, at least this many times each among the generated runs.
struct Seen {
  // Searched for as a substring of a run's output, so it may be just part of a log line.
  const char* text;
  int least;
};

TEST_F(SamplesTable, GeneratedRunsMeetEveryKindOfDamage) {
  // Only the number of plain rows is needed, to find where the generated ones begin in the second
  // table.
  const std::size_t plain = table("plain", {}).size();
  const std::vector<Row> rows = table("in", {"--generated", kGenerated});
  ASSERT_EQ(rows.size(), plain + 300);
  const Seen kinds[] = {
      {"Header type: Flash", 150},
      {"Header type: Loader", 50},
      {"Header is invalid!", 10},
      {" is invalid, compensating...", 10},
      {" is truncated, stopping...", 10},
      {" is out of range, skipping...", 10},
      {" overlaps earlier data, overwriting...", 10},
      {"Prologue size is invalid!", 10},
      {"Header is DB2010...", 20},
      {"Header is DB2020", 20},
      {"Header is unknown DB...", 10},
      {"Extracted 0 bytes raw data.", 10},
  };
  std::map<std::string, int> seen;
  std::map<int, int> statuses;
  std::uintmax_t largest = 0;
  std::string largestName;
  for (auto row = rows.begin() + static_cast<std::ptrdiff_t>(plain); row != rows.end(); ++row) {
    SCOPED_TRACE(row->name + " " + row->flags);
    const std::filesystem::path folder = dir.path() / "in" / row->name;
    std::vector<std::string> args = wordsOf(row->flags);
    // The "--" ends the options. A row with "--format elf" becomes: --format elf -- fw.mbn fw.elf.
    // Both names are relative, hence the run's own folder as the last argument of runChild.
    args.insert(args.end(), {"--", row->input, row->output});
    const testing::ChildResult result = testing::runChild(DRELVIK_CLI_PATH, args, folder);
    ++statuses[result.exitCode];
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.exitCode << result.err;
    EXPECT_EQ(result.err, "");
    for (const Seen& kind : kinds) {
      // Counts a run once per kind however often its log repeats the text, so a minimum of 10
      // means ten different runs.
      if (result.out.find(kind.text) != std::string::npos) ++seen[kind.text];
    }
    // Looks at what the run left in its folder rather than at `output` alone, so files under other
    // names count towards the largest size too.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name == row->input || name.starts_with(".child-")) continue;
      if (entry.file_size() > largest) {
        largest = entry.file_size();
        largestName = row->name + "/" + name;
      }
    }
    if (row->name == "count-7fffffff-940") {
      // The newlines on both sides demand the message as a whole line. With a block count of
      // 0x7FFFFFFF the run has to stop at the first block the file can't hold.
      EXPECT_NE(result.out.find("\nBlock #1 is truncated, stopping...\n"), std::string::npos)
          << result.out;
    }
  }

  std::ostringstream spread;
  for (const auto& [status, count] : statuses) spread << "exit " << status << ": " << count << "\n";
  for (const Seen& kind : kinds) {
    // Kinds never met are printed as 0. The summary is printed before the last checks, so the
    // figures are there whether or not these pass.
    spread << "\"" << kind.text << "\": " << seen[kind.text] << "\n";
    EXPECT_GE(seen[kind.text], kind.least) << kind.text;
  }
  // The limit below is 1 MiB: three times 256 KiB is 768 KiB, which leaves some room for the text
  // formats.
  spread << "largest output: " << largest << " bytes, " << largestName << "\n";
  std::cout << spread.str();
  // Both outcomes must be common among the 300 runs, so neither a tool that always succeeds nor
  // one that always fails would pass.
  EXPECT_GE(statuses[0], 150);
  EXPECT_GE(statuses[1], 30);
  // Images of at most 256 KiB; Intel HEX and S-records take under three times as much.
  EXPECT_LE(largest, std::uintmax_t{1} << 20U);
}

}  // namespace
}  // namespace drelvik
