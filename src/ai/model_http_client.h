// The HTTP client of the model download pass: plain GETs with the downloader's User-Agent, an
// optional "Range: bytes=N-", redirects followed only to addresses the pass may visit, and the
// body handed over chunk by chunk as it arrives.
//
// Unlike a default client it bounds the waiting: a connection must be made within the connect
// time-out, and a transfer slower than the low-speed limit for the low-speed time is given up
// as a failed request, so a stalled server cannot hold the pass forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "utils/http.h"
#include "utils/result.h"

namespace vorn {

inline constexpr std::string_view kModelDownloaderUserAgent = "vorn-model-downloader";
inline constexpr int kModelMaxRedirects = 10;

struct ModelHttpClientOptions {
  // Plain http to 127.0.0.1, localhost or [::1] besides https (development and tests only).
  bool allow_loopback_http = false;
  std::chrono::seconds connect_timeout{30};
  long low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{60};
};

// Receives the final reply of one request (redirect replies never reach it).
class HttpReplyReceiver {
 public:
  enum class StatusAction { kReadBody, kDrop };
  enum class ChunkAction { kContinue, kStop };

  virtual ~HttpReplyReceiver() = default;
  // Called once with the reply's status and its Content-Range header (empty when it has none)
  // before any body byte; kDrop ends the request without reading the body. An error ends the
  // request with that error.
  virtual Result<StatusAction> on_status(long status, std::string_view content_range) = 0;
  // Called for each body chunk after kReadBody; kStop ends reading early (the reply counts as
  // received). An error ends the request with that error.
  virtual Result<ChunkAction> on_chunk(std::span<const char> chunk) = 0;
};

struct HttpOutcome {
  enum class Kind {
    // No reply: no connection, TLS or protocol error, a refused or endless redirect, or a
    // transfer the time-outs gave up on (mid-body included). Worth trying again.
    kRequestFailed,
    // A reply with `status`, whose body (when read) arrived to its end or to a kStop.
    kReplied,
    // The body broke off after it began (connection reset, shorter than announced): what
    // arrived is the receiver's, and another server may continue it.
    kBrokenOff,
    // The receiver failed. Not worth trying again.
    kAborted,
  };
  Kind kind = Kind::kRequestFailed;
  long status = 0;
  std::string error;  // the client's or the receiver's text, for every kind but kReplied
};

class ModelHttpClient {
 public:
  // Fails with the client library's text when no client can be made.
  static Result<ModelHttpClient> create(const ModelHttpClientOptions& options);

  // GET `url`, with "Range: bytes={range_from}-" when range_from > 0, following at most
  // kModelMaxRedirects redirects. Every address visited, the first included, must be https
  // (or loopback http when allowed); any other fails the request before it is sent.
  HttpOutcome get(const std::string& url, std::uint64_t range_from, HttpReplyReceiver& receiver);

  // True when the client may visit `url`.
  bool may_visit(std::string_view url) const;

 private:
  ModelHttpClient(CurlHandle handle, const ModelHttpClientOptions& options)
      : handle_(std::move(handle)), options_(options) {}

  CurlHandle handle_;
  ModelHttpClientOptions options_;
};

// The status with its standard reason phrase, "404 Not Found"; a code without one reads
// "{code} <unknown status code>".
std::string http_status_text(long status);

}  // namespace vorn
