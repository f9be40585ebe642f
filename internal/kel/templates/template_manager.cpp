/*
 * Parses the site's HTML templates once, into one separate set per page, and renders a page by its
 * name. NewTemplateManager gathers the shared layouts and partials, adds each page's own files and
 * stores the parsed set under the page's relative path. Render looks that path up and executes the
 * set's "base" template. Any parse error ends construction, so a caller gets either a manager with
 * every listed page or an error.
 */
#include "internal/kel/templates/template_manager.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "internal/kel/templates/funcs.hpp"
#include "platform/core/path.hpp"

namespace kel::templates {

using platform::core::Result;
using platform::core::Status;
using platform::core::baseName;
using platform::core::dirName;
using platform::core::joinPath;

namespace {

// These paths are both the files to load under the templates directory and the exact names Render
// accepts. A page missing from this list cannot be rendered, even if its file exists.
constexpr const char* kPages[] = {
    "index.html",
    "customers/index.html",
    "customers/show.html",
    "customers/form.html",
    "customers/table.html",
    "products/index.html",
    "products/show.html",
    "products/form.html",
    "products/table.html",
    "purchase-orders/index.html",
    "purchase-orders/show.html",
    "purchase-orders/form.html",
    "purchase-orders/table.html",
    "enquiries/index.html",
    "enquiries/show.html",
    "enquiries/form.html",
    "enquiries/table.html",
    "documents/index.html",
    "documents/show.html",
    "documents/table.html",
    "documents/view.html",
    "documents/quote-view.html",
    "documents/invoice-view.html",
    "documents/purchase-order-view.html",
    "documents/orderack-view.html",
    "documents/packinglist-view.html",
    "quotes/index.html",
};

// Parsed along with documents/view.html, so that page's set also holds the templates of these
// views. Each is a page in its own right too.
constexpr const char* kDocumentViews[] = {
    "documents/quote-view.html",        "documents/invoice-view.html", "documents/purchase-order-view.html",
    "documents/orderack-view.html",     "documents/packinglist-view.html",
};

// The directory part is taken literally; only a pattern that could not be
// read at all (an unclosed '[' or a trailing backslash) is an error.
Status checkPattern(const std::string& dir) {
  // Counts the brackets still open. A backslash skips the character after it, and a ']' with
  // nothing open is ignored: "a]b" passes, while "a[b" ends at depth 1 and is refused.
  int depth = 0;
  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == '\\') {
      if (++i == dir.size()) return platform::core::fail("syntax error in pattern");
    } else if (dir[i] == '[') {
      ++depth;
    } else if (dir[i] == ']' && depth > 0) {
      --depth;
    }
  }
  if (depth != 0) return platform::core::fail("syntax error in pattern");
  return {};
}

// The entries of dir whose names end in ".html", in byte order; a missing
// or unreadable directory has none.
Result<std::vector<std::string>> htmlFiles(const std::string& templatesDir, const std::string& sub) {
  if (auto r = checkPattern(templatesDir); !r) return platform::core::fail(r.error());
  std::string dir = joinPath(templatesDir, sub);
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n.size() >= 5 && n.ends_with(".html")) names.push_back(n);
    }
    closedir(d);
  }
  // readdir returns entries in no set order; sorting keeps the parse order the same on every
  // machine.
  std::sort(names.begin(), names.end());
  for (auto& n : names) n = joinPath(dir, n);
  return names;
}

// Any stat failure counts as absent, a denied path as well as a missing one.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::unique_ptr<TemplateManager>> NewTemplateManager(const std::string& templatesDir) {
  auto m = std::unique_ptr<TemplateManager>(new TemplateManager());
  auto funcs = pageFuncs();
  auto layouts = htmlFiles(templatesDir, "layouts");
  if (!layouts) return platform::core::fail(layouts.error());
  auto partials = htmlFiles(templatesDir, "partials");
  if (!partials) return platform::core::fail(partials.error());
  for (const char* pageName : kPages) {
    std::string page = pageName;
    // Each page starts from a fresh copy of the shared files, so blocks of the same name in two
    // pages never meet in one set. The order is layouts, partials, the page, then its extras.
    std::vector<std::string> files = *layouts;
    files.insert(files.end(), partials->begin(), partials->end());
    files.push_back(joinPath(templatesDir, page));
    if (baseName(page) == "index.html") {
      std::string table = joinPath(joinPath(templatesDir, dirName(page)), "table.html");
      if (exists(table)) files.push_back(table);
    }
    if (page == "documents/view.html") {
      for (const char* view : kDocumentViews) {
        std::string path = joinPath(templatesDir, view);
        if (exists(path)) files.push_back(path);
      }
    }
    auto set = std::make_unique<platform::htmltemplate::TemplateSet>(baseName(page));
    set->setFuncs(funcs);
    if (auto r = set->parseFiles(files); !r) return platform::core::fail(r.error());
    m->templates[page] = std::move(set);
  }
  return m;
}

Status TemplateManager::Render(platform::core::Writer& w, std::string_view name,
                               const platform::core::Value& data) const {
  // An unknown name fails here, before anything is written to w.
  auto it = templates.find(name);
  if (it == templates.end()) return platform::core::fail("template: \"error\" is an incomplete or empty template");
  return it->second->executeTemplate(w, "base", data);
}

}  // namespace kel::templates
