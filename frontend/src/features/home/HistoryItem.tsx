import { motion } from "framer-motion";
import { useTranslation } from "react-i18next";
import type { CustomStyle, Transcription } from "../../transcription/types";
import type { HistoryRowProps } from "./HistoryList";
import { countWords } from "../../transcription/wordCounts";
import { languageBadge, modelBadge, relativeTime, styleDisplayName } from "../../transcription/historyModel";

export interface HistoryItemProps extends HistoryRowProps {
  record: Transcription;
  now: Date;
  customStyles: CustomStyle[];
  expanded: boolean;
  showRaw: boolean;
  copied: boolean;
  onToggle: () => void;
  onToggleRaw: () => void;
  onCopy: (text: string) => void;
  onAskDelete: () => void;
}

/** One dictation of the history: a summary header that opens to the full text and its actions. */
export default function HistoryItem({
  measureRef,
  index,
  isNew,
  record,
  now,
  customStyles,
  expanded,
  showRaw,
  copied,
  onToggle,
  onToggleRaw,
  onCopy,
  onAskDelete,
}: HistoryItemProps) {
  const { t } = useTranslation();
  const when = relativeTime(record.timestamp, now);
  const text = showRaw ? record.rawText : record.formattedText;
  const language = languageBadge(record.language);
  const model = modelBadge(record.modelId);

  return (
    <motion.li
      ref={measureRef}
      data-index={index}
      layout
      className={`history-item${expanded ? " expanded" : ""}`}
      data-testid={`history-item-${record.id}`}
      initial={isNew ? { opacity: 0, y: 20 } : false}
      animate={{ opacity: 1, y: 0 }}
      transition={{ layout: { duration: 0.3 } }}
    >
      <div className="history-header" role="button" tabIndex={0} aria-expanded={expanded} onClick={onToggle}>
        <div className="history-header-main">
          <div className="history-meta">
            <span className="history-time">{t(when.key, when.params)}</span>
            <span className="history-meta-dot"> · </span>
            <span className="history-words">
              {countWords(record.formattedText)} {t("home.words")}
            </span>
          </div>
          <div className="history-preview">{text}</div>
        </div>
        <div className="history-header-side">
          {record.formatWarning ? (
            <span className="history-flavor not-rewritten" title={record.formatWarning}>
              {t("home.notRewritten")}
            </span>
          ) : (
            <span className="history-flavor">{styleDisplayName(record.flavor, customStyles, t)}</span>
          )}
          {language && <span className="history-lang-badge">{language}</span>}
          {model && (
            <span className="history-model-badge" title={record.modelId}>
              {model}
            </span>
          )}
          <span className="expand-icon" aria-hidden="true">
            {expanded ? "▼" : "›"}
          </span>
        </div>
      </div>
      {expanded && (
        <motion.div
          className="history-body"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          transition={{ duration: 0.2 }}
        >
          <p className="history-text">{text}</p>
          <div className="history-actions">
            <button
              type="button"
              className="delete-button"
              title={t("home.delete")}
              aria-label={t("home.delete")}
              onClick={(event) => {
                event.stopPropagation();
                onAskDelete();
              }}
            >
              <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
                <path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6" />
              </svg>
            </button>
            <button type="button" className="copy-button" onClick={() => onCopy(text)}>
              {copied ? t("home.copied") : t("home.copy")}
            </button>
            <label className="raw-toggle">
              <span>{t("home.raw")}</span>
              <span className="toggle-switch">
                <input type="checkbox" role="switch" aria-label={t("home.raw")} checked={!showRaw} onChange={onToggleRaw} />
                <span className="toggle-slider" />
              </span>
            </label>
          </div>
        </motion.div>
      )}
    </motion.li>
  );
}
