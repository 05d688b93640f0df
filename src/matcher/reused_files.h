// The image files a run decodes once: a tracking run matches the same template file on every tick,
// several times a second.
#pragma once

#include <cstddef>
#include <memory>

namespace velto::matcher {

// How many decoded files one keeps; the oldest goes first.
inline constexpr std::size_t kReusedFiles = 4;

// Handed to the reads of this module (image_sources.h), the image files they read (templates) are
// decoded once and answered from memory as long as the file at the path is still the very file
// decoded (same device, inode, size, modification and change time): a template saved anew is read
// anew. What it kept goes with it, so a new run decodes afresh. The spectra of the templates searched
// for are kept too (spectral_correlation.h). Used by one thread at a time.
class ReuseDecodedFiles {
 public:
  ReuseDecodedFiles();
  ~ReuseDecodedFiles();
  ReuseDecodedFiles(const ReuseDecodedFiles&) = delete;
  ReuseDecodedFiles& operator=(const ReuseDecodedFiles&) = delete;

  struct Kept;
  Kept& kept() { return *kept_; }

 private:
  std::unique_ptr<Kept> kept_;
};

}  // namespace velto::matcher
