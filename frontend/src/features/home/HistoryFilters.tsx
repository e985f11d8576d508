import { useTranslation } from "react-i18next";
import type { HistoryFilters as Filters } from "../../transcription/historyModel";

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

export interface HistoryFiltersProps {
  filters: Filters;
  onChange: <K extends keyof Filters>(key: K, value: Filters[K]) => void;
}

/** The history's search box and its style, language and date filters. */
export default function HistoryFilters({ filters, onChange }: HistoryFiltersProps) {
  const { t } = useTranslation();
  return (
    <div className="history-filters">
      <div className="search-box" style={{ position: "relative" }}>
        <input
          type="search"
          className="search-input"
          placeholder={t("home.searchPlaceholder")}
          value={filters.search}
          onChange={(event) => onChange("search", event.target.value)}
        />
        {filters.search && (
          <button type="button" className="search-clear" aria-label="Clear search" onClick={() => onChange("search", "")}>
            ×
          </button>
        )}
      </div>
      <FilterSelect
        label="Style filter"
        value={filters.style}
        onChange={(value) => onChange("style", value)}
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
        onChange={(value) => onChange("language", value)}
        options={[
          ["all", t("home.filterLangAll")],
          ["en", "English"],
          ["es", "Espanol"],
        ]}
      />
      <FilterSelect
        label="Date filter"
        value={filters.date}
        onChange={(value) => onChange("date", value)}
        options={[
          ["all", t("home.filterDateAll")],
          ["today", t("home.filterToday")],
          ["week", t("home.filterWeek")],
          ["month", t("home.filterMonth")],
        ]}
      />
    </div>
  );
}
