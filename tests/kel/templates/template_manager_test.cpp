/*
 * Builds throwaway template directories on disk, loads a template manager over them and compares
 * the rendered text, so that file selection, parse order and error wording can be read straight
 * from strings. A fixture seeds the full page set, tests overwrite or delete single files, and its
 * render call then builds a fresh manager over the result. The date, truncation and currency
 * helpers are checked both by direct calls and through a page. The last test leaves the fixture
 * aside and loads a real template directory by relative path.
 */
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/kel/templates/funcs.hpp"
#include "internal/kel/templates/template_manager.hpp"

namespace kel::templates {
namespace {

namespace fs = std::filesystem;
using platform::core::List;
using platform::core::Map;
using platform::core::Value;
using ::testing::HasSubstr;

// Construction opens each of these files, so the list must match the pages the manager expects.
// Removing a single one is enough to make the build fail, whichever page is rendered.
const std::vector<std::string> kPages = {
    "index.html", "customers/index.html", "customers/show.html", "customers/form.html", "customers/table.html",
    "products/index.html", "products/show.html", "products/form.html", "products/table.html",
    "purchase-orders/index.html", "purchase-orders/show.html", "purchase-orders/form.html",
    "purchase-orders/table.html", "enquiries/index.html", "enquiries/show.html", "enquiries/form.html",
    "enquiries/table.html", "documents/index.html", "documents/show.html", "documents/table.html",
    "documents/view.html", "documents/quote-view.html", "documents/invoice-view.html",
    "documents/purchase-order-view.html", "documents/orderack-view.html", "documents/packinglist-view.html",
    "quotes/index.html"};

// A templates directory laid out by the test. Every page prints its own name
// and whatever "extra" ends up defined in its set, which shows which files
// went into it and in which order.
class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/kel-templates-test.XXXXXX";
    // mkdtemp fills in the X's inside tmpl and returns a pointer to that same local array.
    // Assigning it to the path copies the text, which is why dir_ stays valid after the
    // constructor returns.
    dir_ = mkdtemp(tmpl);
    for (const auto& p : kPages) {
      // The document views are also companions of documents/view.html, where
      // a "base" of theirs would replace the page's own.
      bool view = p.starts_with("documents/") && p.ends_with("-view.html");
      // The block both prints "extra" and gives it an empty default. A page with no override
      // therefore renders as just its name in brackets, such as "[customers/show.html]", and any
      // suffix must come from another file of its set.
      write(p, view ? "[" + p + "]" : "{{define \"base\"}}[" + p + "]{{block \"extra\" .}}{{end}}{{end}}");
    }
  }
  ~Fixture() { fs::remove_all(dir_); }
  // Replaces an existing file, which is how tests override a seeded page. The temporary stream
  // closes at the end of its statement, so the text is on disk before a following render reads it.
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }
  void remove(const std::string& name) const { fs::remove(dir_ / name); }
  std::string dir() const { return dir_.string(); }

  // Builds a new manager on each call, so files changed since the previous call are picked up. The
  // result folds three outcomes into one string: the page, "BUILD: " with the construction error,
  // or "RENDER: " with the error and whatever had been written before it.
  std::string render(const std::string& page, const Value& data = {}) const {
    auto m = NewTemplateManager(dir());
    if (!m) return "BUILD: " + m.error().text();
    platform::core::StringWriter w;
    auto r = (*m)->Render(w, page, data);
    return r ? w.take() : "RENDER: " + r.error().text() + " after " + w.str();
  }

 private:
  fs::path dir_;
};

// Only companion files define a non-empty "extra", so the suffix after the page name identifies
// the file that supplied it.
TEST(TemplateManager, PagesAloneBuildAndEachFileListIsRight) {
  Fixture f;
  EXPECT_EQ(f.render("quotes/index.html"), "[quotes/index.html]");
  f.write("customers/table.html", "{{define \"extra\"}}+table{{end}}");
  f.write("documents/quote-view.html", "{{define \"extra\"}}+quote{{end}}");
  f.write("documents/packinglist-view.html", "{{define \"extra\"}}+packing{{end}}");
  EXPECT_EQ(f.render("customers/index.html"), "[customers/index.html]+table");
  // The customers table now defines "extra", yet the show page prints no suffix: the table belongs
  // to the index page's set and not to this one.
  EXPECT_EQ(f.render("customers/show.html"), "[customers/show.html]");
  // The views come in the listed order, so the last one's definition wins.
  EXPECT_EQ(f.render("documents/view.html"), "[documents/view.html]+packing");
  // No top-level table.html exists at this point, so this also shows that the index page builds
  // without one. Once the file is written below, it joins the set.
  EXPECT_EQ(f.render("index.html"), "[index.html]");
  f.write("table.html", "{{define \"extra\"}}+top-table{{end}}");
  EXPECT_EQ(f.render("index.html"), "[index.html]+top-table");
}

// Later definitions replace earlier ones, so the output reveals the parse order. Byte order puts
// upper case first: B.html, a.html, base.html.
TEST(TemplateManager, LayoutsThenPartialsInByteOrderThenThePage) {
  Fixture f;
  f.write("quotes/index.html", "{{define \"content\"}}page{{end}}");
  f.write("layouts/base.html", "{{define \"base\"}}({{template \"who\"}}|{{template \"content\" .}}){{end}}");
  f.write("layouts/B.html", "{{define \"who\"}}B{{end}}{{define \"content\"}}layout{{end}}");
  f.write("layouts/a.html", "{{define \"who\"}}a{{end}}");
  f.write("layouts/notes.txt", "{{define \"who\"}}txt{{end}}");
  // "who" is "a" because a.html comes after B.html, and "content" is "page" because the page is
  // parsed after the layouts. The .txt file is not loaded, or its "who" would have come last.
  EXPECT_EQ(f.render("quotes/index.html"), "(a|page)");
  // Partials are parsed after layouts, so this "who" replaces the one from a.html. The leading dot
  // does not exclude the file.
  f.write("partials/.hidden.html", "{{define \"who\"}}partial{{end}}");
  EXPECT_EQ(f.render("quotes/index.html"), "(partial|page)");
  // Each page has its own copy of the layouts: a page's definitions stay in it.
  EXPECT_EQ(f.render("products/show.html"), "[products/show.html]");
  f.write("customers/show.html", "{{define \"content\"}}{{.}}{{end}}");
  EXPECT_EQ(f.render("customers/show.html", "<x>"), "(partial|&lt;x&gt;)");
}

TEST(TemplateManager, ConstructionFailures) {
  // A fresh fixture per round keeps exactly one file missing. The page rendered is nearly always a
  // different one, which shows that all pages are loaded during construction and not on first use.
  for (const auto& page : kPages) {
    Fixture f;
    f.remove(page);
    EXPECT_EQ(f.render("quotes/index.html"), "BUILD: open " + f.dir() + "/" + page + ": no such file or directory");
  }
  {
    // Only the top-level table and the quotes table may be absent.
    Fixture f;
    // Companion files are reachable by their base name, without the directory: "quote-view.html"
    // here stands for documents/quote-view.html.
    f.write("documents/view.html", "{{define \"base\"}}{{template \"quote-view.html\"}}{{end}}");
    f.write("documents/quote-view.html", "QV");
    EXPECT_EQ(f.render("documents/view.html"), "QV");
  }
  Fixture f;
  f.write("partials/broken.html", "\n{{if .X}}");
  EXPECT_EQ(f.render("quotes/index.html"), "BUILD: template: broken.html:2:10: unexpected EOF");
  // The broken partial has to go first, since it would fail the build before the unknown function
  // in the page could be reported.
  f.remove("partials/broken.html");
  f.write("quotes/index.html", "{{define \"base\"}}{{nosuch .}}{{end}}");
  EXPECT_EQ(f.render("quotes/index.html"), "BUILD: template: index.html:1:20: function \"nosuch\" not defined");
}

TEST(TemplateManager, RenderFailures) {
  Fixture f;
  // A page without "base" passes construction. The lack only surfaces when Render looks that
  // template up.
  f.write("customers/form.html", "no base here");
  f.write("quotes/index.html", "{{define \"base\"}}<p>{{truncate .T -1}}</p>{{end}}");
  // An unknown page name is likewise an error of Render, and nothing has been written by then.
  EXPECT_EQ(f.render("no/such.html"), "RENDER: template: \"error\" is an incomplete or empty template after ");
  EXPECT_EQ(f.render("customers/form.html"),
            "RENDER: template: no template \"base\" associated with template \"form.html\" after ");
  // Output is streamed, not held back until success: the "<p>" before the failing action has
  // already reached the writer. A caller needing all or nothing must buffer.
  EXPECT_EQ(f.render("quotes/index.html", Map{{"T", "abc"}}),
            "RENDER: template: index.html:1:23: executing \"base\" at <truncate .T -1>: error calling truncate: "
            "slice bounds out of range [:-1] after <p>");
}

TEST(TemplateManager, Helpers) {
  using platform::core::DateTime;
  using platform::core::Zone;
  auto sydney = DateTime::fromCivil({2024, 3, 5, 23, 30, 0}, Zone::fixed(std::chrono::hours(11)));
  // Date values print in their own zone: 00:30 at +11 is still the previous day in UTC, yet prints
  // the 5th. Text is shortened only when it is a full, valid date and time: 29 February parses in
  // 2024 but not in 2023. Other text comes back unchanged, a number as its digits and null as
  // empty.
  struct DateCase {
    Value in;
    std::string want;
  } dates[] = {
      {sydney, "2024-03-05"},  // its own zone, not UTC (which is still the 5th, 12:30)
      {DateTime::fromCivil({2024, 3, 5, 0, 30, 0}, Zone::fixed(std::chrono::hours(11))), "2024-03-05"},
      {"2024-03-05 14:07:09", "2024-03-05"},
      {"2024-03-05 4:07:09", "2024-03-05"},
      {"2024-03-05 14:07:09.250", "2024-03-05"},
      {"2024-02-29 10:00:00,5", "2024-02-29"},
      {"2023-02-29 10:00:00", "2023-02-29 10:00:00"},
      {"2024-02-30 10:00:00", "2024-02-30 10:00:00"},
      {"0000-00-00 00:00:00", "0000-00-00 00:00:00"},
      {"2024-03-05", "2024-03-05"},
      {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09Z"},
      {"2024-03-05 24:00:00", "2024-03-05 24:00:00"},
      {"2024-03-05 14:07:09 ", "2024-03-05 14:07:09 "},
      {"2024-03-05 14:07:09.", "2024-03-05 14:07:09."},
      {42, "42"},
      {Value(), ""},
  };
  for (const auto& c : dates) EXPECT_EQ(formatDate(c.in), c.want) << c.want;

  // The limit counts only the kept bytes. Text that fits is returned as is, while cut text gains
  // three dots, so a limit of 3 gives six bytes.
  EXPECT_EQ(truncate("abcdef", 6).value(), "abcdef");
  EXPECT_EQ(truncate("abcdef", 10).value(), "abcdef");
  EXPECT_EQ(truncate("abcdef", 3).value(), "abc...");
  EXPECT_EQ(truncate("abcdef", 0).value(), "...");
  EXPECT_EQ(truncate("", 0).value(), "");
  EXPECT_EQ(truncate("\xC3\xA9t\xC3\xA9", 1).value(), "\xC3...");  // bytes, not characters
  // A negative limit is an error and is not clamped to zero. RenderFailures shows the same error
  // stopping a page.
  EXPECT_FALSE(truncate("abc", -1));

  EXPECT_EQ(formatCurrency(0), "$0.00");
  EXPECT_EQ(formatCurrency(2.5), "$2.50");
  EXPECT_EQ(formatCurrency(1234.5), "$1234.50");
  EXPECT_EQ(formatCurrency(-3), "$-3.00");
  // The sign survives rounding to zero, and it stands after the dollar sign.
  EXPECT_EQ(formatCurrency(-0.001), "$-0.00");
  EXPECT_EQ(formatCurrency(0.125), "$0.12");  // correctly rounded: 0.125 is exact, ties to even
  EXPECT_EQ(currentYear(), DateTime::now(Zone::local()).civil().year);

  // The same through a page.
  Fixture f;
  // Truncation works on the raw value and escaping comes last: "<b>x" is cut to "<b" plus dots,
  // then becomes "&lt;b...". Cutting escaped text could split an entity.
  f.write("quotes/index.html",
          "{{define \"base\"}}{{formatDate .D}}|{{truncate .S 2}}|{{currency .A}}|{{currency 3}}|{{gt currentYear 2000}}{{end}}");
  EXPECT_EQ(f.render("quotes/index.html", Map{{"D", sydney}, {"S", "<b>x"}, {"A", 9.999}}),
            "2024-03-05|&lt;b...|$10.00|$3.00|true");
}

Map row(int id, std::string customer, int daysUntil, int daysSince, std::string reminder) {
  // Elements of a braced list are evaluated left to right, so reminder.empty() is read before the
  // last entry moves the string away. Putting the moved entry first would break that.
  return Map{{"ID", id},
             {"Username", "sam"},
             {"EnquiryID", 100 + id},
             {"EnquiryRef", "ENQ-" + std::to_string(id)},
             {"CustomerName", std::move(customer)},
             {"CustomerEmail", "buyer@example.com"},
             {"DateIssued", "2024-03-01"},
             {"ValidUntil", "2024-03-08"},
             {"ValidUntilRelative", daysUntil >= 0 ? "in 3 days" : "5 days ago"},
             {"DaysUntilExpiry", daysUntil},
             {"DaysSinceExpiry", daysSince},
             {"LatestReminderSent", reminder.empty() ? "" : "2024-03-01 08:00:00"},
             {"LatestReminderType", std::move(reminder)}};
}

// The real page directory, as the service loads it.
TEST(TemplateManager, RealTemplatesRenderTheQuotesPage) {
  // The path is relative, so the test must run from a working directory that contains "templates".
  auto m = NewTemplateManager("templates");
  ASSERT_TRUE(m) << m.error().text();
  Value data = Map{{"ExpiringSoonQuotes", List{row(7, "Acme <Pty> Ltd", 3, 0, "")}},
                   {"RecentlyExpiredQuotes", List{row(8, "O'Brien & Sons", -5, 5, "First Reminder")}}};
  platform::core::StringWriter w;
  auto r = (*m)->Render(w, "quotes/index.html", data);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_THAT(w.str(), HasSubstr("Acme &lt;Pty&gt; Ltd"));
  EXPECT_THAT(w.str(), HasSubstr("O&#39;Brien &amp; Sons"));
  EXPECT_THAT(w.str(), HasSubstr("ENQ-7"));
  // The escaped form being present does not rule out a second, raw copy elsewhere on the page,
  // hence this separate check.
  EXPECT_THAT(w.str(), ::testing::Not(HasSubstr("<Pty>")));

  // Empty lists must render without an error as well. Only success is checked here, not the text.
  platform::core::StringWriter empty;
  ASSERT_TRUE((*m)->Render(empty, "quotes/index.html", Map{{"ExpiringSoonQuotes", List{}}, {"RecentlyExpiredQuotes", List{}}}));
}

}  // namespace
}  // namespace kel::templates
