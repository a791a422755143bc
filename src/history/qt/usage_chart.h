// CUsageChart: the bar chart of a month's days in the usage history window:
// each day's download (green) and upload (red) bar on the meter graph's dark
// grid, and, with a plan's limit, the month's running total and the limit as
// lines. A click on a day picks it.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "history/history_batch.h"
#include "history/usage_chart_layout.h"

namespace tv {

class CUsageChart : public QWidget {
    Q_OBJECT

  public:
    explicit CUsageChart(QWidget* parent = nullptr);

    // Takes the place and number of the parent's control placeholderId and
    // deletes the placeholder; false without a parent or placeholder.
    bool CreateFromPlaceholder(int placeholderId, QWidget* parent);

    // Each day's bytes, from the month's first; limit 0 for none, labelled
    // limitText (the localised "Limit").
    void SetDays(std::vector<HistoryBytes> days, std::uint64_t limit,
                 const std::wstring& limitText);
    // The day drawn picked; -1 for none.
    void SetSelectedDay(int day);
    int SelectedDay() const { return m_selected; }
    // Where everything is drawn at the widget's size now.
    UsageChartLayout Layout() const;

  signals:
    // A click in the chart: the day under it, or -1 between or beside them.
    void DayClicked(int day);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    std::vector<HistoryBytes> m_days;
    std::uint64_t m_limit = 0;
    std::wstring m_limitText;
    int m_selected = -1;
};

}  // namespace tv
