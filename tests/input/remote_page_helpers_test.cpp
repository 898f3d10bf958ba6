#include "desktop/pages/remote_page_helpers.h"

#include <gtest/gtest.h>

#include "common/mirvan_max_quality.h"

namespace mirvan {
namespace {

TEST(RemotePageHelpers, FormatPeerId) {
  const std::pair<const char*, const char*> cases[] = {
      {"123456789", "123 456 789"}, {"123 456 789", "123 456 789"}, {"123-456-789", "123 456 789"},
      {"12345678", "12345678"},     {"1234567890", "1234567890"},   {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mvFormatPeerIdGroups(in).toStdString(), out) << in;
}

TEST(RemotePageHelpers, PlatformLabel) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mac OS", "macOS"}, {"darwin", "macOS"}, {"WINDOWS 11", "Windows"},
      {"win", "Windows"},  {"Linux", "Linux"},  {"Android", "Android"},
      {"iOS", "iOS"},      {"", "—"},           {"Haiku", "Haiku"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mvPlatformLabel(in).toStdString(), out) << in;
}

TEST(RemotePageHelpers, ParseFirstInt) {
  EXPECT_EQ(mvParseFirstInt(QStringLiteral("42ms")), 42);
  EXPECT_EQ(mvParseFirstInt(QStringLiteral("delay 7 / 9")), 7);
  EXPECT_EQ(mvParseFirstInt(QStringLiteral("n/a")), std::nullopt);
  EXPECT_EQ(mvParseFirstInt(QString()), std::nullopt);
  EXPECT_EQ(mvParseFirstInt(std::nullopt), std::nullopt);
  EXPECT_EQ(mvParseFirstInt(QStringLiteral("99999999999999")), std::nullopt);
}

TEST(RemotePageHelpers, Initials) {
  const std::pair<const char*, const char*> cases[] = {
      {"john.smith", "JS"},  {"anna", "AN"},  {"x", "X"},       {"  ", "??"},
      {"mary-jane o", "MJ"}, {"a · b", "AB"}, {"__li__", "LI"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(mvInitialsFor(QString::fromUtf8(in)).toStdString(), out) << in;
  }
}

TEST(RemotePageHelpers, DockQualityKey) {
  struct Case {
    const char* quality;
    std::optional<int> custom;
    const char* key;
  } cases[] = {
      {"", std::nullopt, "balanced"},     {"custom", 200, "max"}, {"custom", 100, "custom"},
      {"custom", std::nullopt, "custom"}, {"best", 200, "best"},  {"low", std::nullopt, "low"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mvDockQualityKey(c.quality, c.custom).toStdString(), c.key) << c.quality;
  }
}

}  // namespace
}  // namespace mirvan
