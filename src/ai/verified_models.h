// What the model folder remembers of its own files across starts: for each file whose digest
// was verified, the state it had on disk then (size, modification time, inode, device), so a
// start that finds the same state takes a stat instead of reading 400 MB; and which files were
// already downloaded once more because the engine could not load them.
//
// The record is one small JSON file in the model folder, replaced atomically. A record that is
// missing, too large, too deep or malformed counts as empty: the files are then hashed again,
// which costs time and nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "ai/model_files.h"
#include "utils/result.h"

namespace vorn {

inline constexpr std::string_view kVerifiedStateFileName = "verified-state.json";

// A record larger than this is not read.
inline constexpr std::uintmax_t kVerifiedStateMaxBytes = 64 * 1024;

// verify_model_file, except that the digest is not computed when the record holds this file's
// current state verified against file.sha256. A file that passes the full check is recorded,
// unless its modification time is within the last few seconds: a write in the same time-stamp
// tick could then change the content and leave the state as it was. A failed check drops the
// file's record. Without a digest in `file` this is exactly verify_model_file.
Result<void> verify_model_file_remembered(const std::filesystem::path& model_dir,
                                          const ModelFile& file);

// verify_model_file_remembered over `files` in order; the first failure is
// "model error: {name}: {error}".
Result<void> verify_model_files(const std::filesystem::path& model_dir,
                                std::span<const ModelFile> files);

// Drops the recorded verification of `name`, so its next check reads the whole file.
void forget_verified_model(const std::filesystem::path& model_dir, std::string_view name);

// Renames model_dir/name to "{name}.rejected" (replacing an older one), where it is neither
// loaded nor resumed from but stays for a look, and drops its recorded verification. Gives the
// system's text when the rename fails.
Result<void> set_aside_model_file(const std::filesystem::path& model_dir, std::string_view name);

// Records that `name`, with the content whose digest is `sha256`, was set aside once because the
// engine could not load it. True only when no such record existed and the new one was written,
// so a caller that acts on true acts at most once per content, across restarts too.
bool claim_unloadable_refetch(const std::filesystem::path& model_dir, std::string_view name,
                              std::string_view sha256);

}  // namespace vorn
