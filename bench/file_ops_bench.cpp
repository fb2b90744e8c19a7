// One file operation as the installer runs it, as a whole program, so that it can be timed against
// the tool a user would otherwise script (bench/file_ops.py):
//
//   file_ops_bench unzip <archive> <destination> [workers]
//       FileOperations::Unzip with that many workers (default: one per processor; 1 unpacks one entry
//       after another on the main thread); prints "Unzip took <seconds> s", the time of the call alone
//   file_ops_bench md5 <file> <expected digest>     FileOperations::VerifyMD5 (logs "File MD5: ...")
//
// Exit status 0 on success, 1 when the operation failed, 2 on a usage error.
#include <chrono>
#include <iostream>
#include <string>

#include "utils/file_op.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const vantor::utils::FileOperations files;
  unsigned workers = 0;
  if (argc == 5 && command == "unzip") {
    const std::string count = argv[4];
    if (count.empty() || count.size() > 4 || count.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(count) == 0) {
      std::cerr << "workers must be a number from 1 to 9999\n";
      return 2;
    }
    workers = static_cast<unsigned>(std::stoul(count));
  }
  if ((argc == 4 || argc == 5) && command == "unzip") {
    const auto start = std::chrono::steady_clock::now();
    const vantor::utils::MaybeError error = files.Unzip(argv[2], argv[3], workers);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (error) {
      std::cerr << error->message() << "\n";
      return 1;
    }
    std::cout << "Unzip took " << took.count() << " s\n";
    return 0;
  }
  if (argc == 4 && command == "md5") return files.VerifyMD5(argv[2], argv[3]) ? 0 : 1;
  std::cerr << "usage: file_ops_bench unzip <archive> <destination> [workers]\n"
               "       file_ops_bench md5 <file> <expected digest>\n";
  return 2;
}
