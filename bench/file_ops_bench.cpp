// One file operation as the installer runs it, as a whole program, so that it can be timed against
// the tool a user would otherwise script (bench/file_ops.py):
//
//   file_ops_bench unzip <archive> <destination>    FileOperations::Unzip
//   file_ops_bench md5 <file> <expected digest>     FileOperations::VerifyMD5 (logs "File MD5: ...")
//
// Exit status 0 on success, 1 when the operation failed, 2 on a usage error.
#include <iostream>
#include <string>

#include "utils/files/file_op.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const vantor::utils::FileOperations files;
  if (argc == 4 && command == "unzip") {
    const vantor::utils::MaybeError error = files.Unzip(argv[2], argv[3]);
    if (error) std::cerr << error->message() << "\n";
    return error ? 1 : 0;
  }
  if (argc == 4 && command == "md5") return files.VerifyMD5(argv[2], argv[3]) ? 0 : 1;
  std::cerr << "usage: file_ops_bench unzip <archive> <destination>\n"
               "       file_ops_bench md5 <file> <expected digest>\n";
  return 2;
}
