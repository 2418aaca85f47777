/*
 * Builds the list of model files and the bases to fetch them from, either the built-in one or a
 * development replacement. The override starts from the built-in source, checks and swaps the
 * mirrors, and then reads a file list whose rows are checked one by one. Afterwards model_address
 * moves a url from url_base to whichever base is being tried, so url_base has to stay the prefix
 * the urls were written with.
 */
#include "ai/model_source.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <variant>

#include "utils/ascii_text.h"
#include "utils/http.h"
#include "utils/json.h"
#include "utils/path_names.h"

namespace vorn {

namespace {

bool is_hex_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<ModelFile> parse_row(const Json& row, std::size_t index) {
  auto fault = [index](std::string_view what) {
    return make_error(fmt::format("model file {}: {}", index, what));
  };
  if (!row.is_object()) return fault("not an object");
  // Each field is tested for presence first, then type, then content, so the short-circuit keeps a
  // missing field's end iterator from being dereferenced.
  const auto name = row.find("name");
  if (name == row.end() || !name->is_string() || !is_plain_file_name(name->get<std::string>())) {
    return fault("\"name\" must be a plain file name");
  }
  const auto size = row.find("size");
  if (size == row.end() || !size->is_number_unsigned()) {
    return fault("\"size\" must be an unsigned number");
  }
  const auto sha256 = row.find("sha256");
  if (sha256 == row.end() || !sha256->is_string() ||
      !(sha256->get<std::string>().empty() || is_hex_digest(sha256->get<std::string>()))) {
    return fault("\"sha256\" must be 64 hexadecimal digits or empty");
  }
  const auto url = row.find("url");
  if (url == row.end() || !url->is_string() ||
      !http_address_allowed(url->get<std::string>(), /*allow_loopback_http=*/true)) {
    return fault("\"url\" must be an https (or loopback http) address");
  }
  return ModelFile{name->get<std::string>(), url->get<std::string>(), sha256->get<std::string>(),
                   size->get<std::uint64_t>()};
}

}  // namespace

ModelSource default_model_source() {
  return {std::vector<ModelFile>(MODEL_FILES.begin(), MODEL_FILES.end()),
          std::vector<std::string>(MODEL_MIRRORS.begin(), MODEL_MIRRORS.end()), MODEL_MIRRORS[0],
          false};
}

std::string model_address(const ModelSource& source, const ModelFile& file, std::string_view base) {
  if (!file.url.starts_with(source.url_base)) return file.url;
  return std::string(base) + file.url.substr(source.url_base.size());
}

bool is_placeholder_base(std::string_view base) {
  const std::size_t scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view host = base.substr(scheme_end + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host.remove_prefix(at + 1);
  }
  if (host.starts_with('[')) return false;  // an IPv6 literal has no name
  host = host.substr(0, host.find(':'));
  if (host.ends_with('.')) host.remove_suffix(1);  // the root label changes nothing
  const std::string name = ascii_lower(host);
  return name == "invalid" || name.ends_with(".invalid");
}

Result<std::vector<ModelFile>> parse_model_files_json(std::string_view text) {
  // A list of a few files; far more than any model needs, far less than would cost memory.
  constexpr std::size_t kModelFilesJsonLimit = std::size_t{1} << 20;
  const std::variant<Json, RefusedJson> read =
      read_outside_json(text, JsonLimits{.max_bytes = kModelFilesJsonLimit});
  if (const RefusedJson* refused = std::get_if<RefusedJson>(&read)) {
    if (refused->kind == JsonRefusal::kNotJson) return make_error("model files: not JSON");
    return make_error("model files: the list is " + refused->phrase);
  }
  const Json& parsed = std::get<Json>(read);
  if (!parsed.is_array() || parsed.empty()) return make_error("model files: not a non-empty array");
  std::vector<ModelFile> files;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    Result<ModelFile> file = parse_row(parsed[i], i);
    // The first faulty row ends the parse, so a caller never gets part of a list.
    if (!file) return std::move(file).take_error();
    files.push_back(std::move(file).value());
  }
  return files;
}

Result<ModelSource> model_source_override(
    const std::optional<std::filesystem::path>& model_files_path,
    const std::vector<std::string>& mirrors) {
  ModelSource source = default_model_source();
  source.allow_loopback_http = true;
  if (!mirrors.empty()) {
    for (const std::string& base : mirrors) {
      // The part model_address appends normally begins with "/", so a base ending in one would
      // give "//" in the address.
      if (!http_address_allowed(base, /*allow_loopback_http=*/true) || base.ends_with('/')) {
        return make_error("mirror " + base +
                          " must be an https (or loopback http) base without a trailing /");
      }
    }
    source.mirrors = mirrors;
  }
  if (model_files_path) {
    std::ifstream in(*model_files_path, std::ios::binary);
    if (!in) return make_error("cannot read " + model_files_path->string());
    std::ostringstream text;
    text << in.rdbuf();
    Result<std::vector<ModelFile>> files = parse_model_files_json(text.str());
    if (!files) return std::move(files).take_error();
    source.files = std::move(files).value();
    // Only a replacement list is written with the first effective mirror, which is why the mirrors
    // are settled before this. When just the mirrors are replaced, url_base stays the built-in
    // one, so that the built-in urls can still be moved to the new mirrors.
    source.url_base = source.mirrors.front();
  }
  return source;
}

}  // namespace vorn
