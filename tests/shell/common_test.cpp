#include "common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <stdexcept>

#include "common/log_files.h"

namespace mirvan {
namespace {

struct OptionCase {
  const char* key;
  const char* value;
  bool on;
};

TEST(OptionToBool, ReadsEachKeyFamilyByItsRule) {
  const OptionCase cases[] = {
      {"enable-file-transfer", "", true},
      {"enable-file-transfer", "N", false},
      {"enable-file-transfer", "Y", true},
      {"enable-file-transfer", "junk", true},
      {"allow-remote-config", "", false},
      {"allow-remote-config", "Y", true},
      {"allow-remote-config", "N", false},
      {"allow-remote-config", "true", false},
      {"stop-service", "Y", true},
      {"stop-service", "", false},
      {"direct-server", "Y", true},
      {"direct-server", "1", false},
      {"theme", "N", false},
      {"theme", "", false},
      {"theme", "Y", true},
      {"theme", "anything", true},
      // A family prefix counts only at the start of the key.
      {"x-enable-y", "", false},
      {"x-allow-y", "", false},
  };
  for (const OptionCase& c : cases) {
    EXPECT_EQ(optionToBool(c.key, c.value), c.on) << c.key << "=" << c.value;
  }
}

TEST(BoolToOption, WritesEachKeyFamilyByItsRule) {
  const OptionCase cases[] = {
      {"enable-confirm-closing-tabs", "", true},
      {"enable-confirm-closing-tabs", "N", false},
      {"allow-auto-disconnect", "Y", true},
      {"allow-auto-disconnect", "", false},
      {"stop-service", "Y", true},
      {"stop-service", "N", false},
      {"some-key", "Y", true},
      {"some-key", "N", false},
  };
  for (const OptionCase& c : cases) {
    EXPECT_EQ(boolToOption(c.key, c.on), QString::fromUtf8(c.value)) << c.key;
    // Writing and reading back gives the same boolean.
    EXPECT_EQ(optionToBool(c.key, boolToOption(c.key, c.on)), c.on) << c.key;
  }
}

TEST(BrandRewrite, ReplacesBrandButKeepsSecretHeader) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Welcome to Zolta", "Welcome to Mirvan"},
      {"ZoltaZolta", "MirvanMirvan"},
      {"zolta stays", "zolta stays"},
      {"Send X-Zolta-Secret to Zolta", "Send X-Zolta-Secret to Mirvan"},
      {"See https://zolta.example/billing now",
       "See https://cloud.mirvan.example/portal/billing now"},
      {"Docs at https://zolta.example/docs", "Docs at https://mirvan.example/docs"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mvRewriteBrandCopy(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  }
}

TEST(Translate, TranslatesFailurePartsSeparatelyAndRewritesBrand) {
  QStringList asked;
  const CoreTranslator core = [&](const QString& text, const QString& locale) {
    asked << text + "@" + locale;
    if (text == "Failed to connect") return QStringLiteral("Не удалось подключиться");
    if (text == "Connection refused") return QStringLiteral("Отказано");
    if (text == "About") return QStringLiteral("О Zolta");
    return text;
  };
  EXPECT_EQ(mvTranslate("Failed to connect: Connection refused", core),
            QStringLiteral("Не удалось подключиться: Отказано"));
  EXPECT_EQ(asked, (QStringList{"Failed to connect@ru", "Connection refused@ru"}));
  EXPECT_EQ(mvTranslate("About", core), QStringLiteral("О Mirvan"));
  // Without ": " a "Failed to" text is one piece.
  EXPECT_EQ(mvTranslate("Failed to connect", core), QStringLiteral("Не удалось подключиться"));
  // No core function bound: the text comes back (rewritten).
  EXPECT_EQ(mvTranslate("Zolta", CoreTranslator{}), QStringLiteral("Mirvan"));
}

TEST(Translate, FailingCoreGivesInputUnchanged) {
  const CoreTranslator throwing = [](const QString&, const QString&) -> QString {
    throw std::runtime_error("core gone");
  };
  EXPECT_EQ(mvTranslate("Zolta settings", throwing), QStringLiteral("Zolta settings"));
}

TEST(FormatId, GroupsDigitsInThreesFromTheRight) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"123456789", "123 456 789"},
      {" 12 3456  789", "123 456 789"},
      {"1234567", "1 234 567"},
      {"12345678", "12 345 678"},
      {"12", "12"},
      {"123", "123"},
      {"1234", "1 234"},
      {"ab 12", "ab 12"},
      {"", ""},
      {"my_host", "my_host"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatID(c.in), QString::fromUtf8(c.out)) << c.in;
}

TEST(PeerId, AcceptsOnlyWellFormedIds) {
  const struct {
    const char* id;
    bool ok;
  } cases[] = {
      {"123456789", true},  {"123 456 789", true},      {"123456", true},
      {"12345", false},     {"12345678901", false},     {"office_pc1", true},
      {"a12345", true},     {"1abcdef", false},         {"abc", false},
      {"", false},          {"../../etc", false},       {"peer;rm -rf", false},
      {"пир123456", false}, {"abcdefghijklmnop", true}, {"abcdefghijklmnopq", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mvIsWellFormedPeerId(c.id), c.ok) << c.id;
}

TEST(ProductLinks, PeerComesOnlyFromConnectionNewPath) {
  const struct {
    const char* uri;
    std::optional<QString> peer;
  } cases[] = {
      {"mirvan://connection/new/123456789", QStringLiteral("123456789")},
      {"zolta://connection/new/123456789", QStringLiteral("123456789")},
      {"other://connection/new/42", QStringLiteral("42")},  // scheme not read here
      {"mirvan://connection/new/", QString()},
      {"mirvan://connection/new", std::nullopt},
      {"mirvan://connection:80/new/1", std::nullopt},
      {"mirvan://user@connection/new/1", std::nullopt},
      {"mirvan://elsewhere/new/123456789", std::nullopt},
      {"mirvan://connection/old/123456789", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(uniLinkPeer(c.uri), c.peer) << c.uri;
}

TEST(ConnectArg, ValueFollowsTheFlag) {
  EXPECT_EQ(connectArgFrom({"--connect", "123456789"}), QStringLiteral("123456789"));
  EXPECT_EQ(connectArgFrom({"-x", "--connect", "a", "b"}), QStringLiteral("a"));
  EXPECT_EQ(connectArgFrom({"--connect"}), std::nullopt);
  EXPECT_EQ(connectArgFrom({"--connect", ""}), std::nullopt);
  EXPECT_EQ(connectArgFrom({}), std::nullopt);
  EXPECT_EQ(connectArgFrom({"123456789"}), std::nullopt);
}

TEST(ConnectArg, OnlyWellFormedPeersOpenAWindow) {
  using K = ConnectTarget::Kind;
  const struct {
    const char* value;
    K kind;
    const char* peer;
  } cases[] = {
      {"123456789", K::kPeer, "123456789"},
      {"123 456 789", K::kPeer, "123456789"},
      {"mirvan://connection/new/123456789", K::kPeer, "123456789"},
      {"zolta://connection/new/office_pc1", K::kPeer, "office_pc1"},
      {"zolta://elsewhere/new/123456789", K::kInvalid, ""},
      {"zolta://connection/new/", K::kInvalid, ""},
      {"mirvan://connection/new/..%2F..%2Fx", K::kInvalid, ""},
      {"http://connection/new/123456789", K::kInvalid, ""},  // not a product scheme
      {"--cm", K::kInvalid, ""},
      {"12; echo", K::kInvalid, ""},
  };
  for (const auto& c : cases) {
    const ConnectTarget t = connectTargetFor(c.value);
    EXPECT_EQ(t.kind, c.kind) << c.value;
    EXPECT_EQ(t.peerId, QString::fromUtf8(c.peer)) << c.value;
    if (c.kind == K::kInvalid) {
      EXPECT_FALSE(t.reason.isEmpty()) << c.value;
    }
  }
}

TEST(ReadableFileSize, PicksUnitAtEachBoundary) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {5.5 * 1073741824, "5.50 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(readableFileSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatDuration, PadsEachFieldToTwoDigits) {
  const struct {
    qint64 seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},       {59, "00:00:59"},    {3725, "01:02:05"},
      {360000, "100:00:00"}, {86399, "23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDurationToTime(c.seconds), c.text) << c.seconds;
}

TEST(PluralForms, SlavicAndOtherLanguages) {
  using P = MvPluralForm;
  const struct {
    qint64 n;
    const char* locale;
    P form;
  } cases[] = {
      {1, "ru", P::one},    {21, "ru", P::one},    {-1, "ru", P::one},   {101, "ru", P::one},
      {2, "ru", P::few},    {24, "ru", P::few},    {-3, "ru", P::few},   {11, "ru", P::many},
      {12, "ru", P::many},  {14, "ru", P::many},   {25, "ru", P::many},  {0, "ru", P::many},
      {111, "ru", P::many}, {112, "ru", P::many},  {2, "pl_PL", P::few}, {3, "UK-ua", P::few},
      {1, "en", P::one},    {-1, "en_US", P::one}, {2, "en", P::many},   {21, "de", P::many},
      {0, "fr", P::many},
  };
  for (const auto& c : cases) EXPECT_EQ(mvPluralFormFor(c.n, c.locale), c.form) << c.n << c.locale;
  EXPECT_EQ(mvPluralFormFor(22), P::few);  // the interface language is "ru"
}

TEST(RegionBadge, KnownRelaysGetTheirRegion) {
  const struct {
    const char* address;
    const char* label;
  } cases[] = {
      {"relay-eu1.zolta.example:21117", "EU · Frankfurt"},
      {"  RELAY-EU2.zolta.example ", "EU · Frankfurt"},
      {"relay.mirvan.example:21117", "RU · Moscow"},
      {"my.relay.lan:21117", "my.relay.lan"},
      {" :21117", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mvRegionBadgeLabel(c.address), QString::fromUtf8(c.label)) << c.address;
  }
}

TEST(HttpHeaders, NoTokenMeansNoAuthorization) {
  EXPECT_TRUE(httpHeadersForToken("").isEmpty());
  const auto headers = httpHeadersForToken("abc");
  EXPECT_EQ(headers.size(), 1);
  EXPECT_EQ(headers.value("Authorization"), QStringLiteral("Token abc"));
}

TEST(LogFiles, RefuseSymlinksAndUsePrivateFolderInSharedTemp) {
  QTemporaryDir shared;
  ASSERT_TRUE(shared.isValid());
  // A folder anyone may write to, like /tmp.
  chmod(shared.path().toLocal8Bit().constData(), 01777);
  const QString dir = mvPrivateLogDir(shared.path());
  ASSERT_FALSE(dir.isEmpty());
  EXPECT_NE(dir, shared.path());
  EXPECT_TRUE(dir.startsWith(shared.path() + "/mirvan-"));

  QTemporaryDir mine;
  chmod(mine.path().toLocal8Bit().constData(), 0700);
  EXPECT_EQ(mvPrivateLogDir(mine.path()), mine.path());
  EXPECT_TRUE(mvPrivateLogDir(mine.path() + "/missing").isEmpty());

  const QString target = mine.path() + "/target";
  const QString link = mine.path() + "/log";
  ASSERT_TRUE(QFile::link(target, link));
  EXPECT_FALSE(mvWriteLogFile(link, "x", true));
  EXPECT_FALSE(QFile::exists(target));

  const QString plain = mine.path() + "/plain.log";
  EXPECT_TRUE(mvWriteLogFile(plain, "one\n", true));
  EXPECT_TRUE(mvWriteLogFile(plain, "two\n", false));
  QFile f(plain);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("one\ntwo\n"));
  EXPECT_TRUE(mvWriteLogFile(plain, "three\n", true));
  f.close();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("three\n"));
  EXPECT_EQ(f.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

}  // namespace
}  // namespace mirvan
