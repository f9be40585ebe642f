#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/core/writer.hpp"

namespace platform::htmltemplate {

using FuncMap = std::map<std::string, platform::core::Func, std::less<>>;

// A template file's bytes, with the errors parseFiles reports ("open <path>:
// ...", "read <path>: ...").
platform::core::Result<std::string> readTemplateFile(const std::string& path);

// A named set of templates in the Go template language, with contextual
// auto-escaping worked out once, on the first execution. Parse first, then
// execute from any number of threads.
class TemplateSet {
 public:
  explicit TemplateSet(std::string name);
  ~TemplateSet();
  TemplateSet(const TemplateSet&) = delete;
  TemplateSet& operator=(const TemplateSet&) = delete;

  const std::string& name() const;

  // Helper functions callable from the templates; install before parsing.
  void setFuncs(const FuncMap& funcs);

  // Each file becomes a template named by its base name; the file whose base
  // name is the set's name is the root. A later non-empty definition of a
  // name replaces an earlier one; an empty one never does.
  platform::core::Status parseFiles(std::span<const std::string> paths);
  platform::core::Status parse(std::string_view templateName, std::string_view text);

  // Runs the root template (or the named one), streaming into `w`.
  platform::core::Status execute(platform::core::Writer& w, const platform::core::Value& data) const;
  platform::core::Status executeTemplate(platform::core::Writer& w, std::string_view name,
                                         const platform::core::Value& data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::htmltemplate
