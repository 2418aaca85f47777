#include "utils/logging.h"

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "utils/mutex.h"
#include "utils/utf8.h"

namespace vorn {
namespace {

constexpr std::uint64_t kDefaultLogLimit = 200;
constexpr std::uint64_t kMaxLogLimit = 1000;

LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return LogLevel::kError;
    case spdlog::level::warn:
      return LogLevel::kWarn;
    case spdlog::level::info:
      return LogLevel::kInfo;
    case spdlog::level::debug:
      return LogLevel::kDebug;
    default:
      return LogLevel::kTrace;
  }
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return spdlog::level::err;
    case LogLevel::kWarn:
      return spdlog::level::warn;
    case LogLevel::kInfo:
      return spdlog::level::info;
    case LogLevel::kDebug:
      return spdlog::level::debug;
    case LogLevel::kTrace:
      break;
  }
  return spdlog::level::trace;
}

// Both sinks share this format; the record's own time stamp is the one printed.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line =
        format_log_line(msg.time, from_spdlog(msg.level),
                        std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                        std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

class RingSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buffer;
    formatter_->format(msg, buffer);
    std::size_t size = buffer.size();
    if (size > 0 && buffer.data()[size - 1] == '\n') --size;  // the ring keeps lines, not feeds
    push_log_line(std::string(buffer.data(), size));
  }
  void flush_() override {}
};

// The installed logger: one spdlog logger per target, all over the same two sinks. spdlog takes
// the target from the logger's name, so a logger per target is its way of carrying it.
class Loggers {
 public:
  explicit Loggers(std::vector<spdlog::sink_ptr> sinks) : sinks_(std::move(sinks)) {}

  std::shared_ptr<spdlog::logger> for_target(std::string_view target) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    auto found = by_target_.find(target);
    if (found != by_target_.end()) return found->second;
    auto logger =
        std::make_shared<spdlog::logger>(std::string(target), sinks_.begin(), sinks_.end());
    logger->set_level(spdlog::level::info);  // the fixed filter; the effective level is ours
    // A failing sink (no standard error stream on a desktop start) must not disturb the caller.
    logger->set_error_handler([](const std::string&) {});
    by_target_.emplace(std::string(target), logger);
    return logger;
  }

 private:
  Mutex mutex_;
  const std::vector<spdlog::sink_ptr> sinks_;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_target_
      GUARDED_BY(mutex_);
};

std::atomic<LogRing*> g_ring{nullptr};
std::atomic<Loggers*> g_loggers{nullptr};
std::atomic<LogLevel> g_effective_level{LogLevel::kInfo};

bool passes_filters(LogLevel level) {
  return level <= LogLevel::kInfo && level <= g_effective_level.load(std::memory_order_relaxed);
}

void append_two_digits(std::string& out, std::int64_t value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// How `text[i]` (and the bytes of its character) is written: the escape of a control character,
// or empty when the bytes go into the line as they are. `length` is set to the bytes it covers.
std::string_view escape_at(std::string_view text, std::size_t i, std::size_t& length,
                           char (&buffer)[8]) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(text[i]);
  length = 1;
  if (byte == '\n') return "\\n";
  if (byte == '\r') return "\\r";
  if (byte == '\t') return "\\t";
  if (byte < 0x20 || byte == 0x7f) {
    buffer[0] = '\\';
    buffer[1] = 'x';
    buffer[2] = kHex[byte >> 4];
    buffer[3] = kHex[byte & 0x0f];
    return {buffer, 4};
  }
  // The C1 controls (U+0080 to U+009F, bytes C2 80 to C2 9F), which terminals also obey.
  if (byte == 0xc2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9f) {
      length = 2;
      std::memcpy(buffer, "\\u00", 4);
      buffer[4] = kHex[next >> 4];
      buffer[5] = kHex[next & 0x0f];
      return {buffer, 6};
    }
  }
  return {};
}

// Appends `text` with its control characters escaped, until the line would pass
// kMaxLogLineBytes; the rest is replaced by the cut mark. Never splits a UTF-8 sequence.
void append_escaped(std::string& line, std::string_view text) {
  char buffer[8];
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    std::string_view piece = escape_at(text, i, length, buffer);
    if (piece.empty()) {
      while (length < 4 && i + length < text.size() &&
             (static_cast<unsigned char>(text[i + length]) & 0xc0) == 0x80) {
        ++length;
      }
      piece = text.substr(i, length);
    }
    if (line.size() + piece.size() > kMaxLogLineBytes - kLogCutMarkRoom) break;
    line.append(piece);
    i += length;
  }
  if (i < text.size()) line.append(fmt::format(" [... cut {} bytes]", text.size() - i));
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kTrace:
      break;
  }
  return "TRACE";
}

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message) {
  const std::int64_t since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  const std::int64_t seconds = std::max<std::int64_t>(since_epoch, 0);
  const std::string_view name = log_level_name(level);
  std::string line;
  line.reserve(std::min(12 + name.size() + target.size() + message.size(), kMaxLogLineBytes));
  line.push_back('[');
  append_two_digits(line, (seconds / 3600) % 24);
  line.push_back(':');
  append_two_digits(line, (seconds / 60) % 60);
  line.push_back(':');
  append_two_digits(line, seconds % 60);
  line.push_back(' ');
  line.append(name);
  line.append("] ");
  append_escaped(line, target);
  line.append(": ");
  append_escaped(line, message);
  return line;
}

LogRing::LogRing() : lines_(kCapacity) {}

void LogRing::push(std::string line) {
  // Lines quote paths and file names, whose bytes need not be UTF-8; the ring is only shown,
  // and one such line must not make every "get_logs" answer unwritable.
  if (!is_valid_utf8(line)) line = to_valid_utf8(line);
  const WriterLock lock(mutex_);
  if (size_ == kCapacity) {
    lines_[oldest_] = std::move(line);
    oldest_ = (oldest_ + 1) % kCapacity;
  } else {
    lines_[(oldest_ + size_) % kCapacity] = std::move(line);
    ++size_;
  }
}

std::vector<std::string> LogRing::recent(std::uint64_t n) const {
  const ReaderLock lock(mutex_);
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_));
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(lines_[(oldest_ + size_ - 1 - i) % kCapacity]);
  }
  return out;
}

void init_log_ring() {
  // The ring lives to the end of the process: lines may be logged from detached threads at exit.
  static LogRing ring;
  g_ring.store(&ring, std::memory_order_release);
}

void push_log_line(std::string line) {
  if (LogRing* ring = g_ring.load(std::memory_order_acquire)) ring->push(std::move(line));
}

std::vector<std::string> recent_log_lines(std::uint64_t n) {
  if (const LogRing* ring = g_ring.load(std::memory_order_acquire)) return ring->recent(n);
  return {};
}

Result<void> install_logger() {
  static std::once_flag once;
  bool installed_now = false;
  std::call_once(once, [&] {
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<RingSink>(),
                                        std::make_shared<spdlog::sinks::stderr_sink_mt>()};
    for (auto& sink : sinks) sink->set_formatter(std::make_unique<LineFormatter>());
    // Like the ring, the loggers outlive every thread that might still log.
    static Loggers loggers(std::move(sinks));
    g_effective_level.store(LogLevel::kInfo);
    g_loggers.store(&loggers, std::memory_order_release);
    installed_now = true;
  });
  if (!installed_now) return make_error("a logger is already installed");
  return {};
}

void set_effective_level(LogLevel level) { g_effective_level.store(level); }

LogLevel effective_level() { return g_effective_level.load(); }

void log_record(LogLevel level, std::string_view target, fmt::string_view format,
                fmt::format_args args) {
  if (!passes_filters(level)) return;
  Loggers* loggers = g_loggers.load(std::memory_order_acquire);
  if (loggers == nullptr) return;
  // The format string was checked at compile time by log_info and its siblings.
  loggers->for_target(target)->log(to_spdlog(level), fmt::vformat(format, args));
}

std::vector<std::string> get_logs(std::optional<std::uint64_t> limit) {
  return recent_log_lines(limit ? std::min(*limit, kMaxLogLimit) : kDefaultLogLimit);
}

Result<void> set_debug_mode(bool enabled, const StoreDebugSetting& store) {
  if (Result<void> stored = store(enabled ? "1" : "0"); !stored) return stored;
  set_effective_level(enabled ? LogLevel::kInfo : LogLevel::kError);
  // After switching off this line is below the new level and is not written, as intended.
  log_info(log_target::kVorn, "debug mode {}", enabled ? "on" : "off");
  return {};
}

void report_js_event(std::string_view kind, std::string_view message) {
  log_info(log_target::kVorn, "[webview:{}] {}", kind, message);
}

void report_renderer(std::string_view renderer) {
  log_info(log_target::kVorn, "webview renderer: {}", renderer);
}

}  // namespace vorn
