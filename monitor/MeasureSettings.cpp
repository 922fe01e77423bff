// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/MeasureSettings.h"

#include "core/SettingsTable.h"
#include "core/SiteSettings.h"
#include "core/TIniFile.h"

// Converts the measuring and sending numbers between the settings file and a plain value object,
// with names and limits taken from SettingsTable. read and readFile fill the fields, writeQuality
// stores the two sampling ones, and samplesFor and spacingFor settle which value counts for a
// site.
const QString MeasureSettings::kQualitySection = SettingsTable::kSamplesPerCheck.sectionName();
const QString MeasureSettings::kSamplesPerCheck = SettingsTable::kSamplesPerCheck.keyName();
const QString MeasureSettings::kSampleSpacingMs = SettingsTable::kSampleSpacingMs.keyName();
const QString MeasureSettings::kChecksSection = SettingsTable::kSendsPerSecond.sectionName();
const QString MeasureSettings::kSendsPerSecond = SettingsTable::kSendsPerSecond.keyName();
const QString MeasureSettings::kWebChecksAtOnce = SettingsTable::kWebChecksAtOnce.keyName();

// The header repeats these limits as constants of its own: if the table's maximum of 20 samples
// became 30, the build would stop here until the header followed.
static_assert(MeasureSettings::kMaxSamples == SettingsTable::kSamplesPerCheck.maximum);
static_assert(MeasureSettings::kMinSpacingMs == SettingsTable::kSampleSpacingMs.minimum);
static_assert(MeasureSettings::kMaxSpacingMs == SettingsTable::kSampleSpacingMs.maximum);
static_assert(MeasureSettings::kMaxSendsPerSecond == SettingsTable::kSendsPerSecond.maximum);
static_assert(MeasureSettings::kMaxWebChecksAtOnce == SettingsTable::kWebChecksAtOnce.maximum);

// runSamples is not read from the file and stays 0 until a caller sets it.
MeasureSettings MeasureSettings::read(const TIniFile &ini)
{
    // Each number out of range is the nearer bound.
    MeasureSettings s;
    s.samplesPerCheck = SettingsTable::readInteger(ini, SettingsTable::kSamplesPerCheck);
    s.sampleSpacingMs = SettingsTable::readInteger(ini, SettingsTable::kSampleSpacingMs);
    s.sendsPerSecond = SettingsTable::readInteger(ini, SettingsTable::kSendsPerSecond);
    s.webChecksAtOnce = SettingsTable::readInteger(ini, SettingsTable::kWebChecksAtOnce);
    return s;
}

// Only the written text is bounded: a spacing of 5 is stored as 10 while the field keeps 5. Both
// lines go under one section name, so both table entries must belong to it.
void MeasureSettings::writeQuality(TIniFile &ini) const
{
    SettingsTable::Lines lines;
    SettingsTable::add(lines, ini, SettingsTable::kSamplesPerCheck,
        SettingsTable::integerText(SettingsTable::kSamplesPerCheck.bounded(samplesPerCheck)));
    SettingsTable::add(lines, ini, SettingsTable::kSampleSpacingMs,
        SettingsTable::integerText(SettingsTable::kSampleSpacingMs.bounded(sampleSpacingMs)));
    ini.writeStrings(kQualitySection, lines);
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

// With runSamples at 0, a site value of 5 gives 5, and a site without one gets samplesPerCheck.
// With runSamples at 3, both give 3.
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
