// The settings as start-up reads them: one reading of every variable, one
// number parser, and what start-up refuses.
#include "cmd/server/settings.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

TEST(Settings, OneNumberReading) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"", std::nullopt},  {"abc", std::nullopt}, {" 25", std::nullopt}, {"25 ", std::nullopt},
      {"587", 587},        {"+465", 465},         {"0", 0},              {"-1", -1},
      {"+-1", std::nullopt}, {"-+1", std::nullopt}, {"+", std::nullopt},  {"-", std::nullopt},
      {"0x19", std::nullopt}, {"25a", std::nullopt}, {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseWholeNumber(text), want) << '"' << text << '"';
}

// Read once: the value handed out does not follow later changes of the
// environment; SMTP_PORT keeps any whole number and is 25 otherwise.
TEST(Settings, ReadOnceIntoOneValue) {
  ::setenv("SMTP_HOST", "mail.kel.test", 1);
  ::setenv("SMTP_PORT", "+587", 1);
  ::setenv("SMTP_USER", "robot", 1);
  ::setenv("SMTP_PASS", "s3cret", 1);
  ::setenv("SMTP_FROM", "quotes@kel.test", 1);
  ::setenv("SMTP_DEFAULT_BCC_1", "one@kel.test", 1);
  ::setenv("SMTP_DEFAULT_BCC_2", "", 1);
  ::setenv("KEL_HOME", "/srv/kel", 1);
  ::setenv("MAIL_TEMPLATE_DIR", "", 1);
  std::vector<platform::core::Error> refused;
  const Settings s = readSettings(refused);
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(s.mail.SMTPHost, "mail.kel.test");
  EXPECT_EQ(s.mail.SMTPPort, 587);
  EXPECT_EQ(s.mail.Username, "robot");
  EXPECT_EQ(s.mail.Password, "s3cret");
  EXPECT_EQ(s.mail.FromAddress, "quotes@kel.test");
  EXPECT_EQ(s.mail.DefaultBccs[0], "one@kel.test");
  EXPECT_EQ(s.mail.DefaultBccs[1], "");
  EXPECT_EQ(s.mailTemplateDir, "/srv/kel/internal/kel/email/templates");
  EXPECT_EQ(s.templatesDir, "/srv/kel/templates");

  ::setenv("SMTP_HOST", "other.kel.test", 1);
  ::setenv("SMTP_PORT", "abc", 1);
  ::setenv("MAIL_TEMPLATE_DIR", "/usr/share/kel-backoffice/mail", 1);
  EXPECT_EQ(s.mail.SMTPHost, "mail.kel.test");
  const Settings again = readSettings(refused);
  EXPECT_EQ(again.mail.SMTPPort, 25);
  EXPECT_EQ(again.mailTemplateDir, "/usr/share/kel-backoffice/mail");
  for (const char* v : {"SMTP_HOST", "SMTP_PORT", "SMTP_USER", "SMTP_PASS", "SMTP_FROM", "SMTP_DEFAULT_BCC_1",
                        "SMTP_DEFAULT_BCC_2", "KEL_HOME", "MAIL_TEMPLATE_DIR"}) {
    ::unsetenv(v);
  }
}

// Each value start-up refuses is named, all of them at once, and the rest
// is read with its default.
TEST(Settings, EveryRefusedValueIsNamed) {
  ::setenv("REMINDER_CATCHUP_DAYS", "367", 1);
  ::setenv("DB_MAX_IDLE_CONNS", "8x", 1);
  ::setenv("HTTP_WORKERS", "0", 1);
  std::vector<platform::core::Error> refused;
  const Settings s = readSettings(refused);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].text(), "REMINDER_CATCHUP_DAYS must be a whole number of days from 0 to 366, not \"367\"");
  EXPECT_EQ(refused[1].text(), "DB_MAX_IDLE_CONNS must be a whole number of connections from 0 to 1000, not \"8x\"");
  EXPECT_EQ(s.reminderCatchupDays, 0);
  EXPECT_EQ(s.database.maxIdle, 2u);
  EXPECT_EQ(s.httpWorkers, 64u);  // not a count of threads: the default, as always
  for (const char* v : {"REMINDER_CATCHUP_DAYS", "DB_MAX_IDLE_CONNS", "HTTP_WORKERS"}) ::unsetenv(v);
}

}  // namespace
