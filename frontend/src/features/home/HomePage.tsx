import { useEffect, useMemo, useRef, useState } from "react";
import type { Dispatch, SetStateAction, TouchEvent } from "react";
import { AnimatePresence, motion } from "framer-motion";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import type { CustomStyle, Transcription } from "../../transcription/types";
import { deleteTranscription } from "../../api/history";
import { writeClipboardText } from "../../api/shell";
import DialogPortal from "../../components/DialogPortal";
import { hoursSaved } from "../../transcription/wordCounts";
import { useTypingSpeed } from "../../hooks/useTypingSpeed";
import ScrambleRevealText from "../../components/effects/ScrambleRevealText";
import HotkeyModal from "../../components/hotkey/HotkeyModal";
import HotkeyRegistrationNotice from "../../components/hotkey/HotkeyRegistrationNotice";
import { formatHotkey } from "../../components/hotkey/formatHotkey";
import StyleDropdown from "../../components/StyleDropdown";
import HistoryItem from "./HistoryItem";
import HistoryList from "./HistoryList";
import { NO_FILTERS, filterHistory } from "../../transcription/historyModel";
import type { HistoryFilters } from "../../transcription/historyModel";
import { useModelWarnings } from "./useModelWarnings";
import "./home.css";

const COPIED_MARK_MS = 2000;
const PULL_DISTANCE_PX = 100;

/** The web view's clipboard first; the shell's clipboard where the page may not use it. */
async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error("no clipboard interface");
    await navigator.clipboard.writeText(text);
  } catch {
    await writeClipboardText(text);
  }
}

function FilterSelect<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: Array<[T, string]>;
  onChange: (value: T) => void;
}) {
  return (
    <select className="filter-select" aria-label={label} value={value} onChange={(event) => onChange(event.target.value as T)}>
      {options.map(([optionValue, text]) => (
        <option key={optionValue} value={optionValue}>
          {text}
        </option>
      ))}
    </select>
  );
}

function WarningBanner({
  variant,
  title,
  text,
  action,
}: {
  variant: "" | "model-warning-llm" | "model-warning-llm-error";
  title: string;
  text: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <motion.div
      className={`model-warning-banner${variant ? ` ${variant}` : ""}`}
      role="alert"
      initial={{ height: 0, opacity: 0 }}
      animate={{ height: "auto", opacity: 1 }}
      exit={{ height: 0, opacity: 0 }}
      transition={{ duration: 0.3, ease: [0.4, 0, 0.2, 1] }}
    >
      <div className="model-warning-icon" aria-hidden="true">
        ⚠️
      </div>
      <div className="model-warning-text">
        <strong className="model-warning-title">{title}</strong>
        <p>{text}</p>
      </div>
      {action && (
        <button
          type="button"
          className={`model-warning-button${variant === "model-warning-llm" ? " model-warning-button-llm" : ""}`}
          onClick={action.onClick}
        >
          {action.label}
        </button>
      )}
    </motion.div>
  );
}

export interface HomePageProps {
  transcriptions: Transcription[];
  setTranscriptions: Dispatch<SetStateAction<Transcription[]>>;
  customStyles: CustomStyle[];
  selectedFlavor: string;
  setSelectedFlavor: Dispatch<SetStateAction<string>>;
  configuredHotkey: string;
  setConfiguredHotkey: Dispatch<SetStateAction<string>>;
}

/** The main window's start page: style, hotkey, time saved and the searchable history. */
export default function HomePage({
  transcriptions,
  setTranscriptions,
  customStyles,
  selectedFlavor,
  setSelectedFlavor,
  configuredHotkey,
  setConfiguredHotkey,
}: HomePageProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [expandedId, setExpandedId] = useState<string | null>(null);
  // Keyed by record ids from the history file, so a Map rather than an object's inherited members.
  const [rawView, setRawView] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [confirmId, setConfirmId] = useState<string | null>(null);
  const [filters, setFilters] = useState<HistoryFilters>(NO_FILTERS);
  const typingSpeed = useTypingSpeed();
  const [hotkeyDialogOpen, setHotkeyDialogOpen] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const { speechModelMissing, languageModelMissing, backendError } = useModelWarnings(selectedFlavor);
  const containerRef = useRef<HTMLDivElement>(null);
  const touchStartY = useRef<number | null>(null);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((timer) => window.clearTimeout(timer));
  }, []);

  const now = new Date();
  const visible = useMemo(
    () => filterHistory(transcriptions, filters, new Date()),
    [transcriptions, filters],
  );
  const setFilter = <K extends keyof HistoryFilters>(key: K, value: HistoryFilters[K]) =>
    setFilters((current) => ({ ...current, [key]: value }));

  const copy = async (id: string, text: string) => {
    try {
      await copyText(text);
      setCopiedId(id);
      // Each copy clears the mark on its own schedule, even when another copy came in between.
      timers.current.push(window.setTimeout(() => setCopiedId(null), COPIED_MARK_MS));
    } catch (error) {
      console.error("Failed to copy text:", error);
    }
  };

  const confirmDelete = async (id: string) => {
    try {
      await deleteTranscription(id);
      setTranscriptions((list) => list.filter((record) => record.id !== id));
      setConfirmId(null);
      setExpandedId((open) => (open === id ? null : open));
    } catch (error) {
      console.error("Failed to delete transcription:", error);
    }
  };

  const openModelsTab = () => navigate("/settings", { state: { tab: "models" } });

  const onTouchStart = (event: TouchEvent) => {
    touchStartY.current = (containerRef.current?.scrollTop ?? 0) === 0 ? event.touches[0].clientY : null;
  };
  const onTouchMove = (event: TouchEvent) => {
    if (touchStartY.current === null || (containerRef.current?.scrollTop ?? 0) > 5) return;
    if (event.touches[0].clientY - touchStartY.current > PULL_DISTANCE_PX) setRefreshing(true);
  };
  const onTouchEnd = () => {
    touchStartY.current = null;
    if (refreshing) timers.current.push(window.setTimeout(() => window.location.reload(), 200));
  };

  return (
    <motion.div
      ref={containerRef}
      className="main-content"
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -10 }}
      transition={{ duration: 0.2, ease: "easeOut" }}
      onTouchStart={onTouchStart}
      onTouchMove={onTouchMove}
      onTouchEnd={onTouchEnd}
    >
      {refreshing && <div className="pull-refresh-indicator">Refreshing...</div>}

      <div className="hero-row" style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        <h1 className="hero-title">
          <ScrambleRevealText
            text={t("home.title")}
            animateOn="view"
            sequential
            revealDirection="start"
            speed={60}
            maxIterations={15}
          />
        </h1>
        <button type="button" className="settings-button icon-button" aria-label="Settings" onClick={() => navigate("/settings")}>
          <svg viewBox="0 0 24 24" width="22" height="22" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
            <circle cx="12" cy="12" r="3" />
            <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z" />
          </svg>
        </button>
      </div>

      <AnimatePresence initial={false}>
        {speechModelMissing && (
          <WarningBanner
            key="speech"
            variant=""
            title={t("warnings.speechModelNotFound")}
            text={t("warnings.downloadWhisper")}
            action={{ label: t("warnings.download"), onClick: openModelsTab }}
          />
        )}
        {languageModelMissing && selectedFlavor !== "raw" && (
          <WarningBanner
            key="llm"
            variant="model-warning-llm"
            title={t("warnings.llmModelNotFound")}
            text={t("warnings.downloadLlm")}
            action={{ label: t("warnings.download"), onClick: openModelsTab }}
          />
        )}
        {backendError !== null && selectedFlavor !== "raw" && (
          <WarningBanner
            key="backend"
            variant="model-warning-llm-error"
            title={t("warnings.llmBackendError")}
            text={t("warnings.llmBackendErrorText")}
          />
        )}
      </AnimatePresence>

      <section className="info-cards-section">
        <div className="info-card">
          <span className="info-card-label">{t("home.style")}</span>
          <StyleDropdown value={selectedFlavor} onChange={setSelectedFlavor} customStyles={customStyles} />
        </div>
        <div className="info-card">
          <span className="info-card-label">{t("home.hotkey")}</span>
          <span className="info-card-value" data-testid="hotkey-value">
            {formatHotkey(configuredHotkey)}
          </span>
          <button type="button" className="info-card-button" onClick={() => setHotkeyDialogOpen(true)}>
            {t("settings.change")}
          </button>
          <HotkeyRegistrationNotice />
        </div>
        <div className="info-card">
          <span className="info-card-label">{t("home.timeSaved")}</span>
          <span className="info-card-value" data-testid="time-saved">
            {hoursSaved(transcriptions, typingSpeed)} hrs
          </span>
          <span className="info-card-sublabel">{t("home.thisMonth")}</span>
          <button type="button" className="info-card-link" onClick={() => navigate("/analytics")}>
            {t("home.seeMore")}
          </button>
        </div>
      </section>

      <section className="history-section">
        <div className="history-section-header">
          <h2 className="history-title">{t("home.history")}</h2>
          {transcriptions.length > 0 && (
            <span className="history-count" data-testid="history-count">
              {visible.length} / {transcriptions.length}
            </span>
          )}
        </div>
        {transcriptions.length > 0 && (
          <div className="history-filters">
            <div className="search-box" style={{ position: "relative" }}>
              <input
                type="search"
                className="search-input"
                placeholder={t("home.searchPlaceholder")}
                value={filters.search}
                onChange={(event) => setFilter("search", event.target.value)}
              />
              {filters.search && (
                <button type="button" className="search-clear" aria-label="Clear search" onClick={() => setFilter("search", "")}>
                  ×
                </button>
              )}
            </div>
            <FilterSelect
              label="Style filter"
              value={filters.style}
              onChange={(value) => setFilter("style", value)}
              options={[
                ["all", t("home.filterStyleAll")],
                ["raw", t("styles.raw")],
                ["basic", t("styles.basic")],
                ["professional", t("styles.professional")],
              ]}
            />
            <FilterSelect
              label="Language filter"
              value={filters.language}
              onChange={(value) => setFilter("language", value)}
              options={[
                ["all", t("home.filterLangAll")],
                ["en", "English"],
                ["es", "Espanol"],
              ]}
            />
            <FilterSelect
              label="Date filter"
              value={filters.date}
              onChange={(value) => setFilter("date", value)}
              options={[
                ["all", t("home.filterDateAll")],
                ["today", t("home.filterToday")],
                ["week", t("home.filterWeek")],
                ["month", t("home.filterMonth")],
              ]}
            />
          </div>
        )}
        {transcriptions.length > 0 && visible.length === 0 && <div className="history-empty">{t("home.noResults")}</div>}
        <HistoryList
          records={visible}
          renderRow={(record, row) => (
            <HistoryItem
              key={record.id}
              {...row}
              record={record}
              now={now}
              customStyles={customStyles}
              expanded={expandedId === record.id}
              showRaw={rawView.get(record.id) === true}
              copied={copiedId === record.id}
              onToggle={() => setExpandedId((open) => (open === record.id ? null : record.id))}
              onToggleRaw={() => setRawView((views) => new Map(views).set(record.id, !views.get(record.id)))}
              onCopy={(text) => void copy(record.id, text)}
              onAskDelete={() => setConfirmId(record.id)}
            />
          )}
        />
      </section>

      <HotkeyModal
        isOpen={hotkeyDialogOpen}
        onClose={() => setHotkeyDialogOpen(false)}
        currentHotkey={configuredHotkey}
        onHotkeyChange={setConfiguredHotkey}
      />

      {confirmId !== null && (
        <DialogPortal>
          <div className="delete-confirm-overlay" data-testid="delete-confirm-overlay" onClick={() => setConfirmId(null)}>
            <div className="delete-confirm-dialog" role="alertdialog" onClick={(event) => event.stopPropagation()}>
              <p>{t("home.deleteConfirm")}</p>
              <div className="delete-confirm-actions">
                <button type="button" className="btn-secondary" onClick={() => setConfirmId(null)}>
                  {t("settings.cancel")}
                </button>
                <button type="button" className="delete-confirm-delete" onClick={() => void confirmDelete(confirmId)}>
                  {t("home.delete")}
                </button>
              </div>
            </div>
          </div>
        </DialogPortal>
      )}
    </motion.div>
  );
}
