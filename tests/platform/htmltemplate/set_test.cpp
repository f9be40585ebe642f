/*
 * Covers what surrounds rendering in a TemplateSet: loading several files into one set, the errors
 * of empty sets and unreadable files, how output reaches a writer, and a first execution by many
 * threads. Files are written into a TempDir, loaded with parseFiles and run by name through run(),
 * which folds a failure into the returned string. Order matters here: later definitions replace
 * earlier ones, and the first execution closes the set to further parsing.
 */
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/htmltemplate/test_util.hpp"

namespace platform::htmltemplate {
namespace {

namespace fs = std::filesystem;
using platform::core::List;
using platform::core::Map;
using platform::core::Value;
using ::testing::HasSubstr;

// Owns a new directory and deletes it with its contents at the end of the scope, so the returned
// paths must be used before then.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing X characters in place, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/htmltemplate-test.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Returns the full path, ready for parseFiles. Parent directories come first because ofstream
  // doesn't create them, and `layouts/base.html` couldn't be opened otherwise.
  std::string write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the text is flushed and the file closed before the path is
    // handed out.
    std::ofstream(p) << text;
    return p.string();
  }

 private:
  fs::path path_;
};

// Runs a template by name instead of the set's root, and marks a failure with ERROR: so that it
// can't pass for output.
std::string run(const TemplateSet& set, std::string_view name, const Value& data = {}) {
  platform::core::StringWriter w;
  auto r = set.executeTemplate(w, name, data);
  return r ? w.take() : "ERROR: " + r.error().text();
}

TEST(Set, FilesBecomeTemplatesAndLaterDefinitionsWin) {
  TempDir dir;
  // Parse order decides: `content` from page.html replaces the default in base.html, while the
  // blank `footer` leaves `<footer>base</footer>` in place.
  std::vector<std::string> files = {
      dir.write("layouts/base.html",
                "{{define \"base\"}}<main>{{template \"content\" .}}</main>{{template \"footer\"}}{{end}}\n"
                "{{define \"footer\"}}<footer>base</footer>{{end}}\n"
                "{{define \"content\"}}default{{end}}"),
      // An empty redefinition never replaces a real one.
      dir.write("partials/empty.html", "{{define \"footer\"}}  {{end}}"),
      dir.write("page.html", "{{define \"content\"}}<p>{{.}}</p>{{end}}top-level"),
  };
  // Matches the last file's name without its directory, so execute() runs the text that file has
  // outside its define.
  TemplateSet set("page.html");
  ASSERT_TRUE(set.parseFiles(files));
  EXPECT_EQ(run(set, "base", "<x>"), "<main><p>&lt;x&gt;</p></main><footer>base</footer>");
  platform::core::StringWriter w;
  ASSERT_TRUE(set.execute(w, Value()));
  EXPECT_EQ(w.str(), "top-level");
  EXPECT_EQ(run(set, "base.html"), "\n\n");  // a file is a template of its own name
  EXPECT_THAT(run(set, "nope"), HasSubstr("no template \"nope\""));
  EXPECT_EQ(set.parse("late.html", "x").error().text(), "template: cannot parse after execution");
}

TEST(Set, FailuresOfSetsAndFiles) {
  TemplateSet empty("error");
  platform::core::StringWriter w;
  EXPECT_EQ(empty.execute(w, Value()).error().text(), "template: \"error\" is an incomplete or empty template");

  TempDir dir;
  // The first file is good, so the error shows that one unreadable file fails the whole call.
  std::vector<std::string> files = {dir.write("a.html", "ok"), "/nonexistent/dir/b.html"};
  TemplateSet set("a.html");
  EXPECT_EQ(set.parseFiles(files).error().text(), "open /nonexistent/dir/b.html: no such file or directory");

  // The column is where the condition was expected, directly after `if`: two braces and two
  // letters put it at 5.
  files = {dir.write("c.html", "line1\n{{if}}")};
  TemplateSet broken("c.html");
  EXPECT_EQ(broken.parseFiles(files).error().text(), "template: c.html:2:5: missing value for if");
}

// Output streams as it goes, in chunks: a large page reaches the writer in
// pieces, and what came before a failure is written.
TEST(Set, ExecutionStreamsIntoTheWriter) {
  // Keeps each write as its own chunk, so a test can see how the output was divided.
  struct Recorder : platform::core::Writer {
    std::vector<std::string> chunks;
    // Nothing clears it, so once set it makes each later write fail too.
    bool failNext = false;
    platform::core::Status write(std::string_view b) override {
      if (failNext) return platform::core::fail("connection reset");
      chunks.emplace_back(b);
      return {};
    }
  };
  TemplateSet set("t");
  ASSERT_TRUE(set.parse("t", "<p>{{.A}}</p>{{index .L 3}}tail"));
  Recorder rec;
  // With an empty list `index .L 3` fails midway; the text in front of it must still arrive, and
  // `tail` must not.
  auto r = set.execute(rec, Map{{"A", "a"}, {"L", List{}}});
  ASSERT_FALSE(r);
  EXPECT_THAT(rec.chunks, ::testing::ElementsAre("<p>a</p>"));

  Recorder big;
  ASSERT_TRUE(set.execute(big, Map{{"A", std::string(20000, 'x')}, {"L", List{1, 2, 3, 4}}}));
  // How the page is divided is left open, so only the number of pieces has a lower bound, and they
  // are joined before the comparison.
  EXPECT_GE(big.chunks.size(), 2u);
  std::string all;
  for (const auto& c : big.chunks) all += c;
  EXPECT_EQ(all, "<p>" + std::string(20000, 'x') + "</p>4tail");

  Recorder broken;
  broken.failNext = true;
  // A is absent and renders as nothing; what counts is that execute() returns the writer's own
  // error unchanged.
  EXPECT_EQ(set.execute(broken, Map{{"L", List{1, 2, 3, 4}}}).error().text(), "connection reset");
}

// Many threads run one fresh set at once, so the one-time analysis itself
// races; every thread must get the whole, escaped page.
TEST(Set, ConcurrentFirstExecution) {
  // The analysis happens once per set, so each round needs a new set to race again.
  for (int round = 0; round < 5; ++round) {
    TemplateSet set("page");
    ASSERT_TRUE(set.parse("page",
                          "{{define \"v\"}}{{.}}{{end}}"
                          "{{define \"row\"}}<tr><td title=\"{{.}}\">{{template \"v\" .}}</td></tr>{{end}}"
                          "<table>{{range .}}{{template \"row\" .}}{{end}}</table>"
                          "<a href=\"{{template \"v\" \"javascript:x\"}}\">"));
    List rows;
    for (int i = 0; i < 20; ++i) rows.push_back("<r" + std::to_string(i) + ">");
    Value data = rows;
    platform::core::StringWriter expectW;
    // One slot per thread, sized in advance, so no lock is needed. A thread that fails at once
    // leaves its slot empty, which the final comparison catches.
    std::vector<std::string> outs(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < outs.size(); ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int k = 0; k < 20; ++k) {
          platform::core::StringWriter w;
          if (!set.execute(w, data)) return;
          // The first page is the reference for the thread's other 19 runs.
          if (k == 0) outs[t] = w.str();
          else if (w.str() != outs[t]) outs[t] = "unstable";
        }
      });
    }
    // Joining comes before the reference run, so the first execution is left to the threads, and
    // before outs is read.
    for (auto& th : threads) th.join();
    auto er = set.execute(expectW, data);
    ASSERT_TRUE(er) << er.error().text();
    EXPECT_THAT(expectW.str(), HasSubstr("<tr><td title=\"&lt;r0&gt;\">&lt;r0&gt;</td></tr>"));
    EXPECT_THAT(expectW.str(), HasSubstr("<a href=\"#ZgotmplZ\">"));
    for (const auto& o : outs) EXPECT_EQ(o, expectW.str());
  }
}

}  // namespace
}  // namespace platform::htmltemplate
