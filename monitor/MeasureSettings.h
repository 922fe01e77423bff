// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class SiteSettings;
class TIniFile;

/// How much a check measures and how fast echoes and web requests go out: the section [Quality] and two keys of
/// [Checks] in the settings file. Every default is the program's behaviour without them: one echo per check, a send
/// at most every millisecond, 64 web checks at once. Values out of range are taken as the nearest bound. The Signal
/// Quality window writes the two of [Quality]; the two of [Checks] are the user's, in the file.
///
/// | Field | Section | Key | Values | Default |
/// |---|---|---|---|---|
/// | samplesPerCheck | Quality | "Samples per check" | 1-20 | 1 |
/// | sampleSpacingMs | Quality | "Sample spacing ms" | 10-1000 | 100 |
/// | sendsPerSecond | Checks | "Sends per second" | 1-20000 | 1000 |
/// | webChecksAtOnce | Checks | "Web checks at once" | 1-512 | 64 |
///
/// A site's own settings samples_per_check and sample_spacing_ms win over the first two.
struct MeasureSettings
{
    static const QString kQualitySection;
    static const QString kSamplesPerCheck;
    static const QString kSampleSpacingMs;
    static const QString kChecksSection;
    static const QString kSendsPerSecond;
    static const QString kWebChecksAtOnce;

    static constexpr int kMaxSamples = 20;
    static constexpr int kMinSpacingMs = 10;
    static constexpr int kMaxSpacingMs = 1000;
    static constexpr int kMaxSendsPerSecond = 20000;
    static constexpr int kMaxWebChecksAtOnce = 512;

    int samplesPerCheck = 1;
    int sampleSpacingMs = 100;
    int sendsPerSecond = 1000;
    int webChecksAtOnce = 64;
    /// Above 0: the samples of every site for one run (the headless check's --samples), over a site's own.
    int runSamples = 0;

    static MeasureSettings read(const TIniFile &ini);
    /// The values stored in the settings file at \a path; a missing or unreadable file holds the defaults.
    static MeasureSettings readFile(const QString &path);
    /// Writes the keys of [Quality], each within its range. Throws AppError when the file cannot be written.
    void writeQuality(TIniFile &ini) const;

    /// The samples and their spacing for a site with \a site settings.
    int samplesFor(const SiteSettings &site) const;
    int spacingFor(const SiteSettings &site) const;

    bool operator==(const MeasureSettings &other) const = default;
};
