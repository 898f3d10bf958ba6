// check_layers <source dir>: every #include against the layer table of
// docs/ARCHITECTURE.md. Prints one line per broken rule and fails when there is any.
#include <fstream>
#include <iostream>
#include <sstream>

#include "layer_rules.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: check_layers <source dir>\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::ifstream doc(root / "docs/ARCHITECTURE.md");
  if (!doc) {
    std::cerr << "cannot read " << (root / "docs/ARCHITECTURE.md").string() << "\n";
    return 2;
  }
  std::stringstream text;
  text << doc.rdbuf();
  try {
    const auto table = mirvan::layers::parseLayerTable(text.str());
    const auto problems = mirvan::layers::checkTree(root, table);
    for (const auto& p : problems) std::cerr << p << "\n";
    if (!problems.empty()) {
      std::cerr << problems.size() << " include(s) break the layer table of docs/ARCHITECTURE.md\n";
      return 1;
    }
  } catch (const mirvan::layers::TableError& e) {
    std::cerr << "docs/ARCHITECTURE.md: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
