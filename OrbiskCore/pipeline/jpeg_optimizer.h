#pragma once

#include <filesystem>
#include <optional>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/pipeline/compression_tools.h"
#include "OrbiskCore/pipeline/encoding.h"
#include "OrbiskCore/pipeline/photo_job.h"

namespace orbisk {

// The per-photo engine: reads one JPEG or HEIC, refuses what must not be touched (PhotoGate),
// resolves automatic noise reduction, then either takes the enhanced path (encodeEnhanced) or
// finds the smallest encoding that still looks the same (a lossless jpegtran transcode, then in
// Smart mode the quality search driving orbisk-encode), verifies it and saves it through
// SafeOutput. What it learns about the photo travels down those stages as one PhotoJob.
//
// One instance serves a whole run: optimize() may be called concurrently from many worker
// threads; the engine is immutable and keeps no per-photo state. Nothing is written beside a
// photo unless every check passed.
class JPEGOptimizer {
 public:
  // Uses the installed tools (absent tools make JPEGs fail with losslessUnavailable).
  JPEGOptimizer();
  // Uses this tool pair; without one, JPEGs fail with losslessUnavailable.
  explicit JPEGOptimizer(const std::optional<CompressionTools>& tools);
  // Uses these tools, either of which may be missing: Lossless mode needs only jpegtran, Smart mode
  // both for a JPEG and the encoder for enhancing a HEIC.
  JPEGOptimizer(std::optional<std::filesystem::path> jpegtran, std::optional<std::filesystem::path> encoder);

  const std::optional<std::filesystem::path>& jpegtran() const { return jpegtran_; }
  const std::optional<std::filesystem::path>& encoder() const { return encoder_; }

  // Processes one photo into a saved result. Throws PhotoProcessingError, CancellationError or a
  // file-system error; never returns a failed result itself.
  //
  // `concurrentEncodes` is how many encoder runs the photo may have going at once (the batch gives
  // each photo its share of the processors; without it, every processor of this machine): the
  // quality search then runs the probes the bisection may need next beside the one it waits for,
  // and the lossless transcode beside the search. The saved bytes do not depend on it.
  OptimizationResult optimize(const InputFile& input, const OptimizationOptions& options,
                              const CancellationToken& token) const;
  OptimizationResult optimize(const InputFile& input, const OptimizationOptions& options,
                              const CancellationToken& token, int concurrentEncodes) const;

  // The tail every photo's encoding goes through, whichever stage made it: checks that the bytes
  // are a readable photo of the original's size (encoding otherwise), saves them through
  // SafeOutput (a HEIC's, and an encoding that forces it, as a .jpg copy) and composes the result.
  // Its message is the encoding's method, then the notes: a HEIC's left-out EXIF, the noise
  // assessment (unless the method tells it) and, for a JPEG kept beside a forced copy, "Saved a
  // copy; original kept". Throws what SafeOutput throws and CancellationError.
  static OptimizationResult saveEncoding(const PhotoJob& photo, Encoding encoding, const CancellationToken& token);

 private:
  std::optional<std::filesystem::path> jpegtran_;
  std::optional<std::filesystem::path> encoder_;
};

}  // namespace orbisk
