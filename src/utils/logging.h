// Process-wide logging: one line format, the in-memory ring of the last 500 lines that the
// interface's debug panel reads, and the effective level switched by the debug mode.
//
// Every module logs through log_info / log_warn / log_error with one of the targets below:
//
//   log_info(log_target::kScanner, "scanned {} files in {}", count, folder);
//
// A record is written (to the standard error stream and into the ring) only when the logger is
// installed and its level passes the effective level; before install_logger() records are dropped.
// Debug and trace records do not exist in this program: nothing below info is ever written.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/mutex.h"
#include "utils/result.h"

namespace vorn {

// The program's own log targets: the module that wrote a line, printed after the level.
namespace log_target {
inline constexpr std::string_view kVorn = "vorn";
inline constexpr std::string_view kScanner = "vorn::scanner";
inline constexpr std::string_view kWatcher = "vorn::watcher";
inline constexpr std::string_view kUtils = "vorn::utils";
inline constexpr std::string_view kUpdate = "vorn::update";
inline constexpr std::string_view kAiEngine = "vorn::ai::engine";
inline constexpr std::string_view kAiQueue = "vorn::ai::queue";
inline constexpr std::string_view kAiDownloader = "vorn::ai::downloader";
}  // namespace log_target

// Most severe first; only the first three are ever written.
enum class LogLevel { kError, kWarn, kInfo, kDebug, kTrace };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view log_level_name(LogLevel level);

// The longest line written; what a longer record would add is dropped for a cut mark, so a
// page's or a file's text cannot fill the ring and the error stream with megabytes.
inline constexpr std::size_t kMaxLogLineBytes = 8192;
// Room kept at the end of a line for the cut mark " [... cut N bytes]".
inline constexpr std::size_t kLogCutMarkRoom = 40;

// One log line without its line feed: "[HH:MM:SS LEVEL] target: message". The time of day is
// UTC, computed from whole Unix seconds (a time before 1970 reads 00:00:00). Control characters
// of the target and the message are escaped ("\n", "\r", "\t", "\x1b" for the others
// below 0x20 and DEL, "\u0085" for the C1 controls), so one record is always one line and
// no text can forge a line or send a terminal a command. A line that would pass
// kMaxLogLineBytes ends, at a character boundary, with " [... cut N bytes]", N being the
// bytes of the message (or target) left out.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message);

// The last kCapacity lines, oldest dropped first, each kept as valid UTF-8 (ill-formed bytes
// replaced by U+FFFD) so that every read of the ring can be answered as JSON. Thread-safe: pushes
// take the write lock briefly, reads the read lock for the copy. Its storage is reserved once and
// never grows.
class LogRing {
 public:
  static constexpr std::size_t kCapacity = 500;

  LogRing();
  void push(std::string line) EXCLUDES(mutex_);
  // At most n lines, newest first.
  std::vector<std::string> recent(std::uint64_t n) const EXCLUDES(mutex_);

 private:
  mutable SharedMutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);  // circular, kCapacity slots
  std::size_t oldest_ GUARDED_BY(mutex_) = 0;
  std::size_t size_ GUARDED_BY(mutex_) = 0;
};

// Creates the process-wide ring; a second call keeps the existing ring and its lines.
void init_log_ring();
// Appends to the process-wide ring; dropped when init_log_ring() has not run.
void push_log_line(std::string line);
// At most n lines of the process-wide ring, newest first; empty when there is no ring.
std::vector<std::string> recent_log_lines(std::uint64_t n);

// Installs the process-wide logger: the line format above, written to the ring and to the
// standard error stream, with a fixed filter at info for every target. The effective level starts
// at info. Fails when a logger is already installed (a programming error at start).
// REQUIRES: init_log_ring() has run, or ring lines are dropped.
Result<void> install_logger();

// Effective level in front of the fixed info filter: info or error, switched by the debug mode.
void set_effective_level(LogLevel level);
LogLevel effective_level();

// The lines "get_logs" answers: 200 newest when limit is absent, else limit capped at 1000
// (0 gives none).
std::vector<std::string> get_logs(std::optional<std::uint64_t> limit);

// Stores the debug choice through store ("1" when enabled, "0" when not), then switches the
// effective level (info when enabled, errors only when not) and logs "debug mode on|off".
// When storing fails its error is returned and the level stays as it was. Warnings are
// suppressed too while the debug mode is off: it lets errors only through.
using StoreDebugSetting = std::function<Result<void>(std::string_view value)>;
Result<void> set_debug_mode(bool enabled, const StoreDebugSetting& store);

// The web interface's own observations, logged at info under "vorn" (escaped and cut as
// every line is).
void report_js_event(std::string_view kind, std::string_view message);
void report_renderer(std::string_view renderer);

// Formats and writes one record when its level passes; the arguments are formatted only then.
void log_record(LogLevel level, std::string_view target, fmt::string_view format,
                fmt::format_args args);

template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::kInfo, target, format, fmt::make_format_args(args...));
}

template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::kWarn, target, format, fmt::make_format_args(args...));
}

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::kError, target, format, fmt::make_format_args(args...));
}

}  // namespace vorn
