#pragma once
// A program a test starts: the sanitizers' options reach it, its standard
// error is kept in a file, and a report a sanitizer printed there (or the exit
// code it ends with) fails the test. Without this a sanitized child's race or
// leak is printed where nothing reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "support/wait_until.h"

namespace brl::testing {

// The exit code of a sanitized child that reported: ThreadSanitizer's own,
// set for all of them (AddressSanitizer's 1 is also the program's own failure).
inline constexpr int kSanitizerExitCode = 66;

// NAME=value of each sanitizer's options as this test was given them, with
// the exit code above.
inline std::vector<std::string> SanitizerEnv() {
  std::vector<std::string> out;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* given = std::getenv(name);
    std::string value = given ? given : "";
    if (!value.empty()) value += ':';
    value += "exitcode=" + std::to_string(kSanitizerExitCode);
    out.push_back(std::string(name) + "=" + value);
  }
  return out;
}

// env with the sanitizers' options added, as execve's null-ended array; the
// strings stay in env.
inline std::vector<char*> ChildEnv(std::vector<std::string>& env) {
  for (auto& e : SanitizerEnv()) env.push_back(std::move(e));
  std::vector<char*> out;
  for (auto& e : env) out.push_back(e.data());
  out.push_back(nullptr);
  return out;
}

// In the child, before exec: standard error into path.
inline void StderrTo(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (fd >= 0) {
    ::dup2(fd, 2);
    ::close(fd);
  }
}

// What every program a test starts is given: its application folder, no
// window, the administrator's password and the test's PATH.
inline std::vector<std::string> ProgramEnv(const std::filesystem::path& base) {
  return {"LOCALAPPDATA=" + base.string(), "BRINDLOW_HEADLESS=1", "BRINDLOW_ADMIN_PASSWORD=admin-pw",
          std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
}

// Starts exe with env and the sanitizers' options, its standard output into
// out and its standard error into err, in the folder cwd when one is given;
// the child's pid (-1 when fork failed).
inline pid_t SpawnProgram(const std::string& exe, std::vector<std::string> env, const std::string& err,
                          const std::string& out = "/dev/null", const std::string& cwd = "") {
  std::vector<char*> envp = ChildEnv(env);
  std::string path = exe;
  pid_t child = ::fork();
  if (child == 0) {
    char* argv[] = {path.data(), nullptr};
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    StderrTo(err);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return child;
}

// The line that starts a sanitizer's report in text, empty when there is none.
inline std::string SanitizerReport(std::string_view text) {
  for (std::string_view mark :
       {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    size_t at = text.find(mark);
    if (at == std::string_view::npos) continue;
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    size_t end = text.find('\n', at);
    return std::string(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
  }
  return {};
}

inline std::string ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fails the test when a child's standard error text holds a report or its
// exit code (exitCode < 0: not known, as for a child the test killed) is the
// sanitizers' own.
inline void ExpectNoSanitizerReportIn(const std::string& text, int exitCode = -1) {
  const std::string report = SanitizerReport(text);
  EXPECT_TRUE(report.empty()) << "the program reported: " << report << "\n" << text;
  EXPECT_NE(exitCode, kSanitizerExitCode) << "the program ended with the sanitizers' exit code\n" << text;
}
inline void ExpectNoSanitizerReport(const std::filesystem::path& stderrFile, int exitCode = -1) {
  ExpectNoSanitizerReportIn(ReadWhole(stderrFile), exitCode);
}

// The standard error of a child forked to run test code without an exec: the
// child calls InChild() first, the parent Check() once it ended, so a report
// a sanitizer printed there fails the test like one of a started program.
class ForkedStderr {
 public:
  ForkedStderr() {
    char name[] = "/tmp/brl-forked-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
  }
  ~ForkedStderr() { ::unlink(path_.c_str()); }
  ForkedStderr(const ForkedStderr&) = delete;
  ForkedStderr& operator=(const ForkedStderr&) = delete;
  void InChild() const { StderrTo(path_); }
  // status as waitpid gave it.
  void Check(int status) const { ExpectNoSanitizerReport(path_, WIFEXITED(status) ? WEXITSTATUS(status) : -1); }
  // What the child wrote, for a test that reads it itself.
  std::string Text() const { return ReadWhole(path_); }

 private:
  std::string path_;
};

// How waitpid's status ended a child, in words.
inline std::string EndedHow(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The program started for the starts-th time serves on port: its log names
// the port once per start, and "/login" answers. The wait stops early, false,
// once gone() holds (the start has ended).
inline bool WaitServing(const std::filesystem::path& log, int port, int starts,
                        std::chrono::milliseconds within = std::chrono::seconds(60),
                        const std::function<bool()>& gone = {}) {
  const std::string bound = R"("msg":"bound external listener to preferred port","port":)" + std::to_string(port);
  bool ended = false;
  bool serving = WaitUntil(
      [&] {
        if (gone && gone()) return ended = true;
        const std::string text = ReadWhole(log);
        int seen = 0;
        for (size_t at = text.find(bound); at != std::string::npos; at = text.find(bound, at + 1)) ++seen;
        if (seen < starts) return false;
        auto r = http::testing::Fetch(static_cast<uint16_t>(port), "GET", "/login");
        return r && r->status == 200;
      },
      within);
  return serving && !ended;
}

// The session cookie's value of admin signed in to the program on port; "" when refused.
inline std::string SignInAdmin(int port, std::string_view password = "admin-pw") {
  auto r = http::testing::Fetch(static_cast<uint16_t>(port), "POST", "/login",
                                "Content-Type: application/x-www-form-urlencoded\r\n",
                                "username=admin&password=" + std::string(password));
  if (!r) return "";
  for (const auto& v : r->headers.Values("Set-Cookie"))
    if (v.starts_with("session=")) return v.substr(8, v.find(';') - 8);
  return "";
}

}  // namespace brl::testing
