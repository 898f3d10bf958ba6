#include "common/support_links.h"

#include "common.h"
#include "common/kit_text.h"

namespace mirvan {

using kit::mvKitTr;

namespace {
QString digitsOnly(const QString& id) {
  QString out;
  for (QChar c : id)
    if (c >= '0' && c <= '9') out += c;
  return out;
}
}  // namespace

QString mvGuestLink(const QString& id) {
  return QString(build_settings::kWebSite) + "/web#id=" + digitsOnly(id);
}

QString mvHelperLink(const QString& id) {
  return QString(build_settings::kWebSite) + "/connect#id=" + digitsOnly(id);
}

QString mvGuestInviteText(const QString& link, const QString& id) {
  QString last = mvKitTr("If you have Zolta, connect to ID {}; I will press Accept");
  const auto at = last.indexOf("{}");
  if (at >= 0) last.replace(at, 2, id);
  return QStringList{mvKitTr("Open this link to connect to my computer:"), link, last}.join("\n");
}

QString mvLinkLabel(const QString& address) {
  for (const char* scheme : {"http://", "https://"})
    if (address.startsWith(QLatin1String(scheme))) return address.mid(qstrlen(scheme));
  return address;
}

QList<MvAboutLink> mvAboutProjectLinks() {
  const QString site = build_settings::kWebSite;
  const QString repo = build_settings::kSourceRepoPage;
  return {
      {site, site, mvKitTr("Homepage")},
      {site + "/support", site + "/support", mvKitTr("Support")},
      {repo, "https://" + repo, mvKitTr("Source code")},
  };
}

}  // namespace mirvan
