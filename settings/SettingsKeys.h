// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The settings file and its keys. The Options window's keys live in kSection; the mail server's in kMailSection.
namespace SettingsKeys {

inline const QString kFileName = QStringLiteral("settings.ini");
inline const QString kSection = QStringLiteral("Settings");

inline const QString kMins = QStringLiteral("mins");
inline const QString kShowBalloon = QStringLiteral("Show Balloon");
inline const QString kOpenMain = QStringLiteral("Open Main");
inline const QString kSendEmail = QStringLiteral("Send Email");
inline const QString kLoadOnStart = QStringLiteral("Load on start");
inline const QString kEmail = QStringLiteral("email");
inline const QString kSmtp = QStringLiteral("smtp");

/// The mail server beyond its host: port, security, login name, sender and CA file. The password is never here; it
/// lives in the desktop's keyring. A file without this section is the plain session on port 25 without a login.
inline const QString kMailSection = QStringLiteral("Mail");
inline const QString kMailPort = QStringLiteral("Port");
inline const QString kMailSecurity = QStringLiteral("Security");
inline const QString kMailUser = QStringLiteral("User");
inline const QString kMailSender = QStringLiteral("Sender");
inline const QString kMailCaFile = QStringLiteral("CA file");

/// The check interval before any is restored, in milliseconds.
constexpr int kDefaultIntervalMs = 60000;

/// The texts of the Options window's address and host fields when it is made, also the defaults of kEmail and
/// kSmtp. Both lie in a domain reserved for examples, so no alarm can reach a real party by accident.
inline const QString kPlaceholderEmail = QStringLiteral("alarm@example.com");
inline const QString kPlaceholderSmtp = QStringLiteral("smtp.example.com");

/// The full path of the settings file in the data folder.
QString filePath();

} // namespace SettingsKeys
