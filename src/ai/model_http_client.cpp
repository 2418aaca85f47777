/*
 * Fetches an address over one reused curl handle, streams the reply to a receiver and sorts the
 * result into the outcome kinds on which the download loop branches. Each redirect hop is a
 * transfer of its own with a fresh Transfer, which the write callback fills in and get reads once
 * curl returns. The receiver hears one status per get at the most: before the first body chunk, or
 * after the transfer when no body came. Options set at creation stay on the handle and get
 * overwrites the others, so two calls of get must not overlap on one client.
 */
#include "ai/model_http_client.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "utils/http.h"

namespace vorn {

namespace {

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

bool is_redirect(long status) { return status >= 300 && status < 400; }

// What one perform of one hop saw, shared with the write callback.
struct Transfer {
  Transfer(CURL* handle, HttpReplyReceiver& receiver) : handle(handle), receiver(receiver) {}

  CURL* handle;
  HttpReplyReceiver& receiver;
  bool reply_started = false;  // the receiver has the status
  bool ended_by_us = false;    // a drop or kStop: curl's write error is ours, not the server's
  // Set by on_body when the redirect has a body, otherwise by get after the transfer.
  std::optional<std::string> redirect_to;
  // The receiver's own failure, such as a full disk; get reports it as kAborted, which ends the
  // download instead of trying another base.
  std::optional<std::string> receiver_error;
};

// Curl resolves a relative Location against the current address. The text belongs to the handle,
// so it is copied before the next transfer. A 3xx without a Location, such as a usual 304, gives
// nothing and is passed on as an ordinary reply.
std::optional<std::string> redirect_target(CURL* handle, long status) {
  if (!is_redirect(status)) return std::nullopt;
  char* location = nullptr;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
  if (location == nullptr) return std::nullopt;
  return std::string(location);
}

// The view points into curl's memory and is short-lived, so a receiver that keeps it must copy it.
// A missing header gives an empty view, which PartialFileWriter refuses for a 206.
std::string_view content_range(CURL* handle) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return {};
  }
  return header->value;
}

// Hands the status to the receiver once; false when the transfer must end here.
bool start_reply(Transfer& transfer, long status) {
  // Set before the receiver answers: after a dropped 404, get must see a reply, not a failed
  // request that would be repeated.
  transfer.reply_started = true;
  Result<HttpReplyReceiver::StatusAction> action =
      transfer.receiver.on_status(status, content_range(transfer.handle));
  if (!action) {
    transfer.receiver_error = action.error();
    return false;
  }
  if (*action == HttpReplyReceiver::StatusAction::kDrop) {
    transfer.ended_by_us = true;
    return false;
  }
  return true;
}

// Returning anything but `bytes` makes curl end the transfer with CURLE_WRITE_ERROR.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Curl calls this once per chunk; the headers are complete by the first one, so the status can
  // be read here.
  if (!transfer.reply_started) {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's own body is never wanted.
    if ((transfer.redirect_to = redirect_target(transfer.handle, status))) return 0;
    if (!start_reply(transfer, status)) return 0;
  }
  Result<HttpReplyReceiver::ChunkAction> action =
      transfer.receiver.on_chunk(std::span<const char>(data, bytes));
  if (!action) {
    transfer.receiver_error = action.error();
    return 0;
  }
  // The chunk has already been taken. If 101 bytes arrive for a file of 100, get still reports
  // kReplied and the caller's length check rejects the file.
  if (*action == HttpReplyReceiver::ChunkAction::kStop) {
    transfer.ended_by_us = true;
    return 0;
  }
  return bytes;
}

// Status 0 because no usable reply stands behind it. Refused addresses and too many redirects end
// here as well, so receive_from_base counts them as attempts.
HttpOutcome request_failed(std::string error) {
  return {HttpOutcome::Kind::kRequestFailed, 0, std::move(error)};
}

}  // namespace

Result<ModelHttpClient> ModelHttpClient::create(const ModelHttpClientOptions& options) {
  init_curl_once();
  CurlHandle handle(curl_easy_init());
  if (!handle) return make_error("the HTTP client could not be created");
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kModelDownloaderUserAgent.data());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR,
                   options.allow_loopback_http ? "http,https" : "https");
  // Redirects are followed here, hop by hop, so each target passes may_visit first.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(options.connect_timeout.count()));
  // Only a transfer that stays below this speed for the whole low-speed time is ended, with
  // CURLE_OPERATION_TIMEDOUT. No limit on the total time is set, so a slow but steady download can
  // finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  // Time-outs must not use signals: the pass runs on a worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  return ModelHttpClient(std::move(handle), options);
}

bool ModelHttpClient::may_visit(std::string_view url) const {
  return http_address_allowed(url, options_.allow_loopback_http);
}

HttpOutcome ModelHttpClient::get(const std::string& url, std::uint64_t range_from,
                                 HttpReplyReceiver& receiver) {
  CURL* curl = handle_.get();
  const std::string range = fmt::format("{}-", range_from);
  // An offset of 1000 gives "1000-", from byte 1000 to the end. Null clears the range an earlier
  // request left on the handle. Set once, it holds for every redirect hop.
  curl_easy_setopt(curl, CURLOPT_RANGE, range_from > 0 ? range.c_str() : nullptr);
  std::string address = url;
  for (int redirects = 0;; ++redirects) {
    // Checked before each hop, so a redirect to a forbidden address fails without a request being
    // sent there.
    if (!may_visit(address)) {
      return request_failed("refusing to fetch " + address + ": only https addresses are allowed");
    }
    Transfer transfer{curl, receiver};
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    const CURLcode code = curl_easy_perform(curl);
    // The buffer ends with this loop pass while the handle lives on, so curl must let go of it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Tested first, because a receiver failure also shows up as a curl write error.
    if (transfer.receiver_error)
      return {HttpOutcome::Kind::kAborted, status, *transfer.receiver_error};
    if (!transfer.reply_started && !transfer.redirect_to) {
      // No body byte arrived: either no reply at all, or a reply without a body.
      if (code != CURLE_OK) return request_failed(curl_error_text(code, detail));
      transfer.redirect_to = redirect_target(curl, status);
      if (!transfer.redirect_to) {
        // An empty reply still has to reach the receiver: a 200 without a body must open the
        // partial file, which finish() relies on. The returned flag does not matter, as the
        // transfer is already over.
        start_reply(transfer, status);
        if (transfer.receiver_error) {
          return {HttpOutcome::Kind::kAborted, status, *transfer.receiver_error};
        }
        return {HttpOutcome::Kind::kReplied, status, {}};
      }
    }
    if (transfer.redirect_to) {
      // The first request is not counted, so up to kModelMaxRedirects + 1 requests are sent.
      if (redirects == kModelMaxRedirects) {
        return request_failed(fmt::format("Maximum ({}) redirects followed", kModelMaxRedirects));
      }
      address = *transfer.redirect_to;
      continue;
    }
    // A transfer cut short by the receiver's drop or stop is a reply too, and its status tells the
    // caller why.
    if (code == CURLE_OK || transfer.ended_by_us) return {HttpOutcome::Kind::kReplied, status, {}};
    // A stall under the low-speed limit is a failed request even mid-body: the next attempt
    // resumes from what was written.
    if (code == CURLE_OPERATION_TIMEDOUT) return request_failed(curl_error_text(code, detail));
    // What remains is a body that failed midway after the receiver had agreed to read it, so the
    // caller may call finish() and keep what arrived.
    return {HttpOutcome::Kind::kBrokenOff, status, curl_error_text(code, detail)};
  }
}

// For example, 416 gives "416 Range Not Satisfiable"; a status below 100 is padded with zeros to
// three digits.
std::string http_status_text(long status) {
  return fmt::format("{:03} {}", status, reason_phrase(status));
}

}  // namespace vorn
