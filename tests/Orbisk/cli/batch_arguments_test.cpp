// The options of "--batch" as parsed, without running anything.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orbisk/cli/batch_arguments.h"

namespace orbisk {
namespace {

using Launcher::BatchArguments;
using Launcher::parseBatchArguments;
using Launcher::PathSeparator;

// Parses and, when asked, hands back the parser's reason too. The parser always gets a string to
// write to, so callers that only want the result can leave the pointer out.
std::optional<BatchArguments> parsed(const std::vector<std::string>& arguments, std::string* error = nullptr) {
  std::string reason;
  auto result = parseBatchArguments(arguments, reason);
  if (error) *error = reason;
  return result;
}

// Mixes both ways to give a value, after a blank and after an equals sign. A repeated --files-from
// adds to the lists in the order given, "-" is kept as a list name, and the last "x" is still a
// path.
TEST(BatchArguments, ListsShardAndQuiet) {
  const auto arguments = parsed({"--files-from", "a.txt", "-0", "--shard", "2/5", "--quiet", "--files-from=-", "x"});
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->pathLists, (std::vector<std::string>{"a.txt", "-"}));
  EXPECT_EQ(arguments->listSeparator, PathSeparator::nul);
  ASSERT_TRUE(arguments->shard);
  // The index stays as the user wrote it, counted from 1.
  EXPECT_EQ(arguments->shard->index, 2u);
  EXPECT_EQ(arguments->shard->count, 5u);
  EXPECT_TRUE(arguments->quiet);
  EXPECT_EQ(arguments->paths, (std::vector<std::filesystem::path>{"x"}));

  // With no options, lists are split at line feeds and there is no shard, rather than a shard 1/1.
  const auto defaults = parsed({"x"});
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->shard);
  EXPECT_FALSE(defaults->quiet);
  EXPECT_EQ(defaults->listSeparator, PathSeparator::newline);
  EXPECT_TRUE(defaults->pathLists.empty());
}

// The list stands in for the paths, so the check for missing files must accept an empty path list
// when there is a --files-from.
TEST(BatchArguments, AListAloneIsEnoughAndMayComeAfterTheOptions) {
  const auto arguments = parsed({"--lossless", "--files-from", "photos.txt"});
  ASSERT_TRUE(arguments);
  EXPECT_TRUE(arguments->paths.empty());
  EXPECT_EQ(arguments->options.compression, CompressionMode::lossless);
}

TEST(BatchArguments, ValuesAfterAnEqualsSign) {
  // The value is everything after the equals sign, blanks included, as "/tmp/out dir" shows.
  const auto arguments = parsed({"--output=folder", "--export-folder=/tmp/out dir", "--noise=0.25", "--sharpen=0.5", "x"});
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->options.output, OutputMode::folder);
  EXPECT_EQ(arguments->options.exportFolder, std::filesystem::path("/tmp/out dir"));
  EXPECT_DOUBLE_EQ(arguments->options.enhancements.noiseReduction(), 0.25);
  // After "--" nothing is an option, whatever it looks like.
  const auto paths = parsed({"--", "--shard=1/2", "-0"});
  ASSERT_TRUE(paths);
  // Read as an option, "-0" would be refused here for want of a --files-from.
  EXPECT_EQ(paths->paths, (std::vector<std::filesystem::path>{"--shard=1/2", "-0"}));
  EXPECT_FALSE(paths->shard);
}

struct RefusedCase {
  std::vector<std::string> arguments;
  std::string reason;
  // GoogleTest finds this by argument-dependent lookup and names a failing case by its reason
  // instead of dumping the bytes of the struct.
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.reason; }
};

class RefusedBatchArguments : public ::testing::TestWithParam<RefusedCase> {};

// The exact wording is checked, because it is the text a user gets to see.
TEST_P(RefusedBatchArguments, SayWhy) {
  std::string error;
  EXPECT_FALSE(parsed(GetParam().arguments, &error));
  EXPECT_EQ(error, GetParam().reason);
}

// The shard cases cover K below 1, K above N, N of zero, a sign, an inner blank, trailing text and
// a number too large for 64 bits, which must be refused and not wrapped. A missing value and an
// empty one after the equals sign have different messages. "--quiet=yes" is a known option used
// wrongly, while "--fast=1" is unknown and quoted whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBatchArguments,
    ::testing::Values(RefusedCase{{"-0", "x"}, "-0 goes with --files-from."},
                      RefusedCase{{"--files-from"}, "--files-from needs a value."},
                      RefusedCase{{"--files-from="}, "--files-from needs a file, or - for standard input."},
                      RefusedCase{{"--shard", "0/3", "x"}, "--shard needs K/N, whole numbers with 1 <= K <= N."},
                      RefusedCase{{"--shard", "4/3", "x"}, "--shard needs K/N, whole numbers with 1 <= K <= N."},
                      RefusedCase{{"--shard", "1/0", "x"}, "--shard needs K/N, whole numbers with 1 <= K <= N."},
                      RefusedCase{{"--shard", "+1/3", "x"}, "--shard needs K/N, whole numbers with 1 <= K <= N."},
                      RefusedCase{{"--shard", "1 /3", "x"}, "--shard needs K/N, whole numbers with 1 <= K <= N."},
                      RefusedCase{{"--shard", "1/3/", "x"}, "--shard needs K/N, whole numbers with 1 <= K <= N."},
                      RefusedCase{{"--shard", "1/99999999999999999999", "x"},
                                  "--shard needs K/N, whole numbers with 1 <= K <= N."},
                      RefusedCase{{"--quiet=yes", "x"}, "--quiet takes no value."},
                      RefusedCase{{"--fast=1", "x"}, "Unknown option: --fast=1."},
                      RefusedCase{{"--output=", "x"}, "Unknown output mode: ."},
                      RefusedCase{{"--quiet"}, "No files or folders given."}));

}  // namespace
}  // namespace orbisk
