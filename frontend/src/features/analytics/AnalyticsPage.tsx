import { useMemo } from "react";
import { motion } from "framer-motion";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import type { Transcription } from "../../transcription/types";
import ActivityHeatmap from "./ActivityHeatmap";
import DistributionDonut from "./DistributionDonut";
import { dailyCounts, languageDistribution, modelDistribution, styleDistribution } from "./statistics";
import { hoursSaved, totalWords } from "../../transcription/wordCounts";
import { useTypingSpeed } from "../../hooks/useTypingSpeed";
import "./analytics.css";

export interface AnalyticsPageProps {
  transcriptions: Transcription[];
}

/** Time saved, word counts, daily activity and the use of styles, languages and models. */

export default function AnalyticsPage({ transcriptions }: AnalyticsPageProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const typingSpeed = useTypingSpeed();

  const stats = useMemo(
    () => ({
      words: totalWords(transcriptions),
      styles: styleDistribution(transcriptions),
      languages: languageDistribution(transcriptions),
      models: modelDistribution(transcriptions),
      daily: dailyCounts(transcriptions),
    }),
    [transcriptions],
  );
  const largestModelCount = Math.max(1, ...stats.models.map((entry) => entry.value));

  return (
    <motion.div
      className="analytics-page"
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -10 }}
      transition={{ duration: 0.2, ease: "easeOut" }}
    >
      <header className="analytics-header">
        <button type="button" className="back-button" aria-label="Go back" onClick={() => navigate("/")}>
          ←
        </button>
        <h1 className="analytics-title">{t("analytics.title")}</h1>
      </header>
      <div className="analytics-grid">
        <section className="analytics-card">
          <h2 className="card-title">{t("analytics.timeSaved")}</h2>
          <div className="stat-value" data-testid="hours-saved">
            {hoursSaved(transcriptions, typingSpeed)} hrs
          </div>
          <div className="stat-label">{t("analytics.timeSavedDescription")}</div>
        </section>
        <section className="analytics-card">
          <h2 className="card-title">{t("analytics.totalWords")}</h2>
          <div className="stat-value" data-testid="total-words">
            {stats.words.toLocaleString()}
          </div>
          <div className="stat-label">{t("analytics.transcriptionsCount", { count: transcriptions.length })}</div>
        </section>
        <section className="analytics-card full-width">
          <h2 className="card-title">{t("analytics.activity")}</h2>
          <ActivityHeatmap data={stats.daily} />
        </section>
        <section className="analytics-card" data-testid="style-card">
          <h2 className="card-title">{t("analytics.stylePreferences")}</h2>
          {stats.styles.length > 0 ? <DistributionDonut data={stats.styles} /> : <div className="stat-label">{t("analytics.noData")}</div>}
        </section>
        <section className="analytics-card" data-testid="language-card">
          <h2 className="card-title">{t("analytics.languageUsage")}</h2>
          {stats.languages.length > 0 ? (
            <DistributionDonut data={stats.languages} />
          ) : (
            <div className="stat-label">{t("analytics.noData")}</div>
          )}
        </section>
        <section className="analytics-card full-width">
          <h2 className="card-title">{t("analytics.modelUsage")}</h2>
          {stats.models.length > 0 ? (
            <ul className="model-stats">
              {stats.models.map((entry) => (
                <li key={entry.name} className="model-stat-item" data-testid="model-stat">
                  <div
                    className="model-stat-bar"
                    style={{ width: `${(entry.value / largestModelCount) * 100}%`, background: entry.color }}
                  />
                  <span className="model-stat-name">
                    {entry.name === "unknown" ? t("analytics.languages.unknown") : entry.name}
                  </span>
                  <span className="model-stat-count">
                    {entry.value} {t("analytics.uses")}
                  </span>
                </li>
              ))}
            </ul>
          ) : (
            <div className="stat-label">{t("analytics.noModelData")}</div>
          )}
        </section>
      </div>
    </motion.div>
  );
}
