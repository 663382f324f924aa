#include "tools/shell/manifest.hpp"

#include "base/file_system.hpp"
#include "base/json.hpp"

namespace tolvo::tools {

bool ManifestScripts::defines(std::string_view name) {
  if (!names_) {
    names_.emplace();
    try {
      const std::string text = base::read_file_in_folder(working_dir_, working_dir_ / "package.json", kMaxManifestBytes);
      const base::Json manifest = base::parse_json(text, {.max_depth = 64});
      // npm reads the file as JSON.parse does: a key given twice takes its last value.
      const auto scripts = manifest.is_object() ? manifest.find("scripts") : manifest.end();
      if (scripts != manifest.end() && scripts->is_object()) {
        for (const auto& [key, value] : scripts->items()) {
          // npm takes an empty script for none (and may run a command of its own by that name).
          if (value.is_string() && !value.get_ref<const std::string&>().empty()) names_->insert(key);
        }
      }
    } catch (const std::exception&) {
      // No manifest, one that cannot be read or parsed, or a link out of the folder: no script.
    }
  }
  return names_->find(name) != names_->end();
}

}  // namespace tolvo::tools
