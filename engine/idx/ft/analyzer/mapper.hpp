#pragma once
// Mapper files: lines of a replacement, a tab and a term, mapping terms to replacements; and
// the datastore-wide registry of the files loaded, by the path as written in the filter.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::idx::ft {

class Mapper {
  public:
    // Parses a file's text; lines are numbered from 0 in errors.
    static Result<Mapper> parse(std::string_view content);
    const std::string* find(std::string_view term) const;
    size_t size() const noexcept { return terms_.size(); }

  private:
    std::map<std::string, std::string, std::less<>> terms_;
};

// The directories mapper files may be read from: NIMBRAL_FILE_ALLOWLIST, read once; empty
// allows every path.
const std::vector<std::string>& file_allowlist();
// `path` resolved to its canonical form and checked against `allowlist`.
Result<std::string> allowed_path(const std::string& path,
                                 const std::vector<std::string>& allowlist);

class Mappers {
  public:
    // Loads (again) the file at `path`; the registry is left as it was on any failure.
    Status load(const std::string& path);
    // The same with an explicit allowlist.
    Status load(const std::string& path, const std::vector<std::string>& allowlist);
    std::shared_ptr<const Mapper> get(std::string_view path) const;
    // Drops every file whose path `keep` refuses; analyzers built before keep their share.
    void retain(const std::function<bool(std::string_view path)>& keep);

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Mapper>> map_;
};

}  // namespace engine::idx::ft
