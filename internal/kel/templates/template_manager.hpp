#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"
#include "platform/core/writer.hpp"
#include "platform/htmltemplate/template_set.hpp"

namespace kel::templates {

// Every page template of the service, parsed once at start-up; each page has
// a set of its own (layouts, partials, the page and its companions). Read-only
// after construction, so any number of threads may render at once.
class TemplateManager {
 public:
  // Renders page `name` (as listed, e.g. "quotes/index.html") through its
  // template "base", streaming into `w`. An unknown page writes nothing.
  platform::core::Status Render(platform::core::Writer& w, std::string_view name,
                                const platform::core::Value& data) const;

 private:
  friend platform::core::Result<std::unique_ptr<TemplateManager>> NewTemplateManager(const std::string& templatesDir);
  std::map<std::string, std::unique_ptr<platform::htmltemplate::TemplateSet>, std::less<>> templates;
};

// Builds the set of every page under `templatesDir`; the first failure
// (an unreadable or missing file, a syntax error) is returned unchanged.
platform::core::Result<std::unique_ptr<TemplateManager>> NewTemplateManager(const std::string& templatesDir);

}  // namespace kel::templates
