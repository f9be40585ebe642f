#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/core/value.hpp"

namespace kel::email {

// Where mail templates are read from by default, under KEL_HOME.
inline constexpr std::string_view kTemplateDir = "internal/kel/email/templates";

// The mail templates: each a file under the directory, named by its path
// there ("quotes/first_reminder.html"), parsed with the layout.html of its
// own folder when there is one. A file is read on every mail, so an edit
// counts from the next one; it is parsed again only when its text (or its
// layout's) changed. Safe for any number of threads.
class MailTemplates {
 public:
  explicit MailTemplates(std::string dir);

  const std::string& dir() const { return dir_; }

  // The body of a mail: the template run with `data`. Errors read "failed to
  // parse template: ..." or "failed to execute template: ...".
  platform::core::Result<std::string> render(const std::string& templateName, const platform::core::Value& data) const;

  // Every template under the directory parses (a layout on its own only
  // with the mails that use it); the first that does not is the error.
  platform::core::Status checkAll() const;

 private:
  struct Cache;
  std::string dir_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace kel::email
