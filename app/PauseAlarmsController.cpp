// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PauseAlarmsController.h"

#include "core/SettingsTable.h"
#include "core/TIniFile.h"
#include "desktop/ErrorBox.h"
#include "monitor/CheckOutcome.h"
#include "settings/SettingsKeys.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdio>

namespace {
/// The end is looked at again at least this often: the wall clock may be set forward or back meanwhile.
constexpr qint64 kEndCheckMs = 60 * 1000;
} // namespace

PauseAlarmsController::PauseAlarmsController(QMenu *optionsMenu, QMenu *trayMenu, QSystemTrayIcon *tray,
    OutcomeFeed *feed, DownSites downSites, Notify notify, QObject *parent)
    : QObject(parent)
    , m_tray(tray)
    , m_downSites(std::move(downSites))
    , m_notify(std::move(notify))
    , m_end(this)
{
    // The items must exist before restore() below, which reaches changed() and so uses
    // ResumeAlarms1.
    createMenus(optionsMenu, trayMenu);
    connect(&m_end, &ClockTimer::timeout, this, [this] { guarded([this] { endIfRunOut(); }); });
    // The history's tray state writes the tooltip after each check; the pause's line goes back on top after it.
    if (feed)
        connect(feed, &OutcomeFeed::checkFinished, this, &PauseAlarmsController::showToolTip, Qt::QueuedConnection);
    // Last, because restore() ends in changed(): that arms m_end and writes the tooltip, so the
    // timer's slot has to be connected by then.
    restore();
}

void PauseAlarmsController::createMenus(QMenu *optionsMenu, QMenu *trayMenu)
{
    PauseAlarms1 = new QMenu(QStringLiteral("Pause Alarms"), optionsMenu);
    PauseAlarms1->setObjectName(QStringLiteral("PauseAlarms1"));
    PauseAlarms1->menuAction()->setObjectName(QStringLiteral("PauseAlarmsItem1"));
    const std::pair<const char *, AlarmPause::Span> spans[] = {
        { "30 Minutes", AlarmPause::Span::Minutes30 },
        { "1 Hour", AlarmPause::Span::Hour1 },
        { "4 Hours", AlarmPause::Span::Hours4 },
        { "Until Tomorrow Morning", AlarmPause::Span::TomorrowMorning },
        { "Until I Resume", AlarmPause::Span::UntilResumed },
    };
    for (const auto &[caption, span] : spans) {
        QAction *action = PauseAlarms1->addAction(QString::fromLatin1(caption));
        // The copy in the capture is needed: a structured binding cannot be captured by its bare
        // name before C++20, and the slot runs long after the loop's array is gone.
        connect(action, &QAction::triggered, this, [this, span = span] { guarded([&] { pauseFor(span); }); });
    }
    ResumeAlarms1 = new QAction(QStringLiteral("Resume Alarms"), this);
    ResumeAlarms1->setObjectName(QStringLiteral("ResumeAlarms1"));
    ResumeAlarms1->setEnabled(false);
    connect(ResumeAlarms1, &QAction::triggered, this, [this] { guarded([this] { resumeAlarms(); }); });
    if (optionsMenu) {
        optionsMenu->addMenu(PauseAlarms1);
        optionsMenu->addAction(ResumeAlarms1);
    }
    // In the tray menu after its other items, "Quit" among them, set apart from it by a separator.
    if (trayMenu) {
        traySeparator = trayMenu->addSeparator();
        traySeparator->setObjectName(QStringLiteral("PauseSeparator1"));
        trayMenu->addMenu(PauseAlarms1);
        trayMenu->addAction(ResumeAlarms1);
    }
}

void PauseAlarmsController::setWallClock(AlarmPause::Clock clock)
{
    // The new AlarmPause starts without a pause of its own, so the current one is carried over in
    // its stored form. Nothing is written to the settings and no notice is raised.
    const QString stored = m_pause.storedValue();
    m_pause = AlarmPause(std::move(clock));
    m_pause.restore(stored);
    changed();
}

bool PauseAlarmsController::holding()
{
    // Asking here keeps the answer right between two firings of m_end, which may be up to a minute
    // apart.
    endIfRunOut();
    return m_pause.isPaused();
}

void PauseAlarmsController::pauseFor(AlarmPause::Span span)
{
    // The pause takes effect in memory before it is written, so should the write throw, it still
    // holds for this run.
    m_pause.pause(span);
    changed();
    store();
}

void PauseAlarmsController::resumeAlarms()
{
    // With no pause to end there is no second notice and no write.
    if (!m_pause.resume())
        return;
    changed();
    store();
    ended();
}

void PauseAlarmsController::restore()
{
    const QString path = SettingsKeys::filePath();
    QString value;
    if (TIniFile::exists(path))
        value = SettingsTable::readText(TIniFile(path), SettingsTable::kPauseUntil);
    if (!m_pause.restore(value))
        std::fprintf(stderr, "velmora: the stored pause of the alarms \"%s\" is not a time; the alarms are on\n",
            qPrintable(value));
    changed();
}

void PauseAlarmsController::changed()
{
    const bool paused = m_pause.isPaused();
    ResumeAlarms1->setEnabled(paused);
    armEnd();
    // Before the tooltip's line: the tray icon's owner writes the rest of the tooltip anew.
    if (paused != m_shownPaused) {
        // Set before the signal, so that a slot leading back here finds the new state and does not
        // raise it again. Changing a running pause from one span to another raises no signal,
        // though the timer and the tooltip are still brought up to date.
        m_shownPaused = paused;
        Q_EMIT pausedChanged(paused);
    }
    showToolTip();
}

void PauseAlarmsController::store()
{
    TIniFile ini(SettingsKeys::filePath());
    SettingsTable::write(ini, SettingsTable::kPauseUntil, m_pause.storedValue());
}

void PauseAlarmsController::armEnd()
{
    const qint64 left = m_pause.msLeft();
    if (left < 0 || !m_pause.isPaused()) {
        m_end.stop();
        return;
    }
    // With four hours left, min(14400000, 60000) starts the timer for one minute, and
    // endIfRunOut() arms it again from there; with 20 seconds left it starts for 20000 ms. The cap
    // also keeps the value within an int.
    m_end.start(int(std::min(left, kEndCheckMs)));
}

void PauseAlarmsController::endIfRunOut()
{
    if (!m_pause.ranOut()) {
        armEnd();
        return;
    }
    changed();
    store();
    ended();
}

void PauseAlarmsController::ended()
{
    // The down sites are asked for now, so the list shows the state at the end of the pause, not
    // at its start. The title doubles as the e-mail subject.
    if (m_notify)
        m_notify(AlarmPause::kResumedTitle, AlarmPause::resumedText(m_downSites ? m_downSites() : QStringList()),
            AlarmPause::kResumedTitle);
}

void PauseAlarmsController::showToolTip()
{
    if (!m_tray)
        return;
    // Takes off the line put there last time, then puts the current one on top. With "A" shown and
    // a tooltip of "A\nB", the rest is "B"; a new line "C" gives "C\nB", and an empty one gives
    // "B" alone. If another part has meanwhile written "D", nothing is taken off and the result is
    // "C\nD".
    QString rest = m_tray->toolTip();
    if (!m_shownLine.isEmpty() && rest.startsWith(m_shownLine)) {
        rest.remove(0, m_shownLine.size());
        if (rest.startsWith(QLatin1Char('\n')))
            rest.remove(0, 1);
    }
    // Replaced only after the old line has been taken off, since that comparison needs the old
    // text.
    m_shownLine = m_pause.toolTip();
    QString text = m_shownLine;
    if (!text.isEmpty() && !rest.isEmpty())
        text += QLatin1Char('\n');
    text += rest;
    if (text != m_tray->toolTip())
        m_tray->setToolTip(text);
}
