// The main() of a fuzz target built without libFuzzer: runs the target once over every file of
// the folders (or the files) it is given, in name order, so that a test can show that the
// target still links and survives its seed corpus. The sanitizers of the tree it is built in
// end the process at the first fault; the file being run is printed before it runs, so the
// report names it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& path) {
  if (!std::filesystem::is_directory(path)) return {path};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS...\n";
    return 2;
  }
  size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    for (const std::filesystem::path& input : inputs_of(argv[i])) {
      std::vector<uint8_t> bytes(std::filesystem::file_size(input));
      std::ifstream in(input, std::ios::binary);
      if (!in.read(reinterpret_cast<char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()))) {
        std::cerr << "cannot read " << input << "\n";
        return 1;
      }
      std::cerr << "running " << input.filename().string() << " (" << bytes.size() << " bytes)\n";
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++ran;
    }
  }
  // An empty corpus proves nothing: the seeds program wrote none, or the folder is wrong.
  if (ran == 0) {
    std::cerr << "no input in the corpus\n";
    return 1;
  }
  std::cout << ran << " inputs ran\n";
  return 0;
}
