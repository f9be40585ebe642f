/*
 * Keeps named template trees and helper functions, and runs a template by name into a writer. Text
 * passes through parseText into a map of trees; the first execution escapes those trees and
 * resolves their calls, and from then on trees and functions stay fixed. Parsing and installing
 * helpers therefore have to come before the first execution. One mutex and one atomic flag mark
 * the change from building to running.
 */
#include "platform/htmltemplate/template_set.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/core/ascii.hpp"
#include "platform/htmltemplate/escape.hpp"
#include "platform/htmltemplate/exec.hpp"
#include "platform/htmltemplate/parse.hpp"

namespace platform::htmltemplate {

using platform::core::Error;
using platform::core::Status;

struct TemplateSet::Impl {
  std::string name;
  FuncTable funcs;
  TreeMap trees;
  // Guards funcs and trees while the set is built, and the single analysis run.
  std::mutex mu;
  std::atomic<bool> analysed{false};
  std::map<std::string, Error, std::less<>> escapeErrors;

  // The escaper rewrites the trees, so it runs once, before any execution
  // reads them; later executions see the finished trees without locking.
  void analyse() {
    // Pairs with the release store below: a thread that reads true here also sees the rewritten
    // trees and escapeErrors, without the lock.
    if (analysed.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mu);
    // Another thread may have finished while this one waited for mu, and a second run would escape
    // trees already rewritten. The lock gives the ordering, so a relaxed load is enough.
    if (analysed.load(std::memory_order_relaxed)) return;
    escapeErrors = escapeAll(trees);
    resolveCalls(trees, funcs);
    analysed.store(true, std::memory_order_release);
  }
};

TemplateSet::TemplateSet(std::string name) : impl_(std::make_unique<Impl>()) { impl_->name = std::move(name); }
TemplateSet::~TemplateSet() = default;

const std::string& TemplateSet::name() const { return impl_->name; }

void TemplateSet::setFuncs(const FuncMap& funcs) {
  std::lock_guard lock(impl_->mu);
  // Executions may be running on other threads once the set is analysed.
  if (impl_->analysed.load()) return;
  for (const auto& [k, f] : funcs) impl_->funcs[k] = f;
}

Status TemplateSet::parse(std::string_view templateName, std::string_view text) {
  std::lock_guard lock(impl_->mu);
  if (impl_->analysed.load()) return platform::core::fail("template: cannot parse after execution");
  const auto& funcs = impl_->funcs;
  std::function<bool(std::string_view)> hasHelper = [&funcs](std::string_view n) { return funcs.contains(n); };
  auto trees = parseText(templateName, std::string(text), hasHelper);
  if (!trees) return platform::core::fail(trees.error());
  for (auto& t : *trees) {
    auto it = impl_->trees.find(t->name);
    // An empty tree is stored only under a new name; otherwise the definition already there stays.
    if (it != impl_->trees.end() && isEmptyTree(t->root.get())) continue;
    impl_->trees[t->name] = std::move(t);
  }
  return {};
}

platform::core::Result<std::string> readTemplateFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string reason = std::strerror(errno);
    // Makes the reason read on from the prefix, as in "open a.html: no such file or directory".
    if (!reason.empty()) reason[0] = platform::core::asciiLower(reason[0]);
    return platform::core::fail(fmt::format("open {}: {}", path, reason));
  }
  std::ostringstream ss;
  // An empty file inserts nothing and sets the fail bit of ss, which is not checked, so the result
  // is an empty string.
  ss << in.rdbuf();
  if (in.bad()) return platform::core::fail(fmt::format("read {}: input/output error", path));
  return std::move(ss).str();
}

Status TemplateSet::parseFiles(std::span<const std::string> paths) {
  for (const auto& path : paths) {
    auto text = readTemplateFile(path);
    if (!text) return platform::core::fail(text.error());
    std::string_view base = path;
    // "pages/a.html" gives "a.html"; a path without a slash is used whole.
    if (auto slash = base.find_last_of('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    // Stops at the first failure; templates from earlier paths stay in the set.
    if (auto r = parse(base, *text); !r) return r;
  }
  return {};
}

Status TemplateSet::execute(platform::core::Writer& w, const platform::core::Value& data) const {
  return executeTemplate(w, impl_->name, data);
}

Status TemplateSet::executeTemplate(platform::core::Writer& w, std::string_view name,
                                    const platform::core::Value& data) const {
  impl_->analyse();
  // Needs no lock: after analyse, parse and setFuncs no longer change the maps.
  auto it = impl_->trees.find(name);
  if (it == impl_->trees.end()) {
    if (name == impl_->name) {
      return platform::core::fail(fmt::format("template: {:?} is an incomplete or empty template", std::string(name)));
    }
    return platform::core::fail(fmt::format("template: no template {:?} associated with template {:?}",
                                            std::string(name), impl_->name));
  }
  // Checked before executeTree, so a template that failed escaping writes nothing to w.
  if (auto e = impl_->escapeErrors.find(name); e != impl_->escapeErrors.end()) return platform::core::fail(e->second);
  return executeTree(impl_->trees, impl_->funcs, *it->second, w, data);
}

}  // namespace platform::htmltemplate
