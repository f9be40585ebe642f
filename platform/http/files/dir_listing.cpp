/*
 * Writes a directory's entries as an HTML page of links. Cheap exits come first: an unchanged
 * directory gets a 304 and a spent output budget a 503, both before anything is read. Entries are
 * then collected, sorted and rendered into one string, with one cap on their number and another on
 * the page size.
 */
#include "platform/http/files/dir_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/html_escape.hpp"
#include "platform/http/http_time.hpp"
#include "platform/http/files/preconditions.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

namespace {
// A listing is made on an event loop and held for the client like a page:
// these keep it to a few milliseconds and a bounded share of the budget.
constexpr size_t kListedEntries = 5000;
// Tested before each entry is added, so the page can pass this by one entry and the closing lines.
constexpr size_t kListingBytes = 1 << 20;
}  // namespace

void dirList(ResponseWriter& w, const Request& r, int dirFd, std::time_t modtime) {
  if (checkIfModifiedSince(r, modtime) == Cond::False) {
    writeNotModified(w);
    return;
  }
  if (w.outputBudgetSpent()) {
    error(w, "503 Service Unavailable", 503);
    return;
  }
  if (modtime != 0) w.header().set("Last-Modified", formatHttpTime(modtime));
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a copy;
  // dirFd stays open for fstatat and for its owner.
  int copy = ::dup(dirFd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    error(w, "Error reading directory", 500);
    return;
  }
  // Sorted by the bare name; the slash that marks a directory comes after.
  std::vector<std::pair<std::string, bool>> entries;
  bool cut = false;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    // The cap applies in the order readdir returns names, before sorting, so a cut listing is not
    // the alphabetical beginning.
    if (entries.size() == kListedEntries) {
      cut = true;
      break;
    }
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      // Links are not followed, so a link to a directory gets no slash, just as when d_type
      // reports a link.
      isDir = ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::move(n), isDir);
  }
  bool failed = errno != 0;
  ::closedir(dir);
  if (failed) {
    error(w, "Error reading directory", 500);
    return;
  }
  // With the slash already added, "a/" would sort after "a.txt", as '.' comes before '/'.
  std::sort(entries.begin(), entries.end());
  std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& [bare, isDir] : entries) {
    if (page.size() >= kListingBytes) {
      cut = true;
      break;
    }
    std::string n = isDir ? bare + "/" : bare;
    page += "<a href=\"";
    core::escapeHtml(relativeRef(escapePath(n)), page);
    page += "\">";
    core::escapeHtml(n, page);
    page += "</a>\n";
  }
  page += "</pre>\n";
  if (cut) page += "<p>Not every entry is listed.</p>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  (void)w.write(page);
}

}  // namespace platform::http
