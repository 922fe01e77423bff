// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MetricsService.h"

#include "app/ChannelsController.h"
#include "app/MainWindowParts.h"
#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "metrics/ListenAddress.h"
#include "metrics/MetricsRegistry.h"
#include "metrics/MetricsServer.h"
#include "metrics/WebConfig.h"
#include "monitor/AlarmRules.h"
#include "monitor/CheckOutcome.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// Decides whether and where metrics are served, then builds the service that does it. A command
// line value wins over the settings file, and an empty listen text means off. start() checks the
// address and the web configuration before it makes anything, then ties a registry, fed by the
// site list and the finished checks, to a server that reads it. A failed step returns null with
// the error text set, and a half-built service goes with its unique_ptr.
MetricsService::~MetricsService()
{
    // The server's thread reads the registry: it stops first.
    m_server.reset();
    m_registry.reset();
}

QString MetricsService::listenText(const QString &commandLine)
{
    if (!commandLine.isEmpty())
        return commandLine;
    const QString path = SettingsKeys::filePath();
    if (!TIniFile::exists(path))
        return {};
    const TIniFile ini(path);
    if (!SettingsTable::readBool(ini, SettingsTable::kMetricsEnabled))
        return {};
    const QString listen = SettingsTable::readText(ini, SettingsTable::kMetricsListen).trimmed();
    // Switched on without an address, or with one of spaces alone, metrics go to the default
    // address.
    return listen.isEmpty() ? ListenAddress::kDefault : listen;
}

QString MetricsService::webConfigPath(const QString &commandLine)
{
    if (!commandLine.isEmpty())
        return commandLine;
    const QString path = SettingsKeys::filePath();
    if (!TIniFile::exists(path))
        return {};
    const QString file = SettingsTable::readText(TIniFile(path), SettingsTable::kMetricsWebConfig).trimmed();
    // A relative name is taken from the settings file's folder, not the working directory; an
    // absolute one stays as it is.
    return file.isEmpty() ? file : QFileInfo(path).dir().absoluteFilePath(file);
}

std::unique_ptr<MetricsService> MetricsService::start(
    MainWindowParts *window, const QString &listen, const QString &webConfig, QString *error)
{
    ListenAddress address;
    QString why;
    if (!ListenAddress::parse(listen, &address, &why)) {
        *error = QStringLiteral("Metrics are not served: %1").arg(why);
        return nullptr;
    }
    WebConfig web;
    if (!webConfig.isEmpty() && !WebConfig::load(webConfig, &web, &why)) {
        *error = QStringLiteral("Metrics are not served on %1.\n%2").arg(listen, why);
        return nullptr;
    }
    std::unique_ptr<MetricsService> service(new MetricsService);
    service->m_registry = std::make_unique<MetricsRegistry>(window->sites(), window->outcomeFeed());
    // The alarm rules hear of each outcome before the registry does (they listen from the window's making on).
    const QualityRules *quality = &window->alarmRules().quality();
    service->m_registry->setStateJudge([quality](const CheckOutcome &outcome) {
        return QualityStates::of(outcome, quality->isSlow(outcome.site), quality->isUnstable(outcome.site));
    });
    service->m_server = std::make_unique<MetricsServer>(service->m_registry.get());
    ChannelsController *channels = window->channels();
    MetricsRegistry *registry = service->m_registry.get();
    auto feed = [channels, registry] {
        const ChannelsController::Status s = channels->status();
        MetricsRegistry::RunStatus run;
        run.checking = s.checking;
        run.lastPassEndMs = s.lastPassEndMs;
        run.channels = s.channels;
        run.noticesPending = s.noticesPending;
        for (auto it = s.noticesFailed.cbegin(); it != s.noticesFailed.cend(); ++it)
            run.noticesFailed.emplace_back(it.key(), it.value());
        // Sorted by key, so the same entries reach the registry in the same order whatever order
        // the container gives.
        std::sort(run.noticesFailed.begin(), run.noticesFailed.end());
        registry->setRunStatus(run);
    };
    // With the registry as context the connection ends when it goes, so the feed's raw pointer to
    // it is not used afterwards.
    QObject::connect(channels, &ChannelsController::statusChanged, registry, feed);
    // The signal tells of changes; this call hands over the present status before the server
    // starts.
    feed();
    if (!service->m_server->start(address, webConfig.isEmpty() ? nullptr : &web, &why)) {
        *error = QStringLiteral("Metrics are not served on %1.\n%2").arg(listen, why);
        return nullptr;
    }
    return service;
}

quint64 MetricsService::renderings() const
{
    return m_registry->renderings();
}
