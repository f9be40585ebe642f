/*
 * Turns a template file and data into a mail body, keeping parsed templates between calls. A
 * render reads the file and any layout beside it, compares their texts with the cached ones,
 * parses only on a difference, then executes the set outside the lock. The directory check walks
 * the tree and puts each mail template it finds through that same render, so it also fills the
 * cache. Copies of the object share one cache, guarded by its mutex.
 */
#include "internal/kel/email/mail_templates.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/core/path.hpp"
#include "platform/core/writer.hpp"
#include "platform/htmltemplate/template_set.hpp"

namespace kel::email {

using platform::core::fail;
using platform::core::wrap;
using platform::htmltemplate::TemplateSet;

namespace {
constexpr std::string_view kLayout = "layout.html";
}

// The sets last parsed, by path, with the texts each was parsed from.
struct MailTemplates::Cache {
  std::mutex mu;
  std::map<std::string, std::pair<std::string, std::shared_ptr<const TemplateSet>>, std::less<>> byPath;
};

MailTemplates::MailTemplates(std::string dir) : dir_(std::move(dir)), cache_(std::make_shared<Cache>()) {}

platform::core::Result<std::string> MailTemplates::render(const std::string& templateName,
                                                          const platform::core::Value& data) const {
  // Joined as plain text: the names are the run's own, not outside input.
  const std::string path = fmt::format("{}/{}", dir_, templateName);
  auto text = platform::htmltemplate::readTemplateFile(path);
  if (!text) return fail(wrap("failed to parse template", text.error()));
  // The layout of the file's folder, when it has one and is not the file.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::string layoutPath = platform::core::joinPath(folder, std::string(kLayout));
  std::optional<std::string> layout;
  if (platform::core::baseName(path) != kLayout) {
    // With the error code overload a failed lookup does not throw; it counts as no layout.
    if (std::error_code ec; std::filesystem::exists(layoutPath, ec)) {
      auto read = platform::htmltemplate::readTemplateFile(layoutPath);
      if (!read) return fail(wrap("failed to parse template", read.error()));
      layout = std::move(*read);
    }
  }
  std::string key = *text;
  // The NUL marks where the layout begins: "ab" with layout "c" and "a" with layout "bc" would
  // otherwise both give "abc". An empty layout also differs from none.
  if (layout) key.append(1, '\0').append(*layout);

  std::shared_ptr<const TemplateSet> set;
  {
    // Held for the lookup only. The shared pointer copied here keeps the set alive if another
    // thread replaces the entry meanwhile.
    std::lock_guard lock(cache_->mu);
    if (auto it = cache_->byPath.find(path); it != cache_->byPath.end() && it->second.first == key) {
      set = it->second.second;
    }
  }
  if (!set) {
    const std::string name = platform::core::baseName(path);
    auto fresh = std::make_shared<TemplateSet>(name);
    if (layout) {
      if (auto s = fresh->parse(kLayout, *layout); !s) return fail(wrap("failed to parse template", s.error()));
    }
    if (auto s = fresh->parse(name, *text); !s) return fail(wrap("failed to parse template", s.error()));
    set = fresh;
    std::lock_guard lock(cache_->mu);
    // Two threads may have parsed the same path at once; the later one replaces the entry, so a
    // path never holds more than one set.
    cache_->byPath.insert_or_assign(path, std::pair{std::move(key), set});
  }
  platform::core::StringWriter body;
  if (auto s = set->execute(body, data); !s) return fail(wrap("failed to execute template", s.error()));
  return body.str();
}

platform::core::Status MailTemplates::checkAll() const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".html") continue;
    if (it->path().filename() == kLayout) continue;
    // Relative with forward slashes, the form render joins to the directory again.
    names.push_back(fs::relative(it->path(), dir_).generic_string());
  }
  if (ec) return fail(fmt::format("failed to read mail template directory {}: {}", dir_, ec.message()));
  if (names.empty()) return fail(fmt::format("no mail template in {}", dir_));
  for (const auto& name : names) {
    // Parsed as a mail would parse it; run on no data only to reach the
    // parse, so an execution error here says nothing.
    auto rendered = render(name, platform::core::Value(platform::core::Map{}));
    // Depends on the exact prefix render gives its read and parse errors; change both together, or
    // broken templates pass.
    if (!rendered && rendered.error().text().starts_with("failed to parse template")) {
      return fail(platform::core::Error(fmt::format("{}: {}", name, rendered.error().text()), rendered.error()));
    }
  }
  return {};
}

}  // namespace kel::email
