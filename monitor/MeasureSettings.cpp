// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MeasureSettings.h"

#include "core/SiteSettings.h"
#include "core/TIniFile.h"

#include <algorithm>

const QString MeasureSettings::kQualitySection = QStringLiteral("Quality");
const QString MeasureSettings::kSamplesPerCheck = QStringLiteral("Samples per check");
const QString MeasureSettings::kSampleSpacingMs = QStringLiteral("Sample spacing ms");
const QString MeasureSettings::kChecksSection = QStringLiteral("Checks");
const QString MeasureSettings::kSendsPerSecond = QStringLiteral("Sends per second");
const QString MeasureSettings::kWebChecksAtOnce = QStringLiteral("Web checks at once");

MeasureSettings MeasureSettings::read(const TIniFile &ini)
{
    MeasureSettings s;
    s.samplesPerCheck
        = std::clamp(ini.readInteger(kQualitySection, kSamplesPerCheck, s.samplesPerCheck), 1, kMaxSamples);
    s.sampleSpacingMs = std::clamp(
        ini.readInteger(kQualitySection, kSampleSpacingMs, s.sampleSpacingMs), kMinSpacingMs, kMaxSpacingMs);
    s.sendsPerSecond
        = std::clamp(ini.readInteger(kChecksSection, kSendsPerSecond, s.sendsPerSecond), 1, kMaxSendsPerSecond);
    s.webChecksAtOnce
        = std::clamp(ini.readInteger(kChecksSection, kWebChecksAtOnce, s.webChecksAtOnce), 1, kMaxWebChecksAtOnce);
    return s;
}

void MeasureSettings::writeQuality(TIniFile &ini) const
{
    ini.writeStrings(kQualitySection,
        {
            { kSamplesPerCheck, QString::number(std::clamp(samplesPerCheck, 1, kMaxSamples)) },
            { kSampleSpacingMs, QString::number(std::clamp(sampleSpacingMs, kMinSpacingMs, kMaxSpacingMs)) },
        });
}

MeasureSettings MeasureSettings::readFile(const QString &path)
{
    try {
        if (!TIniFile::exists(path))
            return MeasureSettings();
        return read(TIniFile(path));
    } catch (...) {
        // The settings file's own errors are reported where it is loaded; here the defaults stand.
        return MeasureSettings();
    }
}

int MeasureSettings::samplesFor(const SiteSettings &site) const
{
    if (runSamples > 0)
        return runSamples;
    return site.integer(SiteSettings::kSamplesPerCheck).value_or(samplesPerCheck);
}

int MeasureSettings::spacingFor(const SiteSettings &site) const
{
    return site.integer(SiteSettings::kSampleSpacingMs).value_or(sampleSpacingMs);
}
