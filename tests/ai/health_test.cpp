// The host health rules at each boundary, the triage prompt byte for byte, and
// the tolerant reading of AI answers: extraction, trailing-comma repair, member
// mapping and the wrongly typed answers that fail outright.
#include <gtest/gtest.h>

#include <QSet>

#include "models/ai/ai_triage.h"
#include "models/ai/health_rules.h"
#include "models/ai/playbook.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace mirvan {

namespace {

// A record that raises nothing: online, reachable gateway, nothing else.
Diagnostics quiet() {
  Diagnostics d;
  d.online = true;
  d.gatewayReachable = true;
  return d;
}

QStringList ids(const QList<Finding>& findings) {
  QStringList out;
  for (const Finding& f : findings) out << f.id;
  return out;
}

QString details(const QList<Finding>& findings) {
  QStringList out;
  for (const Finding& f : findings) out << f.id + u'=' + f.detail;
  return out.join(QStringLiteral(" | "));
}

TEST(HealthRules, EachRuleAtItsBoundary) {
  struct Case {
    const char* name;
    std::function<void(Diagnostics&)> set;
    const char* want;  // "id=detail" joined by " | ", empty for none
  } cases[] = {
      {"nothing", [](Diagnostics&) {}, ""},
      {"disk 97.0 is only low",
       [](Diagnostics& d) {
         d.disks = {{"/", 97.0}};
       },
       "disk_low=/ 97% used"},
      {"disk 97.3 is critical, rounded down",
       [](Diagnostics& d) {
         d.disks = {{"/", 97.3}};
       },
       "disk_critical=/ 97% used"},
      {"the fullest of two disks, halves up",
       [](Diagnostics& d) {
         d.disks = {{"/", 97.0}, {"/Volumes/Data", 98.5}};
       },
       "disk_critical=/Volumes/Data 99% used"},
      {"equal disks keep the first",
       [](Diagnostics& d) {
         d.disks = {{"/a", 95}, {"/b", 95}};
       },
       "disk_low=/a 95% used"},
      {"disk 90.0 is fine",
       [](Diagnostics& d) {
         d.disks = {{"/", 90.0}};
       },
       ""},
      {"a mount holding a placeholder stays as it is",
       [](Diagnostics& d) {
         d.disks = {{"/%1", 92.4}};
       },
       "disk_low=/%1 92% used"},
      {"memory 800 of 8000 is fine",
       [](Diagnostics& d) {
         d.memTotalMb = 8000;
         d.memAvailableMb = 800;
       },
       ""},
      {"memory 799 of 8000",
       [](Diagnostics& d) {
         d.memTotalMb = 8000;
         d.memAvailableMb = 799;
       },
       "mem_pressure=799 MB free of 8000 MB"},
      {"no total never raises memory", [](Diagnostics& d) { d.memAvailableMb = 0; }, ""},
      {"two crashes are fine",
       [](Diagnostics& d) {
         d.recentCrashApps = {"Mail", "Mail"};
       },
       ""},
      {"a tie at three names the first seen",
       [](Diagnostics& d) { d.recentCrashApps = {"A", "B", "B", "A", "A", "B"}; },
       "repeated_crashes=A crashed 3\u00d7"},
      {"later and more frequent wins",
       [](Diagnostics& d) { d.recentCrashApps = {"A", "B", "B", "B", "B", "A"}; },
       "repeated_crashes=B crashed 4\u00d7"},
      {"names count case-sensitively",
       [](Diagnostics& d) {
         d.recentCrashApps = {"mail", "Mail", "MAIL"};
       },
       ""},
      {"9 updates are fine", [](Diagnostics& d) { d.pendingUpdates = 9; }, ""},
      {"10 updates", [](Diagnostics& d) { d.pendingUpdates = 10; },
       "many_updates=10 updates pending"},
      {"gateway unreachable", [](Diagnostics& d) { d.gatewayReachable = false; },
       "offline=Gateway unreachable"},
      {"offline names the first cause",
       [](Diagnostics& d) { d.online = d.gatewayReachable = false; },
       "offline=No active network interface"},
      {"stopped watched services in report order, as reported",
       [](Diagnostics& d) {
         d.services = {{"Docker", "Stopped"},
                       {"cron", "stopped"},
                       {"my-sshd", "stopped"},
                       {"ssh", "running"},
                       {"sshd", "stopped"}};
       },
       "service_down=Docker, sshd"},
      {"exactly 30 days is fine", [](Diagnostics& d) { d.uptimeSeconds = 2592000; }, ""},
      {"30 days and a second", [](Diagnostics& d) { d.uptimeSeconds = 2592001; },
       "high_uptime=Up 30 days"},
      {"eight days are fine", [](Diagnostics& d) { d.uptimeSeconds = 8 * 86400; }, ""},
  };
  for (const Case& c : cases) {
    Diagnostics d = quiet();
    c.set(d);
    EXPECT_EQ(details(evaluateRules(d)), QString::fromUtf8(c.want)) << c.name;
  }
}

TEST(HealthRules, AllDefaultsGiveOnlyTheNetworkFinding) {
  const QList<Finding> f = evaluateRules(Diagnostics::fromJson(MvJson::object()));
  ASSERT_EQ(f.size(), 1);
  EXPECT_EQ(f[0], (Finding{"offline", Severity::high, "Network problem",
                           "The host appears offline or cannot reach its gateway.",
                           "No active network interface"}));
}

TEST(HealthRules, EveryRuleAtOnceInRuleOrderWithUniqueIds) {
  Diagnostics d;
  d.disks = {{"/", 99}};
  d.memTotalMb = 1000;
  d.memAvailableMb = 1;
  d.recentCrashApps = {"X", "X", "X"};
  d.pendingUpdates = 40;
  d.services = {{"spooler", "stopped"}};
  d.uptimeSeconds = 90 * 86400;
  const QList<Finding> f = evaluateRules(d);
  EXPECT_EQ(ids(f), QStringList({"disk_critical", "mem_pressure", "repeated_crashes",
                                 "many_updates", "offline", "service_down", "high_uptime"}));
  const QList<Severity> severities{Severity::high, Severity::medium, Severity::high, Severity::low,
                                   Severity::high, Severity::medium, Severity::low};
  for (int i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].severity, severities[i]) << i;
  EXPECT_EQ(evaluateRules(d), f);  // pure
}

TEST(HealthRules, EligibleForAiOnlyWithHighOrMedium) {
  const Finding low{"many_updates", Severity::low, {}, {}, {}};
  const Finding medium{"disk_low", Severity::medium, {}, {}, {}};
  EXPECT_FALSE(aiTriageEligible({}));
  EXPECT_FALSE(aiTriageEligible({low, low}));
  EXPECT_TRUE(aiTriageEligible({low, medium}));
}

// ---------------------------------------------------------------- prompt

TEST(TriagePrompt, UserTextByteForByte) {
  Diagnostics d;
  d.platform = "macos";
  d.uptimeSeconds = 3600;
  d.memTotalMb = 16384;
  d.memAvailableMb = 9000;
  d.memPercentUsed = 45.25;
  d.disks = {{"/", 97.5}, {"/Volumes/Data", 12.4}};
  d.recentCrashApps = {"Mail", "Mail"};
  d.pendingUpdates = 3;
  d.online = true;
  d.gatewayReachable = false;
  d.services = {{"cron", "Stopped"}, {"ssh", "running"}, {"sshd", "stopped"}};
  const QString want = QString::fromUtf8(
      "HOST DIAGNOSTICS:\n"
      "platform: macos\n"
      "uptime_seconds: 3600\n"
      "memory: 9000MB free of 16384MB (45.25% used)\n"
      "disks: / 98%, /Volumes/Data 12%\n"
      "recent_crash_apps: Mail, Mail\n"
      "pending_updates: 3\n"
      "network_online: true, gateway_reachable: false\n"
      "stopped_services: cron, sshd\n"
      "\n"
      "RULE FINDINGS:\n"
      "- [high] disk_critical: Disk almost full \u2014 The drive is critically low on free "
      "space. (/ 98% used)\n"
      "- [high] offline: Network problem \u2014 The host appears offline or cannot reach its "
      "gateway. (Gateway unreachable)\n"
      "- [medium] service_down: Service stopped \u2014 A monitored system service is not "
      "running. (sshd)\n"
      "\n"
      "Produce the JSON now.\n");
  const QString got = buildAiTriagePrompt(d, evaluateRules(d));
  EXPECT_EQ(got, want);
  EXPECT_TRUE(aiTriageRetryPrompt(got).startsWith(got + "\n\nYour previous answer could not be "
                                                        "parsed. Reply with ONLY"));
  EXPECT_TRUE(aiTriageRetryPrompt(got).contains("Produce the JSON now.\n\n\nYour previous"));
  EXPECT_TRUE(aiTriageRetryPrompt(got).endsWith("appears inside a string value."));
}

TEST(TriagePrompt, EmptyListsAndNoFindingsKeepTheirLabels) {
  const QString got = buildAiTriagePrompt(Diagnostics{}, {});
  EXPECT_EQ(got,
            "HOST DIAGNOSTICS:\nplatform: \nuptime_seconds: 0\nmemory: 0MB free of 0MB (0.0% "
            "used)\ndisks: \nrecent_crash_apps: \npending_updates: 0\nnetwork_online: false, "
            "gateway_reachable: false\nstopped_services: \n\nRULE FINDINGS:\n\nProduce the JSON "
            "now.\n");
}

TEST(TriagePrompt, PercentagesInTheirShortestFormWithAFraction) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{50.0, "50.0"}, {45.25, "45.25"},
               {0.1, "0.1"},   {99.99999999999999, "99.99999999999999"},
               {100, "100.0"}, {1.0 / 3, "0.3333333333333333"}};
  for (const Case& c : cases) EXPECT_EQ(mvShortestDouble(c.value), c.text) << c.text;
}

TEST(TriagePrompt, SystemTextNamesTheProductAndTheShape) {
  const QStringList lines = aiTriageSystemPrompt().split(u'\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("You are a senior IT-support diagnostician for Mirvan, a "));
  EXPECT_FALSE(aiTriageSystemPrompt().contains("Zolta"));
  EXPECT_EQ(
      lines[1],
      R"({"summary": string (<=3 sentences), "issues": [{"title": string, "why": string, "fix_steps": [string], "severity": "high"|"medium"|"low", "confidence": number 0..1}], "notes": string})");
  EXPECT_TRUE(lines[2].endsWith("Do not invent problems not supported by the data."));
}

// ---------------------------------------------------------------- answers

TEST(TriageAnswer, ExtractionFindsTheFirstBalancedObject) {
  struct Case {
    const char* text;
    const char* object;  // nullptr: none
  } cases[] = {
      {"Sure!\n```json\n{\"a\": {\"b\": 1}}\n```\nHope it helps {x}", "{\"a\": {\"b\": 1}}"},
      {"{\"s\": \"a } and { inside\"}", "{\"s\": \"a } and { inside\"}"},
      {R"({"s": "quote \" and brace }"} tail)", R"({"s": "quote \" and brace }"})"},
      {R"({"s": "backslash \\"} tail)", R"({"s": "backslash \\"})"},
      {"no object", nullptr},
      {"{\"open\": 1", nullptr},
      {"the {word} first {\"summary\": \"x\"}", "{word}"},
  };
  for (const Case& c : cases) {
    const auto got = mvExtractJsonObject(QString::fromUtf8(c.text));
    if (!c.object) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      EXPECT_EQ(got.value_or("<none>"), QString::fromUtf8(c.object)) << c.text;
    }
  }
}

TEST(TriageAnswer, RepairDropsOnlyTrailingCommasOutsideStrings) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"[1, 2,]", "[1, 2]"},
      {"{\"a\": 1 ,\n\t }", "{\"a\": 1 \n\t }"},
      {"{\"a\": \",}\",}", "{\"a\": \",}\"}"},
      {"{\"a\": \"\\\",]\"}", "{\"a\": \"\\\",]\"}"},
      {"[1, 2]", "[1, 2]"},
      {"[1,   ", "[1,   "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mvDropTrailingCommas(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TriageAnswer, MapsMembersTolerantly) {
  const auto r = parseAiTriage(QString::fromUtf8(R"(Here you go:
```json
{
  "summary": "  Disk nearly full.  ",
  "issues": [
    {"title": " Free space ", "why": "97% used", "fix_steps": [" Empty trash ", "", null, "Clear caches",],
     "severity": "MEDIUM", "confidence": 1.7},
    {"title": "   ", "why": "dropped", "severity": "high"},
    {"title": "Second", "severity": "High ", "confidence": -0.2},
    {"title": "Third", "severity": 2},
    "not an object",
    {"title": "Fourth", "severity": "high", "confidence": 0.875},
  ],
  "notes": " check backups ",
}
```)"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->summary, "Disk nearly full.");
  EXPECT_EQ(r->notes, "check backups");
  ASSERT_EQ(r->issues.size(), 4);
  EXPECT_EQ(
      r->issues[0],
      (AiIssue{"Free space", "97% used", {"Empty trash", "Clear caches"}, Severity::medium, 1.0}));
  EXPECT_EQ(r->issues[1], (AiIssue{"Second", "", {}, Severity::low, 0.0}));
  EXPECT_EQ(r->issues[2].severity, Severity::low);
  EXPECT_EQ(r->issues[2].confidence, 0.0);
  EXPECT_EQ(r->issues[3], (AiIssue{"Fourth", "", {}, Severity::high, 0.875}));
}

TEST(TriageAnswer, NoResultWhenThereIsNothingToShow) {
  for (const char* text : {
           "",
           "I cannot help with that.",
           "{\"summary\": \"\", \"issues\": []}",
           "{}",
           "{\"summary\": \"x\" \"broken\": 1}",
           "see {word} then {\"summary\": \"late\"}",
           // Wrong types count only in an answer with something to show, or that reads.
           "{\"summary\": \"\", \"issues\": [], \"notes\": 5}",
           "{\"summary\": 5, \"issues\": [1 2]}",
       })
    EXPECT_FALSE(parseAiTriage(QString::fromUtf8(text)).has_value()) << text;
  const auto onlySummary = parseAiTriage("{\"summary\": \"All fine.\"}");
  ASSERT_TRUE(onlySummary.has_value());
  EXPECT_TRUE(onlySummary->issues.isEmpty());
}

TEST(TriageAnswer, WronglyTypedMembersFailOutright) {
  for (const char* text : {
           R"({"summary": 5})",
           R"({"summary": "x", "notes": []})",
           R"({"summary": "x", "issues": {}})",
           R"({"issues": [{"title": 1}]})",
           R"({"issues": [{"title": "t", "why": false}]})",
           R"({"issues": [{"title": "t", "fix_steps": "reboot"}]})",
           R"({"issues": [{"title": "t", "fix_steps": [3]}]})",
           R"({"issues": [{"title": "t", "confidence": "high"}]})",
           R"({"issues": [{"title": "t", "fix_steps": [["nested"]]}]})",
           R"({"summary": "x", "summary": {"a": 1}})",
           R"({"issues": [{"title": "t"}], "issues": "none"})",
       })
    EXPECT_THROW(parseAiTriage(QString::fromUtf8(text)), MvBadTriageAnswer) << text;
}

TEST(TriageAnswer, RepeatedMembersCountWithTheirLastValueAndOthersArePassedOver) {
  const auto r = parseAiTriage(QString::fromUtf8(R"({
    "summary": 5, "summary": "Last",
    "issues": {"title": "object"},
    "issues": [[{"title": "in a list"}], 7,
               {"title": "First", "title": "One", "extra": {"title": 5, "why": [true]},
                "fix_steps": "x", "fix_steps": ["a", "b"], "fix_steps": ["c"]},
               {"title": "Two", "severity": {"high": 1}, "confidence": null}],
    "meta": {"issues": 3, "list": [{"summary": 1}]}
  })"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->summary, "Last");
  ASSERT_EQ(r->issues.size(), 2);
  EXPECT_EQ(r->issues[0], (AiIssue{"One", "", {"c"}, Severity::low, 0.0}));
  EXPECT_EQ(r->issues[1], (AiIssue{"Two", "", {}, Severity::low, 0.0}));
}

// ---------------------------------------------------------------- playbook

TEST(CuratedPlaybook, OnlyTheFirstCuratedServiceOfAServiceFinding) {
  struct Case {
    const char* id;
    const char* detail;
    const char* service;  // nullptr: no playbook
  } cases[] = {
      {"service_down", "spooler, docker", nullptr},
      {"service_down", "  Dnscache  , Dhcp", "Dnscache"},
      {"service_down", "sshd,,Audiosrv", "Audiosrv"},
      {"service_down", "dhcp", nullptr},
      {"disk_low", "Dhcp", nullptr},
  };
  for (const Case& c : cases) {
    const auto p = curatedPlaybookFor({c.id, Severity::medium, {}, {}, c.detail});
    if (!c.service) {
      EXPECT_FALSE(p.has_value()) << c.detail;
      continue;
    }
    const QString s = QString::fromLatin1(c.service);
    ASSERT_TRUE(p.has_value()) << c.detail;
    EXPECT_EQ(*p, (Playbook{"Restart the " + s + " service",
                            {{"service_down_start_" + s, "Start the " + s + " service",
                              "net start " + s, "net stop " + s, PlaybookStepStatus::pending}}}));
    EXPECT_TRUE(p->steps[0].isReversible());
  }
  PlaybookStep step{"x", "t", "net start X", "   ", PlaybookStepStatus::pending};
  EXPECT_FALSE(step.isReversible());
  EXPECT_EQ(step.copyWith(PlaybookStepStatus::done).status, PlaybookStepStatus::done);
  EXPECT_EQ(step.copyWith(PlaybookStepStatus::done).command, "net start X");
}

}  // namespace
}  // namespace mirvan
