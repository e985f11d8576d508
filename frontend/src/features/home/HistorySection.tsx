import { useEffect, useMemo, useRef, useState } from "react";
import type { Dispatch, SetStateAction } from "react";
import { useTranslation } from "react-i18next";
import { deleteTranscription } from "../../api/history";
import { NO_FILTERS, filterHistory } from "../../transcription/historyModel";
import type { HistoryFilters as Filters } from "../../transcription/historyModel";
import type { CustomStyle, Transcription } from "../../transcription/types";
import { copyText } from "./copyText";
import DeleteConfirmDialog from "./DeleteConfirmDialog";
import HistoryFilters from "./HistoryFilters";
import HistoryItem from "./HistoryItem";
import HistoryList from "./HistoryList";

const COPIED_MARK_MS = 2000;

export interface HistorySectionProps {
  transcriptions: Transcription[];
  setTranscriptions: Dispatch<SetStateAction<Transcription[]>>;
  customStyles: CustomStyle[];
}

/** The searchable history: filters, the cards that open, copy and switch to the raw text, and deletion. */
export default function HistorySection({ transcriptions, setTranscriptions, customStyles }: HistorySectionProps) {
  const { t } = useTranslation();
  const [expandedId, setExpandedId] = useState<string | null>(null);
  // Keyed by record ids from the history file, so a Map rather than an object's inherited members.
  const [rawView, setRawView] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [confirmId, setConfirmId] = useState<string | null>(null);
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((timer) => window.clearTimeout(timer));
  }, []);

  const now = new Date();
  const visible = useMemo(() => filterHistory(transcriptions, filters, new Date()), [transcriptions, filters]);
  const setFilter = <K extends keyof Filters>(key: K, value: Filters[K]) =>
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

  return (
    <section className="history-section">
      <div className="history-section-header">
        <h2 className="history-title">{t("home.history")}</h2>
        {transcriptions.length > 0 && (
          <span className="history-count" data-testid="history-count">
            {visible.length} / {transcriptions.length}
          </span>
        )}
      </div>
      {transcriptions.length > 0 && <HistoryFilters filters={filters} onChange={setFilter} />}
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
      {confirmId !== null && (
        <DeleteConfirmDialog onCancel={() => setConfirmId(null)} onConfirm={() => void confirmDelete(confirmId)} />
      )}
    </section>
  );
}
