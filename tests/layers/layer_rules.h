// The include rules between layers and deliverables, read from the layer table in
// docs/ARCHITECTURE.md so that the document and the check cannot disagree.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvan::layers {

struct Layer {
  std::string name;
  // Repository paths: "ui/common/" holds a folder and everything below it,
  // "ui/common.h" one file.
  std::vector<std::string> paths;
  // Indices of the other layers this one may include.
  std::vector<size_t> mayInclude;
  bool includesAnything = false;
};

struct LayerTable {
  std::vector<Layer> layers;

  // The layer holding `path` (repository-relative, "/"-separated) by its
  // longest matching entry, or -1.
  int layerOf(const std::string& path) const;
  bool allows(size_t from, size_t to) const;
};

// A malformed or missing table: the check must not pass by reading nothing.
struct TableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the first table under the "## Layers" heading. Columns "Layer",
// "Folders and files" (paths in backticks) and "May include": "nothing else",
// "all rows above", "anything", or layer names separated by commas.
LayerTable parseLayerTable(const std::string& markdown);

// One line per broken rule, naming file, line, include and rule; empty when
// every source file under `root` sits in a layer and includes only what its
// layer may.
std::vector<std::string> checkTree(const std::filesystem::path& root, const LayerTable& table);

}  // namespace mirvan::layers
