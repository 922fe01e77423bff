// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "historyview/SiteHistoryView.h"

#include <QWidget>

#include <functional>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

/// The "Site History" window: one site's round-trip times with its failures marked, over the last 24 hours, 7 days
/// or 30 days; the uptime of each of those spans; the outages of the shown span; and "Export CSV…" of its checks.
///
/// | field               | caption / role                                      |
/// |---------------------|-----------------------------------------------------|
/// | siteFilterEdit      | filters the picker by name and address as you type  |
/// | siteComboBox        | the site shown; picking another shows that one      |
/// | siteLabel           | the site's name and address                         |
/// | spanComboBox        | "Last 24 hours", "Last 7 days", "Last 30 days"      |
/// | uptimeDayLabel etc. | "24 h: 99.95 %" and so on, one per span             |
/// | maintenanceLabel    | "Uptime leaves out 2 h 0 min of maintenance in the  |
/// |                     | last 24 hours" (the shown span); hidden without any |
/// | chartView           | round trip in ms over time; failures as red marks;  |
/// |                     | maintenance periods shaded                          |
/// | outagesTreeWidget   | "Start", "End", "Length", "Reason"                  |
/// | exportCsvButton     | "Export CSV…"                                       |
///
/// Checks made during maintenance are left out of the uptimes. The chart takes its colours from the window's palette
/// (dark under a dark style). A check of the shown site that
/// finishes while the window is open is added at once. Escape and Ctrl+W close the window.
class SiteHistoryWindow : public QWidget, public SiteHistoryView
{
    Q_OBJECT
public:
    enum class Span { Day = 0, Week = 1, Month = 2 };
    using Source = SiteHistoryView::Source;

    static qint64 spanLength(Span span);

    explicit SiteHistoryWindow(QWidget *parent = nullptr);
    ~SiteHistoryWindow() override;

    // SiteHistoryView
    QWidget *widget() override { return this; }
    void showSite(const QString &name, const QString &address, const Source &source, qint64 now,
        const QString &note = QString()) override;
    void setSites(const std::vector<SiteChoice> &sites, SiteListModel::RowId shown) override;
    void setSiteChooser(std::function<void(SiteListModel::RowId)> choose) override { m_choose = std::move(choose); }
    void addCheck(const HistoryCheck &check) override;

    void setSpan(Span span);
    Span span() const { return m_span; }

    /// The checks of the shown span as CSV into \a path. Throws AppError when the file cannot be written.
    void exportCsv(const QString &path) const;
    /// What the shown span holds.
    SiteHistory shownHistory() const;

    /// The label format of the round-trip axis whose top is \a top milliseconds: whole numbers from 10 ms up,
    /// decimals below (two below 1 ms), so that no two labels of a small range read alike.
    static QString roundTripLabelFormat(double top);
    /// Whether a site whose checks came at \a checks (oldest first) has not been checked for a while at \a now: for
    /// more than twice the usual time between its latest checks, and for 5 minutes at least. An outage of such a site
    /// stops growing: its length ends at its last check.
    static bool checksStopped(const std::vector<qint64> &checks, qint64 now);

    QLineEdit *siteFilterEdit;
    QComboBox *siteComboBox;
    QLabel *siteLabel;
    QComboBox *spanComboBox;
    QLabel *uptimeDayLabel;
    QLabel *uptimeWeekLabel;
    QLabel *uptimeMonthLabel;
    QLabel *maintenanceLabel;
    QChartView *chartView;
    QTreeWidget *outagesTreeWidget;
    QPushButton *exportCsvButton;

protected:
    void changeEvent(QEvent *event) override;

private:
    void createControls();
    void createPicker(QVBoxLayout *layout);
    void fillPicker();
    void pickSite(int index);
    void showFigures();
    void applyPalette();
    void showSpan();
    void fillChart(const SiteHistory &shown);
    void showMaintenance(const SiteHistory &shown);
    void fillOutages(const SiteHistory &shown);
    void exportCsvClicked();

    SiteHistory m_history;
    qint64 m_now = 0;
    Span m_span = Span::Day;
    QChart *m_chart = nullptr;
    QString m_note;
    std::vector<SiteChoice> m_sites;
    SiteListModel::RowId m_shownSite = SiteListModel::kNoRow;
    std::function<void(SiteListModel::RowId)> m_choose;
    QLabel *m_qualityLabel = nullptr; ///< lost echoes and slow time per span, where there are any
};
