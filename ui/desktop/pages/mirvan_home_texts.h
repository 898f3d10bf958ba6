#pragma once
// The text rules of the main window's home pages: the side bar's account block,
// the greeting, peer rows (names, initials, avatar colours, tags), the address
// book's ID check and the texts the home screen copies for the user. Plain
// functions of their inputs, so the pages and the tests share them.

#include <QColor>
#include <QString>
#include <QTime>
#include <functional>

namespace mirvan {

struct Peer;

// The account block: signed-in user name, stored device name, local host name.
QString mvAccountName(const QString& userName, const QString& deviceName,
                      const QString& hostName, const std::function<QString(QString)>& tr);
// `loginName` from USERNAME, else USER.
QString mvMachineLabel(const QString& userName, const QString& loginName, const QString& hostName,
                       const std::function<QString(QString)>& tr);
QString mvAccountInitials(const QString& accountName);

// "Good morning" etc. by the local hour (untranslated key).
QString mvGreetingKey(int hour);
// A name's first part, capitalised; empty without one.
QString mvAccountFirstName(const QString& name);
// The greeting's name: the first part of the signed-in user's name (before an
// "@"), else of the name the user gave this machine, else of the host name.
QString mvGreetingName(const QString& userName, const QString& deviceName,
                       const QString& hostName);

// The one-time password's note, on the home screen and the settings page alike,
// from the verification method in force: the password stays until the user asks
// for a new one (nothing re-issues it by itself), and is not used while only the
// permanent password is accepted.
QString mvOneTimePasswordNote(bool permanentOnly, const std::function<QString(QString)>& tr);

// A peer's display name: alias, host name, user name, then the ID.
QString mvPeerDisplayName(const Peer& peer);
// The avatar colour of a peer ID (one rule for the home screen and address book).
QColor mvPeerColor(const QString& id);
// 6 to 10 digits, or a Latin letter and 5 to 15 word characters.
bool mvAddressBookIdValid(const QString& id);
// The peer ID in what the user typed or pasted into an ID field: the text without
// its white space when that only separates groups of digits ("184 220 591"), and
// empty when the result cannot be an ID (mvAddressBookIdValid). Words are never
// joined into an ID ("hello world" is not "helloworld").
QString mvPeerIdFromInput(const QString& typed);
// The one ID that a longer text names, such as a pasted invitation ("ID: 731 604
// 225"): empty when the text names none, or more than one.
QString mvPeerIdInText(const QString& text);
// What Connect makes of the typed text: the ID to dial; or, for a pasted text that
// names one ID, that ID to put in the field with a hint; or why nothing is dialled
// (no ID, or `ownId`, this computer's). `note` is translated with `tr`.
struct MvConnectInput {
  QString id;
  QString offered;
  QString note;
  bool isError = false;
};
MvConnectInput mvReadConnectInput(const QString& typed, const QString& ownId,
                                  const std::function<QString(QString)>& tr);
// The label of a tag pill: the four known tags translated, others unchanged.
QString mvTagLabel(const QString& tag, const std::function<QString(QString)>& tr);

// "Copy ID and password" and "Send to helper" of the onboarding card.
QString mvIdPasswordText(const QString& id, const QString& password,
                         const std::function<QString(QString)>& tr);
QString mvHelperInviteText(const QString& id, const std::function<QString(QString)>& tr);
// The home screen's "Invite": four lines; `passwordCounted` tells whether the
// password went in.
QString mvInviteText(const QString& id, const QString& password, const QString& site,
                     const std::function<QString(QString)>& tr, bool* passwordCounted = nullptr);

}  // namespace mirvan
