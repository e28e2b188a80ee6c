// "--batch" fed by lists of paths (--files-from, -0) and split into shards (--shard K/N) run as
// separate processes at once, directly and through GNU parallel.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Orbisk/cli/photo_shard.h"
#include "support/build_tree.h"
#include "support/child_programs.h"
#include "support/jpeg_fixtures.h"
#include "support/json_reading.h"
#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::integerValue;
using testing::ProgramRun;
using testing::runProgram;
using testing::TemporaryFolder;
using testing::textValue;
using testing::writeFile;
using testing::writeText;

// A small JPEG whose picture follows from the seed. The tests give each photo of a run its own
// seed, so no two files are meant to be the same picture.
std::vector<uint8_t> smallPhoto(unsigned seed) {
  testing::JPEGRecipe recipe;
  recipe.width = 96;
  recipe.height = 64;
  recipe.quality = 95;
  recipe.seed = seed;
  return testing::makeJPEG(recipe);
}

// A text value of the program's JSON with its escapes undone (the few a path can need here).
std::string unescapedText(const std::string& line, const std::string& key) {
  // The raw value still has its escapes, so a line feed in a file name is here a backslash and an
  // n.
  const std::string raw = textValue(line, key);
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      text += raw[i];
      continue;
    }
    // Stepping over the escaped character keeps it from being read again: two backslashes and an n
    // give one backslash and an n, not a line feed.
    const char escaped = raw[++i];
    text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
  }
  return text;
}

// The program's output split into result lines and summary lines.
struct Printed {
  std::vector<std::string> results;
  std::vector<std::string> summaries;
};

// Sorts the lines by the key "bytesAfter", which marks a summary; all other lines count as
// results, so stray output shows up in the counts. Cutting at line feeds is sound because those
// within names are escaped in the JSON.
Printed printedLines(const std::string& output) {
  Printed printed;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // The last line may lack its line feed; it then runs to the end, and the next start lies past
    // the size and ends the loop.
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    (line.find("\"bytesAfter\"") != std::string::npos ? printed.summaries : printed.results).push_back(line);
    start = end + 1;
  }
  return printed;
}

// Names with a line feed, a tab or a leading blank must come through unchanged, which only NUL as
// the separator allows for all of them.
TEST(BatchFilesFrom, NulSeparatedNamesWithLineFeedsFromStandardInput) {
  TemporaryFolder folder;
  // Links in the temporary path are resolved first, so that the paths built here can be compared
  // as text with those the program prints.
  const fs::path base = fs::canonical(folder.path());
  const std::vector<std::string> names = {"line\nbreak.jpg", "tab\there.jpg", " leading blank.jpg", "plain.jpg"};
  std::string list;
  unsigned seed = 1;
  for (const std::string& name : names) {
    writeFile(base / name, smallPhoto(seed++));
    // The NUL is added as a character. The string literal "\0" would add nothing, since it ends at
    // its first byte.
    list += (base / name).string() + '\0';
  }
  // A folder whose name holds a line feed: everything in it is processed.
  fs::create_directory(base / "Day\n2");
  writeFile(base / "Day\n2" / "inside.jpg", smallPhoto(seed++));
  list += (base / "Day\n2").string();  // the last entry needs no terminating NUL
  const fs::path out = base / "Out";
  fs::create_directory(out);

  const ProgramRun run = runProgram(
      kExecutable,
      {"--batch", "--lossless", "--output", "folder", "--export-folder", out.string(), "--files-from", "-", "-0"},
      list);
  ASSERT_EQ(run.status, 0) << run.standardError << run.standardOutput;
  const Printed printed = printedLines(run.standardOutput);
  ASSERT_EQ(printed.summaries.size(), 1u);
  // Four named files and the one inside the folder.
  EXPECT_EQ(integerValue(printed.summaries[0], "photos"), 5);
  std::set<std::string> inputs;
  for (const std::string& line : printed.results) inputs.insert(unescapedText(line, "input"));
  std::set<std::string> expected;
  for (const std::string& name : names) expected.insert((base / name).string());
  expected.insert((base / "Day\n2" / "inside.jpg").string());
  EXPECT_EQ(inputs, expected);
  for (const std::string& name : names) EXPECT_TRUE(fs::exists(out / name)) << name;
  // A photo named in the list lands directly in the export folder, while one found through a
  // folder keeps that folder's name above it.
  EXPECT_TRUE(fs::exists(out / "Day\n2" / "inside.jpg"));
}

TEST(BatchFilesFrom, LinesFromAFileTogetherWithArguments) {
  TemporaryFolder folder;
  const fs::path base = fs::canonical(folder.path());
  writeFile(base / "a b.jpg", smallPhoto(1));
  writeFile(base / "c.jpg", smallPhoto(2));
  writeFile(base / "argument.jpg", smallPhoto(3));
  // A name listed twice, or also given as an argument, is processed once.
  writeText(base / "list.txt", (base / "a b.jpg").string() + "\n\n" + (base / "c.jpg").string() + "\n" +
                                   (base / "argument.jpg").string() + "\n" + (base / "c.jpg").string());
  // The list holds a name with a blank, an empty line and a last line without a line feed. With
  // the argument that makes five names for three photos, and the empty line must not count as a
  // path.
  const ProgramRun run = runProgram(
      kExecutable, {"--batch", "--lossless", (base / "argument.jpg").string(), "--files-from=" + (base / "list.txt").string()});
  ASSERT_EQ(run.status, 0) << run.standardError;
  const Printed printed = printedLines(run.standardOutput);
  ASSERT_EQ(printed.results.size(), 3u) << run.standardOutput;
  EXPECT_EQ(integerValue(printed.summaries.at(0), "photos"), 3);
}

// An empty list is a valid answer, for example from a search that found nothing, so it gives a
// summary of zeros and status 0. A list that cannot be read stops the run with status 2 and no
// output, even though another path was given.
TEST(BatchFilesFrom, AnEmptyListIsARunWithoutPhotosAndAnUnreadableOneIsRefused) {
  TemporaryFolder folder;
  const ProgramRun empty = runProgram(kExecutable, {"--batch", "--files-from", "-"}, "");
  EXPECT_EQ(empty.status, 0) << empty.standardError;
  EXPECT_EQ(empty.standardOutput, "{\"bytesAfter\":0,\"bytesBefore\":0,\"failed\":0,\"ignored\":0,\"photos\":0}\n");

  const fs::path missing = folder / "no such list";
  const ProgramRun refused = runProgram(kExecutable, {"--batch", "--files-from", missing.string(), "x.jpg"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.standardOutput, "");
  EXPECT_EQ(refused.standardError, "Cannot read the list of paths " + missing.string() + ": No such file or directory.\n");
}

// A library of photos in folders, some other files among them.
class ShardedLibrary : public ::testing::Test {
 protected:
  // The final sums are compared with these two counts, so SetUp must make exactly this many files.
  static constexpr int kPhotos = 30;
  static constexpr int kOthers = 6;
  TemporaryFolder folder;
  fs::path library;
  std::set<std::string> photos;

  // Spreads the photos over three year folders, ten in each, and puts the text files at the top of
  // the library. Each photo has a number of its own, and its full path is kept as the expected
  // input. Making the first year folder also makes the library folder, which the text files need.
  void SetUp() override {
    library = fs::canonical(folder.path()) / "Library";
    for (int i = 0; i < kPhotos; ++i) {
      const fs::path photo = library / ("Year " + std::to_string(2020 + i % 3)) / ("IMG_" + std::to_string(i) + ".jpg");
      fs::create_directories(photo.parent_path());
      writeFile(photo, smallPhoto(static_cast<unsigned>(i + 1)));
      photos.insert(photo.string());
    }
    for (int i = 0; i < kOthers; ++i) writeText(library / ("notes " + std::to_string(i) + ".txt"), "x");
  }

  // Checks that the shards' outputs together processed every photo exactly once, each in the
  // shard its path's hash names, and that their summaries add up to the whole library.
  void expectEachPhotoOnce(const std::vector<std::string>& outputs, uint64_t shards) {
    // Keeps repeats: compared as a set it shows a photo that is missing or foreign, and its size
    // then shows one processed twice.
    std::multiset<std::string> processed;
    int64_t summedPhotos = 0;
    int64_t summedIgnored = 0;
    int summaries = 0;
    for (size_t k = 0; k < outputs.size(); ++k) {
      const Printed printed = printedLines(outputs[k]);
      for (const std::string& line : printed.results) {
        const std::string input = unescapedText(line, "input");
        processed.insert(input);
        EXPECT_NE(textValue(line, "status"), "failed") << line;
        // Only when each shard has an output of its own does k tell which shard printed the line.
        // k counts from 0 and the option from 1, so a path whose hash leaves 0 when divided by 3
        // belongs to "--shard 1/3".
        if (outputs.size() == shards) {
          EXPECT_EQ(Launcher::fnv1a64(input) % shards, k) << input << " processed by shard " << k + 1;
        }
      }
      for (const std::string& summary : printed.summaries) {
        ++summaries;
        summedPhotos += integerValue(summary, "photos");
        summedIgnored += integerValue(summary, "ignored");
      }
    }
    EXPECT_EQ(summaries, static_cast<int>(shards));
    EXPECT_EQ(std::set<std::string>(processed.begin(), processed.end()), photos);
    EXPECT_EQ(processed.size(), photos.size()) << "a photo was processed twice";
    EXPECT_EQ(summedPhotos, kPhotos);
    // Other files are shared out as well: each must be counted by one shard only. If all three
    // shards counted all six, the sum would be 18.
    EXPECT_EQ(summedIgnored, kOthers);
    // Each photo's copy was written once, beside it, under its own name.
    for (const std::string& photo : photos) {
      const fs::path copies = fs::path(photo).parent_path() / "Orbisk Optimized";
      EXPECT_TRUE(fs::exists(copies / fs::path(photo).filename())) << photo;
    }
    // No name made in SetUp holds " (2).", so a file such as "IMG_7 (2).jpg" could only come from
    // the runs.
    for (const auto& entry : fs::recursive_directory_iterator(library)) {
      EXPECT_EQ(entry.path().filename().string().find(" (2)."), std::string::npos) << "a duplicate " << entry.path();
    }
  }
};

// Starts all the shards before waiting for any, so that they work on the same folders together and
// each has to keep to its own photos.
TEST_F(ShardedLibrary, ShardsRunAtOnceProcessEveryPhotoExactlyOnce) {
  constexpr uint64_t kShards = 3;
  std::vector<std::string> outputs(kShards);
  // A status of -1 remains if a run stored no result, and fails the check below.
  std::vector<int> statuses(kShards, -1);
  std::vector<std::thread> processes;
  for (uint64_t k = 1; k <= kShards; ++k) {
    // The shard number is copied, as the loop goes on changing it. The vectors are shared by
    // reference without a lock, which works because they already have their full size and each
    // thread writes only its own element.
    processes.emplace_back([&, k] {
      const ProgramRun run = runProgram(
          kExecutable, {"--batch", "--lossless", "--shard", std::to_string(k) + "/" + std::to_string(kShards), library.string()});
      outputs[k - 1] = run.standardOutput;
      statuses[k - 1] = run.status;
    });
  }
  // Joining comes before any reading of the outputs, and before the vectors go out of scope.
  for (std::thread& process : processes) process.join();
  for (const int status : statuses) EXPECT_EQ(status, 0);
  expectEachPhotoOnce(outputs, kShards);
}

// The README's recipe for several machines, with GNU parallel's local login ":" in place of the
// machines' names, on a library whose path needs quoting.
TEST_F(ShardedLibrary, GNUParallelRunsTheShards) {
  const fs::path parallel = "/usr/bin/parallel";
  // Without GNU parallel the test is skipped rather than failed.
  if (::access(parallel.c_str(), X_OK) != 0) GTEST_SKIP() << "GNU parallel is not installed";
  const fs::path spaced = library.parent_path() / "My Library";
  fs::rename(library, spaced);
  // The check walks the library and compares full paths, so both the folder and the expected set
  // have to follow the rename.
  library = spaced;
  std::set<std::string> moved;
  for (const std::string& photo : photos) moved.insert((spaced / fs::path(photo).lexically_relative(folder.path() / "Library")).string());
  photos = moved;

  // GNU parallel puts 1, 2 and 3 in place of the braces, giving "1/3" to "3/3". --quote keeps "My
  // Library" one argument when the command passes through a shell, and --line-buffer mixes the
  // jobs' output by whole lines only, without which the JSON could not be split again. The check
  // below needs the result lines, so --quiet must leave them in place.
  const ProgramRun run = runProgram(parallel, {"--will-cite", "--quote", "--sshlogin", "1/:,1/:", "--line-buffer",
                                               kExecutable.string(), "--batch", "--lossless", "--quiet", "--shard",
                                               "{}/3", library.string(), ":::", "1", "2", "3"});
  ASSERT_EQ(run.status, 0) << run.standardError;
  // All three shards arrive in one output, so the match of hash and shard is not checked here. The
  // three summaries, their sums and the single processing of each photo still are.
  expectEachPhotoOnce({run.standardOutput}, 3);
}

}  // namespace
}  // namespace orbisk
