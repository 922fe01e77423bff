// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class TIniFile;

/// The settings that make Velmora run by itself from day to day, each off (0) until the user turns it on.
///
/// | Field | Section | Key | Values | Default |
/// |---|---|---|---|---|
/// | startTimer | [Checks] | "Start timer" | 1: the check timer runs from the start, as after "Start Timer" | 0 |
/// | closeToTray | [View] | "Close to tray" | 1: closing the main window hides it to the tray while one is there | 0 |
struct EverydaySettings
{
    static const QString kChecksSection;
    static const QString kStartTimer;
    static const QString kViewSection;
    static const QString kCloseToTray;

    bool startTimer = false;
    bool closeToTray = false;

    /// The values stored in \a ini; a missing key is the default.
    static EverydaySettings read(const TIniFile &ini);
    /// The values stored in the settings file at \a path; a file that is missing or unreadable gives the defaults.
    static EverydaySettings readFile(const QString &path);
    /// Writes the keys whose values differ from what \a ini holds, so that a file where nothing was turned on keeps
    /// its keys as they were. Throws AppError when the file cannot be written.
    void write(TIniFile &ini) const;

    bool operator==(const EverydaySettings &other) const = default;
};
