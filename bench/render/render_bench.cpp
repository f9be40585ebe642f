// Renders the outstanding-quotes page with 50 and 500 display rows through
// the template engine and through a hand-written baseline that appends the
// same HTML with a plain HTML escape, and prints engine/baseline. Goal: <= 3.
//
// The timed page is a fixture shaped like templates/quotes/index.html (layout,
// shared cells, reminder partial, formatDate), so that the baseline can build
// byte-for-byte the same output; the run checks that it does. When the real
// templates/ directory is present its page is timed too, for reference.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/kel/templates/funcs.hpp"
#include "internal/kel/templates/template_manager.hpp"
#include "platform/htmltemplate/escapers.hpp"
#include "platform/htmltemplate/template_set.hpp"

namespace {

using platform::core::List;
using platform::core::Map;
using platform::core::Value;

// The page template, parsed after this one, supplies "content" and replaces the block's default
// title "Back office", so the baseline writes "Outstanding quotes" instead. Whitespace counts
// here: the newline before the closing end is part of the page, and the baseline's last literal
// ends in one too.
constexpr const char* kLayout = R"({{define "base"}}<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>{{block "title" .}}Back office{{end}} · KEL</title>
<link rel="stylesheet" href="/go/static/css/app.css"></head>
<body>
<header class="site-header"><a class="brand" href="/go/quotes">KEL</a>
<nav><a href="/go/quotes">Quotes</a><a href="/go/customers">Customers</a></nav></header>
<main id="main">{{template "content" .}}</main>
<footer>&copy; {{currentYear}} KEL</footer>
</body>
</html>
{{end}})";

// The trim markers decide the line breaks the baseline has to copy. Each "{{-" swallows the
// newline before it, so a row starts with a newline and ends without one, and the newline after
// the range's end lands before the closing tbody. Newlines between the defines are never rendered,
// because the benchmark executes "base" and not this template's own body.
constexpr const char* kPage = R"({{define "title"}}Outstanding quotes{{end}}
{{define "content"}}<h1>Outstanding quotes</h1>
<section><h2>Expiring soon <span class="count">{{len .ExpiringSoonQuotes}}</span></h2>
<table class="data quotes"><tbody>
{{- range .ExpiringSoonQuotes}}
<tr>{{template "cells" .}}<td>{{formatDate .ValidUntil}}<span class="sub">{{.ValidUntilRelative}}</span></td><td class="num">{{.DaysUntilExpiry}}</td><td>{{if le .DaysUntilExpiry 2}}<span class="badge badge-urgent">Urgent</span>{{else}}<span class="badge badge-soon">Soon</span>{{end}}</td><td>{{template "reminder" .}}</td></tr>
{{- else}}
<tr class="empty-row"><td colspan="9">No quotes expire in the next 7 days.</td></tr>
{{- end}}
</tbody></table></section>
<section><h2>Recently expired <span class="count">{{len .RecentlyExpiredQuotes}}</span></h2>
<table class="data quotes"><tbody>
{{- range .RecentlyExpiredQuotes}}
<tr>{{template "cells" .}}<td>{{formatDate .ValidUntil}}<span class="sub">{{.ValidUntilRelative}}</span></td><td class="num">{{.DaysSinceExpiry}}</td><td><span class="badge badge-expired">Expired</span></td><td>{{template "reminder" .}}</td></tr>
{{- else}}
<tr class="empty-row"><td colspan="9">No quotes expired in the last 60 days.</td></tr>
{{- end}}
</tbody></table></section>
{{end}}
{{define "cells"}}<td><a class="ref" href="/go/documents/{{.ID}}">Quote #{{.ID}}</a></td><td><a href="/go/enquiries/{{.EnquiryID}}">{{.EnquiryRef}}</a></td><td><span class="name">{{.CustomerName}}</span><a class="sub email" href="mailto:{{.CustomerEmail}}">{{.CustomerEmail}}</a></td><td>{{.Username}}</td><td>{{formatDate .DateIssued}}</td>{{end}}
{{define "reminder"}}{{with .LatestReminderType}}<span class="badge badge-info">{{.}}</span>{{else}}<span class="none">&mdash;</span>{{end}}{{with .LatestReminderSent}}<span class="sub">sent {{formatDate .}}</span>{{end}}{{end}})";

// Each row one record of the display row's thirteen names, as the page
// handler builds them.
Value row(int i, bool expired) {
  // Three of the four names hold characters that HTML must escape (an ampersand, an apostrophe,
  // angle brackets), so the escaping on both sides is really exercised and compared.
  static const char* names[] = {"Acme Pty Ltd", "O'Brien & Sons", "Nguyen <Trading>", "Smith Engineering"};
  // Built once and shared by every row. Values are matched to names by position, so the vector
  // below must keep exactly this order.
  static const auto shape = std::make_shared<const platform::core::RecordShape>(std::vector<std::string>{
      "ID", "Username", "EnquiryID", "EnquiryRef", "CustomerName", "CustomerEmail", "DateIssued", "ValidUntil",
      "ValidUntilRelative", "DaysUntilExpiry", "DaysSinceExpiry", "LatestReminderSent", "LatestReminderType"});
  // Every third row has a reminder. The others carry empty strings instead of leaving the two
  // fields out: the template's "with" takes its else branch on them, and the baseline can still
  // read them as text.
  bool reminded = i % 3 == 0;
  // For example, i = 3 and not expired gives ID 1003, user sam, ENQ-00003, Smith Engineering, "in
  // 3 days" and a reminder; i = 50 and expired gives ID 1050, user alex, Nguyen <Trading>, "50
  // days ago" and no reminder.
  return Value(std::make_shared<const platform::core::Record>(
      shape, std::vector<Value>{Value(1000 + i), Value(i % 2 ? "sam" : "alex"), Value(5000 + i),
                                Value(fmt::format("ENQ-{:05}", i)), Value(names[i % 4]),
                                Value(fmt::format("buyer{}@example.com", i)), Value("2024-02-20 09:15:00"),
                                Value("2024-03-08 00:00:00"),
                                Value(expired ? fmt::format("{} days ago", i % 60) : fmt::format("in {} days", i % 7)),
                                Value(expired ? 0 : i % 7), Value(expired ? i % 60 : 0),
                                Value(reminded ? "2024-03-01 08:00:00" : ""),
                                Value(reminded ? "First Reminder" : "")}));
}

// The first half of the indexes expire soon and the rest have expired, so an odd count puts the
// extra row in the second list: 5 rows become 0 and 1, then 2, 3 and 4. With 0 rows both lists are
// empty and both sections show their placeholder row.
Value pageData(int rows) {
  List soon, expired;
  for (int i = 0; i < rows / 2; ++i) soon.push_back(row(i, false));
  for (int i = rows / 2; i < rows; ++i) expired.push_back(row(i, true));
  return Map{{"ExpiringSoonQuotes", soon}, {"RecentlyExpiredQuotes", expired}};
}

// ---- the baseline: the same page by hand.

// The plain HTML escape (& < > " ') the engine applies in HTML text.
void esc(std::string& out, std::string_view s) { platform::htmltemplate::escapeHtml(s, out); }

// The field must exist and hold text, since both lookups are dereferenced directly; num asks the
// same of integers. The result is a reference, not a copy, so it must not outlive the row.
const std::string& text(const Value& r, std::string_view k) { return *r.find(k)->asText(); }
std::int64_t num(const Value& r, std::string_view k) { return *r.find(k)->asInt(); }
// Needs no escape: decimal digits and a minus sign mean nothing special in HTML.
void appendInt(std::string& out, std::int64_t v) { out += std::to_string(v); }

// Must stay in step with the "cells" template byte for byte; a change to either one alone makes
// the comparison in main fail and ends the run.
void cells(std::string& o, const Value& r) {
  o += "<td><a class=\"ref\" href=\"/go/documents/";
  appendInt(o, num(r, "ID"));
  o += "\">Quote #";
  appendInt(o, num(r, "ID"));
  o += "</a></td><td><a href=\"/go/enquiries/";
  appendInt(o, num(r, "EnquiryID"));
  o += "\">";
  esc(o, text(r, "EnquiryRef"));
  o += "</a></td><td><span class=\"name\">";
  esc(o, text(r, "CustomerName"));
  o += "</span><a class=\"sub email\" href=\"mailto:";
  esc(o, text(r, "CustomerEmail"));
  o += "\">";
  esc(o, text(r, "CustomerEmail"));
  o += "</a></td><td>";
  esc(o, text(r, "Username"));
  o += "</td><td>";
  esc(o, kel::templates::formatDate(*r.find("DateIssued")));
  o += "</td>";
}

// The type and the sent date are tested separately, as in the template's two "with" blocks: a
// missing type prints a dash, a missing date prints nothing. The dash entity is appended as
// markup, because passing it through esc would escape its ampersand.
void reminder(std::string& o, const Value& r) {
  const std::string& type = text(r, "LatestReminderType");
  if (!type.empty()) {
    o += "<span class=\"badge badge-info\">";
    esc(o, type);
    o += "</span>";
  } else {
    o += "<span class=\"none\">&mdash;</span>";
  }
  const std::string& sent = text(r, "LatestReminderSent");
  if (!sent.empty()) {
    o += "<span class=\"sub\">sent ";
    esc(o, kel::templates::formatDate(Value(sent)));
    o += "</span>";
  }
}

// One function covers both of the template's ranges; the flag picks the heading, the day count,
// the badge and the placeholder text.
void section(std::string& o, const List& rows, bool expired) {
  o += expired ? "<section><h2>Recently expired <span class=\"count\">" : "<section><h2>Expiring soon <span class=\"count\">";
  appendInt(o, static_cast<std::int64_t>(rows.size()));
  o += "</span></h2>\n<table class=\"data quotes\"><tbody>";
  for (const Value& r : rows) {
    // The newline comes before the row, where the template's trimmed range leaves it.
    o += "\n<tr>";
    cells(o, r);
    o += "<td>";
    esc(o, kel::templates::formatDate(*r.find("ValidUntil")));
    o += "<span class=\"sub\">";
    esc(o, text(r, "ValidUntilRelative"));
    o += "</span></td><td class=\"num\">";
    appendInt(o, num(r, expired ? "DaysSinceExpiry" : "DaysUntilExpiry"));
    o += "</td><td>";
    // Urgent covers 0, 1 and 2 days; from 3 days on the badge is Soon. Expired rows never reach
    // that test.
    if (expired) o += "<span class=\"badge badge-expired\">Expired</span>";
    else if (num(r, "DaysUntilExpiry") <= 2) o += "<span class=\"badge badge-urgent\">Urgent</span>";
    else o += "<span class=\"badge badge-soon\">Soon</span>";
    o += "</td><td>";
    reminder(o, r);
    o += "</td></tr>";
  }
  // Stands for the range's else branch, which renders only when the list is empty.
  if (rows.empty()) {
    o += expired ? "\n<tr class=\"empty-row\"><td colspan=\"9\">No quotes expired in the last 60 days.</td></tr>"
                 : "\n<tr class=\"empty-row\"><td colspan=\"9\">No quotes expire in the next 7 days.</td></tr>";
  }
  o += "\n</tbody></table></section>\n";
}

// Builds the whole page in one string that starts empty on each call, so every timed render pays
// for its growth, then hands it over in a single write. The year is asked for on each render, as
// the template does through its function.
void baseline(platform::core::Writer& w, const Value& data) {
  std::string o;
  o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Outstanding quotes · KEL</title>\n"
       "<link rel=\"stylesheet\" href=\"/go/static/css/app.css\"></head>\n<body>\n"
       "<header class=\"site-header\"><a class=\"brand\" href=\"/go/quotes\">KEL</a>\n"
       "<nav><a href=\"/go/quotes\">Quotes</a><a href=\"/go/customers\">Customers</a></nav></header>\n"
       "<main id=\"main\"><h1>Outstanding quotes</h1>\n";
  section(o, *data.find("ExpiringSoonQuotes")->asList(), false);
  section(o, *data.find("RecentlyExpiredQuotes")->asList(), true);
  o += "</main>\n<footer>&copy; ";
  appendInt(o, kel::templates::currentYear());
  o += " KEL</footer>\n</body>\n</html>\n";
  (void)w.write(o);
}

struct Timing {
  // The ratio is the median of the per-round ratios, not the quotient of the two medians. Rounds
  // of 10/5, 12/4 and 20/10 give ratios 2, 3 and 2, so 2 is reported, while the medians 12 and 5
  // would give 2.4.
  double engine, baseline, ratio;  // microseconds per render; median ratio
};

// Rounds alternate engine and baseline so that load from other processes
// hits both alike; each figure is the median over the rounds.
template <class E, class B>
Timing measure(E&& engine, B&& baseline, int reps) {
  std::vector<double> e, b, r;
  // Times a whole batch and divides by its size, so the clock is read only twice per batch and
  // adds little to each render's figure.
  auto perRender = [reps](auto&& f) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / reps;
  };
  for (int round = 0; round < 15; ++round) {
    e.push_back(perRender(engine));
    b.push_back(perRender(baseline));
    r.push_back(e.back() / b.back());
  }
  // Takes its vector by value, so sorting leaves the caller's rounds in order. With 15 rounds the
  // middle element, index 7, is the exact median.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(e), median(b), median(r)};
}

// The empty baseline makes the ratio meaningless here, so only the engine's median is used.
double timeOne(const std::function<void()>& f, int reps) { return measure(f, [] {}, reps).engine; }

}  // namespace

int main(int argc, char** argv) {
  // Row counts to run: the arguments, or 50 and 500.
  std::vector<int> sizes;
  // An argument that is not a number becomes 0 and so times the empty page.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {50, 500};
  platform::htmltemplate::TemplateSet set("index.html");
  set.setFuncs(kel::templates::pageFuncs());
  if (auto r = set.parse("base.html", kLayout); !r) return std::fprintf(stderr, "%s\n", r.error().text().c_str()), 1;
  if (auto r = set.parse("index.html", kPage); !r) return std::fprintf(stderr, "%s\n", r.error().text().c_str()), 1;
  std::unique_ptr<kel::templates::TemplateManager> real;
  // The path is relative to the working directory. If the templates are absent or fail to load,
  // the run goes on and the last column shows "-".
  if (std::filesystem::exists("templates/quotes/index.html")) {
    auto m = kel::templates::NewTemplateManager("templates");
    if (m) real = std::move(*m);
    else std::fprintf(stderr, "real templates/ not usable: %s\n", m.error().text().c_str());
  }

  bool ok = true;
  std::printf("%6s %14s %14s %8s %16s\n", "rows", "engine us", "baseline us", "ratio", "real page us");
  for (int rows : sizes) {
    Value data = pageData(rows);
    platform::core::StringWriter a, b;
    if (auto r = set.executeTemplate(a, "base", data); !r) return std::fprintf(stderr, "%s\n", r.error().text().c_str()), 1;
    baseline(b, data);
    // Checked before timing, since a ratio between two different pages would say nothing.
    if (a.str() != b.str()) {
      // Passing both ends stops the search at the shorter output, so when one page is a prefix of
      // the other the position is still valid for both substr calls.
      auto diff = std::mismatch(a.str().begin(), a.str().end(), b.str().begin(), b.str().end());
      std::size_t at = diff.first - a.str().begin();
      std::fprintf(stderr, "engine and baseline differ at byte %zu:\n engine:   %s\n baseline: %s\n", at,
                   a.str().substr(at, 80).c_str(), b.str().substr(at, 80).c_str());
      return 1;
    }
    // Keeps the rows rendered per batch near 10000: 50 rows give 200 renders, 500 give 20. From
    // 1000 rows up the floor of 10 applies, and the inner max avoids dividing by zero.
    int reps = std::max(10, 10000 / std::max(rows, 1));
    Timing t = measure(
        [&] {
          // A fresh writer for each render, here and for the baseline, keeps output from piling up
          // and charges both sides for the buffer.
          platform::core::StringWriter w;
          (void)set.executeTemplate(w, "base", data);
        },
        [&] {
          platform::core::StringWriter w;
          baseline(w, data);
        },
        reps);
    std::string realCol = "-";
    if (real) {
      // For reference only: this page is not compared with the baseline and does not affect the
      // goal.
      double us = timeOne(
          [&] {
            platform::core::StringWriter w;
            (void)real->Render(w, "quotes/index.html", data);
          },
          reps);
      realCol = fmt::format("{:.1f}", us);
    }
    // One size over the limit settles the verdict for the whole run. The unrounded ratio is
    // tested, so 3.004 prints as 3.00 and still misses.
    ok = ok && t.ratio <= 3;
    std::printf("%6d %14.1f %14.1f %8.2f %16s\n", rows, t.engine, t.baseline, t.ratio, realCol.c_str());
  }
  std::printf("goal: engine/baseline <= 3: %s\n", ok ? "met" : "NOT met");
  return 0;
}
