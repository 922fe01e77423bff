// SPDX-License-Identifier: GPL-3.0-or-later
// The channels a site file carries, with their secrets in a real keyring: an export never holds them, and an import
// on the same machine finds them again under the channel's name.
#include "app/CarriedSetup.h"
#include "channels/Channel.h"
#include "channels/ChannelSecrets.h"
#include "core/CompactRows.h"
#include "core/SiteFile.h"
#include "core/TIniFile.h"
#include "monitor/Maintenance.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

class TestChannelsCarried : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exportLeavesTheKeyringsSecretsOut();
};

void TestChannelsCarried::exportLeavesTheKeyringsSecretsOut()
{
    QTemporaryDir from, to;
    const QString settings = from.filePath(QStringLiteral("settings.ini"));
    Channel hook;
    hook.name = QStringLiteral("carried chat");
    hook.url = QStringLiteral("https://hooks.example.net/T0/B0/url-secret-5811");
    hook.headers = { { QStringLiteral("X-Key"), QStringLiteral("header-secret-5812"), true } };
    Channel push;
    push.name = QStringLiteral("carried phone");
    push.kind = Channel::Kind::Ntfy;
    push.server = QStringLiteral("https://ntfy.example.net");
    push.topic = QStringLiteral("alarms");
    push.token = QStringLiteral("tk_token-secret-5813");
    QCOMPARE(ChannelSecrets::store(hook), QString());
    QCOMPARE(ChannelSecrets::store(push), QString());
    ChannelSettings::write(settings, { hook, push });

    // The channels as the running program holds them, secrets read from the keyring.
    QList<Channel> filled = ChannelSettings::read(settings);
    for (Channel &c : filled)
        QCOMPARE(ChannelSecrets::fill(c), QString());
    QCOMPARE(filled[0].url, hook.url);
    QCOMPARE(filled[1].token, push.token);

    const QByteArray exported = SiteFile::write(CompactRows(), SiteFile::Format::Json, nullptr,
        CarriedSetup::jsonTail(MaintenanceWindow::readAll(TIniFile(settings)), filled));
    QCOMPARE(
        exported, SiteFile::write(CompactRows(), SiteFile::Format::Json, nullptr, CarriedSetup::jsonTail(settings)));
    QFile file(from.filePath(QStringLiteral("export.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(exported), exported.size());
    file.close();

    SiteFile::Contents contents = SiteFile::read(exported);
    const CarriedSetup::Setup setup = CarriedSetup::read(contents);
    QVERIFY(contents.ok());
    QCOMPARE(setup.channels.size(), 2);
    QCOMPARE(setup.channels[0].secrets, QStringList({ QStringLiteral("URL"), QStringLiteral("Header 1") }));
    const QString imported = to.filePath(QStringLiteral("settings.ini"));
    CarriedSetup::apply(setup, imported);

    // On this machine the keyring still holds them under the same names: the imported channels find them.
    QList<Channel> again = ChannelSettings::read(imported);
    QCOMPARE(again.size(), 2);
    for (Channel &c : again)
        QCOMPARE(ChannelSecrets::fill(c), QString());
    QCOMPARE(again[0].headers.value(0).value, QStringLiteral("header-secret-5812"));
    QCOMPARE(again[1].token, push.token);

    for (const QString &folder : { from.path(), to.path() }) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            for (const char *secret : { "url-secret-5811", "header-secret-5812", "token-secret-5813" })
                QVERIFY2(!bytes.contains(secret), qPrintable(f.fileName() + ": " + secret));
        }
    }
}

QTEST_GUILESS_MAIN(TestChannelsCarried)
#include "TestChannelsCarried.moc"
