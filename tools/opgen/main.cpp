// opgen: turns op definition files into C++ and the op reference.
//
//   opgen cpp FILE HEADER SOURCE INCLUDE_PATH   writes the class header and source
//   opgen docs OUT FILE...                      writes the reference of all files, whose ops
//                                               must each have a doc comment
//
// A wrong definition is reported as `file:line: error: message`, with exit status 1.
#include <fstream>
#include <iostream>
#include <sstream>

#include "Model.h"

namespace {

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

/// Writes only when the content changes, so that builds stay incremental.
bool writeFile(const std::string& path, const std::string& text) {
  std::string old;
  if (readFile(path, old) && old == text) return true;
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

bool load(const std::string& path, opgen::DefinitionFile& file) {
  std::string text;
  if (!readFile(path, text)) {
    std::cerr << path << ": error: cannot read the file\n";
    return false;
  }
  try {
    opgen::parseDefinitionFile(path, text, file);
  } catch (const opgen::DefinitionError& error) {
    std::cerr << error.loc.file << ":" << error.loc.line << ": error: " << error.message << "\n";
    return false;
  }
  return true;
}

/// The path as written in the project, without the directories that lead to it.
std::string displayPath(const std::string& path) {
  size_t at = path.find("definitions/");
  if (at == std::string::npos) at = path.find("platform/");
  return at == std::string::npos ? path : path.substr(at);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cpp" && argc == 6) {
    opgen::DefinitionFile file;
    if (!load(argv[2], file)) return 1;
    file.path = displayPath(file.path);
    if (!writeFile(argv[3], opgen::emitHeader(file)) ||
        !writeFile(argv[4], opgen::emitSource(file, argv[5]))) {
      std::cerr << "opgen: error: cannot write the output\n";
      return 1;
    }
    return 0;
  }
  if (mode == "docs" && argc >= 3) {
    std::string docs =
        "# Op reference\n\nGenerated from the op definitions by `opgen`; do not edit.\n\n";
    for (int i = 3; i < argc; ++i) {
      opgen::DefinitionFile file;
      if (!load(argv[i], file)) return 1;
      // The reference is made of the ops' doc comments; one that is missing was lost.
      for (const opgen::OpDef& op : file.ops)
        if (op.doc.empty()) {
          std::cerr << op.loc.file << ":" << op.loc.line << ": error: op " << op.className
                    << " has no doc comment\n";
          return 1;
        }
      file.path = displayPath(file.path);
      docs += opgen::emitDocs(file);
    }
    if (!writeFile(argv[2], docs)) {
      std::cerr << "opgen: error: cannot write " << argv[2] << "\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "usage: opgen cpp FILE HEADER SOURCE INCLUDE_PATH | opgen docs OUT FILE...\n";
  return 2;
}
