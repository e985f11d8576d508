import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { DailyCount } from "./statistics";
import { HEAT_LEVELS, heatLevel, heatScaleMax, monthTitle, monthWeeks, nextMonth, previousMonth } from "./heatmapModel";
import type { MonthRef } from "./heatmapModel";

const WEEKDAY_KEYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"];

export interface ActivityHeatmapProps {
  data: DailyCount[];
}

/** A month calendar of daily dictation counts, coloured against the busiest day. */
export default function ActivityHeatmap({ data }: ActivityHeatmapProps) {
  const { t, i18n } = useTranslation();
  const [today] = useState(() => new Date());
  const current: MonthRef = { year: today.getFullYear(), month: today.getMonth() };
  const [shown, setShown] = useState<MonthRef>(current);
  const max = heatScaleMax(data);
  const weeks = useMemo(() => monthWeeks(shown.year, shown.month, data), [shown.year, shown.month, data]);
  const atCurrentMonth = shown.year === current.year && shown.month === current.month;

  return (
    <div className="activity-heatmap">
      <div className="heatmap-nav">
        <button type="button" className="heatmap-nav-btn" aria-label="Previous month" onClick={() => setShown(previousMonth(shown))}>
          ‹
        </button>
        <span className="heatmap-month-title">{monthTitle(shown, i18n.language ?? "en")}</span>
        <button
          type="button"
          className={`heatmap-nav-btn${atCurrentMonth ? " disabled" : ""}`}
          aria-label="Next month"
          disabled={atCurrentMonth}
          onClick={() => setShown(nextMonth(shown))}
        >
          ›
        </button>
      </div>
      <div className="heatmap-day-header">
        {WEEKDAY_KEYS.map((day) => (
          <span key={day}>{t(`analytics.days.${day}`)}</span>
        ))}
      </div>
      <div className="heatmap-grid">
        {weeks.map((week, row) => (
          <div key={row} className="heatmap-week-row">
            {week.map((cell, column) =>
              cell.day === null ? (
                <div key={column} className="heatmap-day heatmap-day-empty" />
              ) : (
                <div
                  key={column}
                  className="heatmap-day"
                  data-level={heatLevel(cell.count, max)}
                  data-testid={`heatmap-day-${cell.day}`}
                  style={{ background: `var(--heatmap-${heatLevel(cell.count, max)})` }}
                >
                  <span className="heatmap-day-number">{cell.day}</span>
                  <span className="heatmap-tooltip" role="tooltip">
                    {cell.count} {t(cell.count === 1 ? "analytics.transcription" : "analytics.transcriptions")}
                  </span>
                </div>
              ),
            )}
          </div>
        ))}
      </div>
      <div className="heatmap-legend">
        <span>{t("analytics.less")}</span>
        {HEAT_LEVELS.map((level) => (
          <span key={level} className="heatmap-legend-cell" style={{ background: `var(--heatmap-${level})` }} />
        ))}
        <span>{t("analytics.more")}</span>
      </div>
    </div>
  );
}
