// SPDX-License-Identifier: GPL-3.0-or-later
// The profile-file reader on arbitrary bytes: it must never crash, and writing back every value it reads (into the
// same file and into a new one) must read back as the same values.
#include "core/TIniFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Entry
{
    QString section;
    QString key;
    QString value;
};

QList<Entry> entries(const TIniFile &ini)
{
    QList<Entry> all;
    for (const QString &section : ini.sectionNames())
        for (const QString &key : ini.keyNames(section))
            all.append({ section, key, ini.readString(section, key, QStringLiteral("\x01missing")) });
    return all;
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_ini: %s\n", what);
        std::abort();
    }
}

void checkSameValues(const QList<Entry> &expected, const TIniFile &ini, const char *what)
{
    for (const Entry &entry : expected) {
        check(ini.readString(entry.section, entry.key, QString()) == entry.value, what);
        check(ini.readInteger(entry.section, entry.key, 12345) == TIniFile::parseInteger(entry.value).value_or(12345),
            what);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    TIniFile ini = TIniFile::fromBytes(bytes);
    const QList<Entry> original = entries(ini);
    for (const Entry &entry : original) {
        check(entry.value.size() <= TIniFile::kMaxValueLength, "value longer than the limit");
        (void)ini.readBool(entry.section, entry.key, true);
    }

    // The file as saved reads back as the same file.
    const QByteArray saved = ini.toBytes();
    check(TIniFile::fromBytes(saved).toBytes() == saved, "saving is not stable");

    // Every value written back over its own line.
    for (const Entry &entry : original)
        ini.writeString(entry.section, entry.key, entry.value);
    const TIniFile rewritten = TIniFile::fromBytes(ini.toBytes());
    checkSameValues(original, rewritten, "rewritten in place reads differently");
    check(rewritten.sectionNames() == TIniFile::fromBytes(bytes).sectionNames(), "sections changed");
    check(rewritten.toBytes().count('\n') == saved.count('\n'), "rewriting added or lost lines");

    // Every value written into a new file.
    TIniFile fresh = TIniFile::fromBytes(QByteArray());
    for (const Entry &entry : original)
        fresh.writeString(entry.section, entry.key, entry.value);
    checkSameValues(original, TIniFile::fromBytes(fresh.toBytes()), "a new file reads differently");
    return 0;
}
