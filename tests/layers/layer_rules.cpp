#include "layer_rules.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace mirvan::layers {

namespace {

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

std::vector<std::string> splitRow(const std::string& line) {
  std::string body = trim(line);
  if (body.starts_with('|')) body.erase(0, 1);
  if (body.ends_with('|')) body.pop_back();
  std::vector<std::string> cells;
  std::stringstream in(body);
  for (std::string cell; std::getline(in, cell, '|');) cells.push_back(trim(cell));
  return cells;
}

std::vector<std::string> backticked(const std::string& cell) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = cell.find('`', pos)) != std::string::npos) {
    const size_t end = cell.find('`', pos + 1);
    if (end == std::string::npos) break;
    out.push_back(cell.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  return out;
}

size_t column(const std::vector<std::string>& header, const std::string& name) {
  const auto it = std::find(header.begin(), header.end(), name);
  if (it == header.end()) throw TableError("layer table has no \"" + name + "\" column");
  return static_cast<size_t>(it - header.begin());
}

bool isSource(const fs::path& p) {
  static const char* kExtensions[] = {".h",   ".hh", ".hpp", ".c",   ".cc", ".cpp",
                                      ".cxx", ".m",  ".mm",  ".inc", ".def"};
  const std::string ext = p.extension().string();
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

// Build trees hold generated sources that belong to no layer.
bool skipDirectory(const fs::path& dir, const fs::path& root) {
  const std::string name = dir.filename().string();
  if (name.starts_with('.')) return true;
  if (dir.parent_path() == root && name == "build") return true;
  return fs::exists(dir / "CMakeCache.txt");
}

struct Include {
  int line;
  std::string text;
  bool angled;
};

std::vector<Include> includesOf(const fs::path& file) {
  std::vector<Include> out;
  std::ifstream in(file);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos) continue;
    const std::string_view rest(line.c_str() + i);
    size_t after = 0;
    if (rest.starts_with("include")) {
      after = i + 7;
    } else if (rest.starts_with("import")) {
      after = i + 6;
    } else {
      continue;
    }
    after = line.find_first_not_of(" \t", after);
    if (after == std::string::npos) continue;
    const char open = line[after];
    if (open != '"' && open != '<') continue;
    const size_t close = line.find(open == '"' ? '"' : '>', after + 1);
    if (close == std::string::npos) continue;
    out.push_back({number, line.substr(after + 1, close - after - 1), open == '<'});
  }
  return out;
}

class SourceIndex {
 public:
  explicit SourceIndex(std::vector<std::string> files) : files_(std::move(files)) {
    for (const auto& f : files_) byName_[fs::path(f).filename().string()].push_back(f);
  }
  const std::vector<std::string>& files() const { return files_; }

  // Every source file the include could name: the path next to the including
  // file first, then any file whose path ends with the included one (include
  // roots differ per deliverable, so the suffix is what the compiler matched).
  std::vector<std::string> candidates(const std::string& from, const Include& inc) const {
    if (!inc.angled) {
      const std::string local =
          (fs::path(from).parent_path() / inc.text).lexically_normal().generic_string();
      if (contains(local)) return {local};
    }
    // An angled name without a folder is a system header.
    if (inc.angled && inc.text.find('/') == std::string::npos) return {};
    std::vector<std::string> out;
    const auto it = byName_.find(fs::path(inc.text).filename().string());
    if (it == byName_.end()) return out;
    for (const auto& f : it->second) {
      if (f == inc.text || f.ends_with("/" + inc.text)) out.push_back(f);
    }
    return out;
  }

 private:
  bool contains(const std::string& path) const {
    const auto it = byName_.find(fs::path(path).filename().string());
    return it != byName_.end() &&
           std::find(it->second.begin(), it->second.end(), path) != it->second.end();
  }
  std::vector<std::string> files_;
  std::map<std::string, std::vector<std::string>> byName_;
};

std::string allowedNames(const LayerTable& table, size_t layer) {
  const Layer& l = table.layers[layer];
  std::string out = l.name;
  for (size_t other : l.mayInclude) out += ", " + table.layers[other].name;
  return out;
}

}  // namespace

int LayerTable::layerOf(const std::string& path) const {
  int best = -1;
  size_t bestLength = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    for (const auto& entry : layers[i].paths) {
      const bool folder = entry.ends_with('/');
      const bool match = folder ? path.starts_with(entry) : path == entry;
      if (match && entry.size() > bestLength) {
        best = static_cast<int>(i);
        bestLength = entry.size();
      }
    }
  }
  return best;
}

bool LayerTable::allows(size_t from, size_t to) const {
  const Layer& l = layers[from];
  return from == to || l.includesAnything ||
         std::find(l.mayInclude.begin(), l.mayInclude.end(), to) != l.mayInclude.end();
}

LayerTable parseLayerTable(const std::string& markdown) {
  std::stringstream in(markdown);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (trim(line) == "## Layers") {
      inSection = true;
      break;
    }
  }
  if (!inSection) throw TableError("no \"## Layers\" section");

  std::vector<std::string> header;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.starts_with("#")) break;
    if (t.starts_with('|')) {
      header = splitRow(t);
      break;
    }
  }
  if (header.empty()) throw TableError("no table under \"## Layers\"");
  const size_t nameCol = column(header, "Layer");
  const size_t pathCol = column(header, "Folders and files");
  const size_t ruleCol = column(header, "May include");
  std::getline(in, line);  // the |---| row

  LayerTable table;
  std::vector<std::string> rules;
  while (std::getline(in, line) && trim(line).starts_with('|')) {
    const auto cells = splitRow(line);
    if (cells.size() != header.size())
      throw TableError("layer table row has the wrong width: " + line);
    Layer layer;
    layer.name = cells[nameCol];
    layer.paths = backticked(cells[pathCol]);
    if (layer.name.empty() || layer.paths.empty())
      throw TableError("layer table row needs a name and a path: " + line);
    table.layers.push_back(std::move(layer));
    rules.push_back(cells[ruleCol]);
  }
  if (table.layers.empty()) throw TableError("layer table has no rows");

  std::map<std::string, size_t> byName;
  std::map<std::string, std::string> owner;
  for (size_t i = 0; i < table.layers.size(); ++i) {
    const Layer& l = table.layers[i];
    if (!byName.emplace(l.name, i).second) throw TableError("layer named twice: " + l.name);
    for (const auto& p : l.paths) {
      const auto [it, fresh] = owner.emplace(p, l.name);
      if (!fresh) throw TableError(p + " is in both " + it->second + " and " + l.name);
    }
  }
  for (size_t i = 0; i < table.layers.size(); ++i) {
    Layer& l = table.layers[i];
    const std::string rule = rules[i];
    if (rule == "nothing else") continue;
    if (rule == "anything") {
      l.includesAnything = true;
      continue;
    }
    if (rule == "all rows above") {
      for (size_t j = 0; j < i; ++j) l.mayInclude.push_back(j);
      continue;
    }
    std::stringstream names(rule);
    for (std::string name; std::getline(names, name, ',');) {
      const auto it = byName.find(trim(name));
      if (it == byName.end())
        throw TableError("layer " + l.name + " may include an unknown layer: " + trim(name));
      l.mayInclude.push_back(it->second);
    }
  }
  return table;
}

std::vector<std::string> checkTree(const fs::path& root, const LayerTable& table) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_directory()) {
      if (skipDirectory(it->path(), root)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && isSource(it->path()))
      files.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(files.begin(), files.end());
  const SourceIndex index(files);

  std::vector<std::string> problems;
  for (const auto& file : index.files()) {
    const int from = table.layerOf(file);
    if (from < 0) {
      problems.push_back(file + ": in no layer; give its folder a row in the layer table");
      continue;
    }
    for (const Include& inc : includesOf(root / file)) {
      const auto targets = index.candidates(file, inc);
      std::optional<std::string> denied;
      for (const auto& target : targets) {
        const int to = table.layerOf(target);
        if (to < 0) continue;  // reported as a file of its own
        if (table.allows(static_cast<size_t>(from), static_cast<size_t>(to))) {
          denied.reset();
          break;
        }
        if (!denied) {
          denied = target + " (layer " + table.layers[static_cast<size_t>(to)].name + ")";
        }
      }
      if (!denied) continue;
      const char open = inc.angled ? '<' : '"';
      const char close = inc.angled ? '>' : '"';
      problems.push_back(file + ":" + std::to_string(inc.line) + ": #include " + open + inc.text +
                         close + " reaches " + *denied + "; layer " +
                         table.layers[static_cast<size_t>(from)].name + " may include only " +
                         allowedNames(table, static_cast<size_t>(from)));
    }
  }
  return problems;
}

}  // namespace mirvan::layers
