#pragma once
// Image tools we did not write (djpeg, ImageMagick, exiftool), run as real
// processes, so the tests check our files against outside readers.
#include <string>
#include <vector>

#include "imaging/make_images.h"

namespace brl::testimg {

struct CommandResult {
  int status = -1;  // exit status; -1 when the program could not be run
  std::string out;  // standard output (and standard error when merged)
};
// Runs argv[0] from PATH with the arguments, without a shell.
CommandResult RunProgram(const std::vector<std::string>& argv, bool mergeStderr = false);

// A binary PPM (P6) or PGM (P5, expanded to RGB) of 8-bit samples.
Decoded ReadPNM(const std::string& data);
// Decoded by libjpeg-turbo's djpeg program; ok is false when djpeg refused it.
Decoded DecodeWithDjpeg(const Bytes& jpeg);
Decoded DecodeWithDjpeg(const std::string& path);

// Peak signal-to-noise ratio of two RGB pictures of one size, in dB.
double PSNR(const Decoded& a, const Decoded& b);

struct Quality {
  bool ok = false;
  double psnr = 0;      // dB
  std::string problem;  // when not ok
};
// A copy (decoded by djpeg) beside ImageMagick's -filter Triangle -resize of
// the full-size source to the copy's size.
Quality AgainstImageMagickTriangle(const std::string& source, const std::string& copy);

}  // namespace brl::testimg
