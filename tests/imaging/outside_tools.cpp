/*
 * Runs outside image programs as child processes and turns what they print into pixels the tests
 * can compare. RunProgram collects a child's output, and ReadPNM parses the PNM text and samples
 * that djpeg and convert write there. The quality check decodes the copy first, because its size
 * decides what convert is asked to produce, then scores the two pictures with PSNR. Failures come
 * back in the result's status, ok or problem fields.
 */
#include "imaging/outside_tools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>

namespace brl::testimg {

CommandResult RunProgram(const std::vector<std::string>& argv, bool mergeStderr) {
  CommandResult r;
  int fds[2];
  // O_CLOEXEC closes the child's original pipe ends at exec, while the dup2 copies on 1 and 2 stay
  // open.
  if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (mergeStderr) ::dup2(fds[1], 2);
    else if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[1 << 16];
  // Drain to end of file before waitpid: a child blocked on a full pipe would never exit.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A failed execvp shows as 127, a child killed by a signal as -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

Decoded ReadPNM(const std::string& d) {
  Decoded out;
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '6' && d[1] != '5')) return out;
  int channels = d[1] == '6' ? 3 : 1;
  size_t pos = 2;
  long vals[3] = {0, 0, 0};
  for (long& v : vals) {
    while (pos < d.size() && (std::isspace(static_cast<unsigned char>(d[pos])) || d[pos] == '#')) {
      if (d[pos] == '#')
        while (pos < d.size() && d[pos] != '\n') ++pos;
      else ++pos;
    }
    while (pos < d.size() && std::isdigit(static_cast<unsigned char>(d[pos]))) v = v * 10 + (d[pos++] - '0');
  }
  ++pos;  // the single blank after the maximum value
  // A maximum of 255 means one byte per sample, which the size check and copy below rely on.
  if (vals[2] != 255 || vals[0] <= 0 || vals[1] <= 0) return out;
  size_t n = static_cast<size_t>(vals[0]) * static_cast<size_t>(vals[1]);
  if (d.size() < pos + n * channels) return out;
  out.w = static_cast<int>(vals[0]);
  out.h = static_cast<int>(vals[1]);
  out.rgb.resize(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      out.rgb[i * 3 + c] = static_cast<uint8_t>(d[pos + i * channels + (channels == 3 ? c : 0)]);
  out.ok = true;
  return out;
}

Decoded DecodeWithDjpeg(const std::string& path) {
  auto r = RunProgram({"djpeg", "-pnm", path});
  if (r.status != 0) return {};
  return ReadPNM(r.out);
}

Decoded DecodeWithDjpeg(const Bytes& jpeg) {
  const brl::testing::TempDir dirTmp("djpeg");
  std::string dir = dirTmp.path();
  std::string path = dir + "/in.jpg";
  WriteFile(path, jpeg);
  Decoded d = DecodeWithDjpeg(path);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return d;
}

double PSNR(const Decoded& a, const Decoded& b) {
  if (!a.ok || !b.ok || a.w != b.w || a.h != b.h || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    double e = static_cast<double>(a.rgb[i]) - static_cast<double>(b.rgb[i]);
    sum += e * e;
  }
  double mse = sum / static_cast<double>(a.rgb.size());
  // Identical pictures would divide by zero, so 99 stands for a perfect match. Otherwise, an mse
  // of 65.025 gives 10 * log10(1000) = 30 dB.
  if (mse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / mse);
}

Quality AgainstImageMagickTriangle(const std::string& source, const std::string& copy) {
  Quality q;
  Decoded ours = DecodeWithDjpeg(copy);
  if (!ours.ok) return q.problem = "djpeg could not read " + copy, q;
  // The "!" makes convert use exactly this size, ignoring aspect ratio, so both pictures have
  // equal dimensions.
  std::string size = std::to_string(ours.w) + "x" + std::to_string(ours.h) + "!";
  auto ref = RunProgram({"convert", source, "-filter", "Triangle", "-resize", size, "-depth", "8", "ppm:-"});
  if (ref.status != 0) return q.problem = "convert failed on " + source, q;
  Decoded theirs = ReadPNM(ref.out);
  if (!theirs.ok || theirs.w != ours.w || theirs.h != ours.h)
    return q.problem = "convert gave no picture of the copy's size", q;
  q.ok = true;
  q.psnr = PSNR(ours, theirs);
  return q;
}

}  // namespace brl::testimg
