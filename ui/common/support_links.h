#pragma once
// The product's share and support links. Product links to a peer are parsed
// by uniLinkPeer (common.h).

#include <QList>
#include <QString>

namespace mirvan {

namespace build_settings {
// Host and path of the public source-code repository page, without scheme.
inline constexpr const char* kSourceRepoPage = "git.mirvan.example/mirvan/app";
}  // namespace build_settings

struct MvAboutLink {
  QString shown;
  QString address;
  QString label;  // translated
};

QString mvGuestLink(const QString& id);
QString mvHelperLink(const QString& id);
QString mvGuestInviteText(const QString& link, const QString& id);
QString mvLinkLabel(const QString& address);
QList<MvAboutLink> mvAboutProjectLinks();

}  // namespace mirvan
