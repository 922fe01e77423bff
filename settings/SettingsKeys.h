// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/SettingsTable.h"

#include <QString>

/// The settings file and its keys. The Options window's keys live in kSection; the mail server's in kMailSection.
namespace SettingsKeys {

inline const QString kFileName = QStringLiteral("settings.ini");
inline const QString kSection = SettingsTable::kMins.sectionName();

inline const QString kMins = SettingsTable::kMins.keyName();
inline const QString kShowBalloon = SettingsTable::kShowBalloon.keyName();
inline const QString kOpenMain = SettingsTable::kOpenMain.keyName();
inline const QString kSendEmail = SettingsTable::kSendEmail.keyName();
inline const QString kLoadOnStart = SettingsTable::kLoadOnStart.keyName();
inline const QString kEmail = SettingsTable::kEmail.keyName();
inline const QString kSmtp = SettingsTable::kSmtp.keyName();

/// The mail server beyond its host: port, security, login name, sender and CA file. The password is never here; it
/// lives in the desktop's keyring. A file without this section is the plain session on port 25 without a login.
inline const QString kMailSection = SettingsTable::kMailPort.sectionName();
inline const QString kMailPort = SettingsTable::kMailPort.keyName();
inline const QString kMailSecurity = SettingsTable::kMailSecurity.keyName();
inline const QString kMailUser = SettingsTable::kMailUser.keyName();
inline const QString kMailSender = SettingsTable::kMailSender.keyName();
inline const QString kMailCaFile = SettingsTable::kMailCaFile.keyName();

/// The check interval before any is restored, in milliseconds.
constexpr int kDefaultIntervalMs = SettingsTable::kMins.defaultNumber;

/// The texts of the Options window's address and host fields when it is made, also the defaults of kEmail and
/// kSmtp. Both lie in a domain reserved for examples, so no alarm can reach a real party by accident.
inline const QString kPlaceholderEmail = SettingsTable::kEmail.defaultValue();
inline const QString kPlaceholderSmtp = SettingsTable::kSmtp.defaultValue();

/// The full path of the settings file in the data folder.
QString filePath();

} // namespace SettingsKeys
